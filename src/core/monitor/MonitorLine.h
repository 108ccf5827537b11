#pragma once
// How a monitor shows a line: the text as rendered for display, with the
// time it came before it and the bytes that came beside it, as the operator
// chooses. Nothing is added by default: the text alone, as always.
//
//   12:34:56.789 KC:01,ABC  | 4B 43 3A 30 31 2C 41 42 43 0D 0A
//   +     53 ms ERR 15h  | 45 52 52 15
//
// The result is 8-bit text (code page 932) like the line itself: a window
// converts it where it shows it, vserlnk where it prints it. One formatter
// serves one stream of lines (a window's monitor, a program's output), and
// the time since the previous line is counted within it.
#include <QByteArray>
#include <QByteArrayView>
#include <optional>

#include "core/link/Traffic.h"

namespace Monitor {

enum class TimeStamps {
    Off = 0,            // no time
    Clock = 1,          // the time of day, local time with milliseconds
    SincePrevious = 2,  // milliseconds since the previous line of the stream
};
// A number kept in a settings file, as a choice (anything else: Off).
TimeStamps TimeStampsOf(int stored);

struct Look {
    TimeStamps times = TimeStamps::Off;
    bool hex = false;  // the bytes that came, beside the text
    bool operator==(const Look&) const = default;
};

// "12:34:56.789 ": the local time of day of `wallMs`.
QByteArray ClockStamp(qint64 wallMs);
// "+    153 ms ": `ms` since the previous line, right-aligned.
QByteArray IntervalStamp(qint64 ms);
// "45 52 52 15": each byte as two upper-case hexadecimal digits.
QByteArray HexBytes(QByteArrayView bytes);

// A line as a monitor is given it: its text, and for a line that came from
// the receiver the bytes that made it and when they came.
struct Line {
    QByteArray text;
    QByteArray bytes;  // empty: a line of the tool's own (no hex beside it)
    LinkTime at;
};
// The line a monitor is asked to show now: the received line being routed
// when `text` is that line's (LineBeingRouted), otherwise a line of the
// tool's own ("Ack Tout!", a summary it makes), shown now.
Line LineToShow(const QByteArray& text);

class LineFormatter {
  public:
    explicit LineFormatter(Look look = {}) : look_(look) {}
    Look look() const { return look_; }
    // From the next line on.
    void setLook(Look look) { look_ = look; }
    // The line as shown. Every line counts as the previous one of the next,
    // whatever the look, so that a change of look shows true intervals.
    QByteArray format(const Line& line);
    // The stream begins anew (the monitor was emptied): the next line has
    // no previous one, and shows +0 ms.
    void restart() { previousNs_.reset(); }

  private:
    Look look_;
    std::optional<qint64> previousNs_;
};

}  // namespace Monitor
