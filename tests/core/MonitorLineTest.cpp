// How a monitor shows a line: time stamps, the bytes beside the text, and
// which line is the receiver's.
#include <gtest/gtest.h>

#include <QDateTime>

#include "core/link/Router.h"
#include "core/monitor/MonitorLine.h"
#include "support/ReplyListener.h"

namespace {

using Monitor::Line;
using Monitor::LineFormatter;
using Monitor::Look;
using Monitor::TimeStamps;

// 12:34:56.789 local time on some day, and a steady clock of its own.
qint64 wallAt(int ms) {
    return QDateTime(QDate(2026, 5, 4), QTime(12, 34, 56, 789)).toMSecsSinceEpoch() + ms;
}
LinkTime at(int ms) {
    return {wallAt(ms), qint64(ms) * 1'000'000 + 5'000'000'000};
}

// Two lines in a row, as one monitor shows them: the receiver's version
// reply, then its refusal of a line (NAK) 153 ms later, and a key-code reply
// with code page 932 text another 2 s on; the tool's own line beside them
// has no bytes.
TEST(MonitorLine, EachLookOfTheSameLines) {
    const Line lines[] = {
        {"V-SERLNK-KQ24 Ver.1.00", "V-SERLNK-KQ24 Ver.1.00\r\n", at(0)},
        {"ERR 15h", "ERR\x15", at(153)},
        {"KC:05,\x8d\xc4\x90\xb6", "KC:05,\x8d\xc4\x90\xb6\r\n", at(2153)},
        {"Ack Tout!", {}, at(2154)},
    };
    const struct {
        const char* name;
        Look look;
        QByteArrayList shown;
    } cases[] = {
        {"as always",
         {},
         {"V-SERLNK-KQ24 Ver.1.00", "ERR 15h", "KC:05,\x8d\xc4\x90\xb6", "Ack Tout!"}},
        {"time of day",
         {TimeStamps::Clock, false},
         {"12:34:56.789 V-SERLNK-KQ24 Ver.1.00", "12:34:56.942 ERR 15h",
          "12:34:58.942 KC:05,\x8d\xc4\x90\xb6", "12:34:58.943 Ack Tout!"}},
        {"since the previous line",
         {TimeStamps::SincePrevious, false},
         {"+      0 ms V-SERLNK-KQ24 Ver.1.00", "+    153 ms ERR 15h",
          "+   2000 ms KC:05,\x8d\xc4\x90\xb6", "+      1 ms Ack Tout!"}},
        {"hex",
         {TimeStamps::Off, true},
         {"V-SERLNK-KQ24 Ver.1.00  | 56 2D 53 45 52 4C 4E 4B 2D 4B 51 32 34 20 56 65 72 2E 31 "
          "2E 30 30 0D 0A",
          "ERR 15h  | 45 52 52 15", "KC:05,\x8d\xc4\x90\xb6  | 4B 43 3A 30 35 2C 8D C4 90 B6 0D 0A",
          "Ack Tout!"}},
        {"both",
         {TimeStamps::SincePrevious, true},
         {"+      0 ms V-SERLNK-KQ24 Ver.1.00  | 56 2D 53 45 52 4C 4E 4B 2D 4B 51 32 34 20 56 65 "
          "72 2E 31 2E 30 30 0D 0A",
          "+    153 ms ERR 15h  | 45 52 52 15",
          "+   2000 ms KC:05,\x8d\xc4\x90\xb6  | 4B 43 3A 30 35 2C 8D C4 90 B6 0D 0A",
          "+      1 ms Ack Tout!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineFormatter f(c.look);
        QByteArrayList shown;
        for (const Line& l : lines) shown << f.format(l);
        EXPECT_EQ(shown, c.shown);
    }
}

// The interval counts from the previous line whatever was shown for it, so
// that switching the stamps on shows a true one at once; an emptied monitor
// starts again at +0, and a line of the tool's own stamped after the reply
// it belongs to came in shows no negative time.
TEST(MonitorLine, IntervalsAcrossALookChangeAClearAndAnEarlierStamp) {
    LineFormatter f;
    f.format({"A", "A\r\n", at(0)});
    f.setLook({TimeStamps::SincePrevious, false});
    EXPECT_EQ(f.format({"B", "B\r\n", at(40)}), "+     40 ms B");
    f.restart();
    EXPECT_EQ(f.format({"C", "C\r\n", at(900)}), "+      0 ms C");
    EXPECT_EQ(f.format({"D", "D\r\n", at(850)}), "+      0 ms D");
    EXPECT_EQ(f.format({"E", "E\r\n", at(1000)}), "+    150 ms E");
}

TEST(MonitorLine, StoredChoicesOfTimeStamps) {
    EXPECT_EQ(Monitor::TimeStampsOf(0), TimeStamps::Off);
    EXPECT_EQ(Monitor::TimeStampsOf(1), TimeStamps::Clock);
    EXPECT_EQ(Monitor::TimeStampsOf(2), TimeStamps::SincePrevious);
    EXPECT_EQ(Monitor::TimeStampsOf(3), TimeStamps::Off);
    EXPECT_EQ(Monitor::TimeStampsOf(-1), TimeStamps::Off);
}

// A monitor is handed only the rendered text; the line being routed gives
// its bytes and time, and a line of the tool's own has none.
TEST(MonitorLine, TheLineBeingRoutedBringsItsBytesAndTime) {
    struct Shown : ReplyListener {
        QList<Line> lines;
        void OnOtherLine(const QByteArray& text) override {
            lines << Monitor::LineToShow(text) << Monitor::LineToShow("Bps:9600,P_NONE,S1,RTS_OFF");
        }
    } shown;
    const QByteArray wire = "ERR\x15";
    const LinkTime came = at(0);
    RouteReply(wire.constData(), int(wire.size()), wire, came);
    ASSERT_EQ(shown.lines.size(), 2);
    EXPECT_EQ(shown.lines[0].text, "ERR 15h");
    EXPECT_EQ(shown.lines[0].bytes, wire);
    EXPECT_EQ(shown.lines[0].at.steadyNs, came.steadyNs);
    EXPECT_EQ(shown.lines[1].bytes, QByteArray());
    EXPECT_NE(shown.lines[1].at.steadyNs, came.steadyNs);
    EXPECT_EQ(LineBeingRouted(), nullptr);
}

}  // namespace
