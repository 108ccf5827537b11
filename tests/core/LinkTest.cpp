#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QFile>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/link/Link.h"
#include "core/link/Router.h"
#include "platform/SerialDevice.h"
#include "support/CpuUse.h"
#include "support/DeviceReads.h"
#include "support/LinkFixture.h"
#include "support/Pty.h"
#include "support/ReplyListener.h"
#include "support/ScriptedPeer.h"

namespace {

class RecordingUi : public LinkUi {
  public:
    void showLinkStatus(bool open, const QByteArray& port) override {
        status << (port + (open ? ":OK" : ":OFF"));
    }
    void showOpenFailure(const QString& message, const QString& reason) override {
        failures << message;
        reasons << reason;
    }
    void portVanished() override { ++vanished; }
    void addMonitorLine(const QByteArray& line) override { monitor << line; }
    QByteArrayList status, monitor;
    QStringList failures, reasons;
    int vanished = 0;
};

// Collects the lines the router shows in the main monitor. Accepts no reply:
// what raises ReplyFlag here is the link's own doing.
class MonitorHandlers : public ReplyListener {
    struct Lines : MonitorSink {
        QByteArrayList lines;
        int lineCount() const override { return lines.size(); }
        void clear() override { lines.clear(); }
        void appendLine(const QByteArray& t) override { lines << t; }
    };

  public:
    Lines main, download;
    bool listeningToLoader() const override { return false; }
    void OnOtherLine(const QByteArray& t) override { AddBoundedLine(main, t, kMainMonitorLimit); }
    void OnLoaderLine(const QByteArray& t) override {
        AddBoundedLine(download, t, kDownloadMonitorLimit);
    }
    void OnSystemReset() override { main.lines << "<reset>"; }
    void OnVersionReply(const QByteArray& t) override { main.lines << t; }
    void OnIdentityReply(const QByteArray&) override {}
    void OnKeyCodeReply(const QByteArray&) override {}
    void OnDeviceReply(const QByteArray&) override {}
    void OnLoaderRequest() override {}
    void OnLoaderAnnounced(const QByteArray&) override {}
    void ShowLoaderProgress(const QByteArray&) override {}
};

class LinkTest : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_TRUE(pty.ok());
        usePort(pty.slavePath());
        SetLinkUi(&ui);
    }
    static bool waitFor(const std::function<bool()>& cond, int ms = 3000) {
        return QTest::qWaitFor(cond, ms);
    }
    Pty pty;
    RecordingUi ui;
    MonitorHandlers handlers;
};

TEST_F(LinkTest, OpenFailureIsSilentDuringTheSearchAndShownAfter) {
    ComSettings.PortName = "/dev/does-not-exist-7";
    EXPECT_FALSE(OpenPort(true));
    EXPECT_TRUE(ui.failures.isEmpty());
    EXPECT_TRUE(ComSettings.IsError);
    EXPECT_FALSE(ComSettings.IsOpen);

    ProbeDone = true;
    ComSettings.PortName = "COM97";  // /dev/ttyS96: no machine has it
    EXPECT_FALSE(OpenPort(true));
    EXPECT_EQ(ui.failures, QStringList{"Can't Open COM97    "});
    ASSERT_EQ(ui.reasons.size(), 1);
    EXPECT_FALSE(ui.reasons[0].isEmpty());
    EXPECT_EQ(ui.status, QByteArrayList{"COM97:OFF"});
}

TEST(OpenFailureText, NamesAPortPathAsTheFileSystemDoes) {
    const QString path = QString::fromUtf8("/dev/serial/by-id/usb-Café_ダウンロード");
    EXPECT_EQ(OpenFailureText(QFile::encodeName(path)),
              QStringLiteral("Can't Open ") + path + QStringLiteral("    "));
}

TEST_F(LinkTest, OpenShowsStatusOnlyOnceTheSearchHasEnded) {
    ASSERT_TRUE(OpenPort(true));
    ClosePort();
    EXPECT_TRUE(ui.status.isEmpty());
    ProbeDone = true;
    ASSERT_TRUE(OpenPort(true));
    ClosePort();
    ClosePort();  // on a closed port: nothing, not even a display update
    const QByteArray port = pty.slavePath().toLocal8Bit();
    EXPECT_EQ(ui.status, (QByteArrayList{port + ":OK", port + ":OFF"}));
}

TEST_F(LinkTest, SendLineFramesBySettings) {
    ASSERT_TRUE(OpenPort(true));
    SendLine("Ver");
    EXPECT_EQ(pty.readAtLeast(5), "Ver\r\n");
    ComSettings.SendHead = "STX";
    ComSettings.SendDlmt = "ETX";
    SendLine("Ver");
    EXPECT_EQ(pty.readAtLeast(5), "\x02Ver\x03");
    ComSettings.SendDlmt = "BCC";
    SendLine("");
    EXPECT_EQ(pty.readAtLeast(2), QByteArray("\x00\r", 2));
}

// A receiver that takes nothing more: the send does not wait for it (the
// rest of the line waits, and events are served meanwhile); once nothing
// has moved for the time-out the line is cut short. That is an error of the
// link, said in the monitor, and nothing written after it is glued onto it,
// until the port is opened again.
TEST_F(LinkTest, ALineCutShortIsAnErrorAndNothingIsGluedOnIt) {
    ASSERT_TRUE(OpenPort(true));
    SendLine("Ver");
    EXPECT_EQ(pty.readAtLeast(5), "Ver\r\n");
    EXPECT_TRUE(SendFailure().isEmpty());

    const QByteArray longLine(1 << 19, 'K');  // far more than the terminal holds
    bool servedWhileWaiting = false;
    QTimer::singleShot(0,
                       [&] { servedWhileWaiting = OutputPending() > 0 && !ComSettings.IsError; });
    SendLine(longLine);
    EXPECT_FALSE(ComSettings.IsError);  // not yet: the line may still move
    EXPECT_GT(OutputPending(), 0);
    ASSERT_TRUE(waitFor([] { return ComSettings.IsError; }, 3 * kOutputStuckMs));
    EXPECT_TRUE(servedWhileWaiting);
    EXPECT_EQ(OutputPending(), 0);
    EXPECT_TRUE(SendFailure().contains(QStringLiteral("cut"))) << SendFailure().toStdString();
    ASSERT_EQ(ui.monitor.size(), 1);
    EXPECT_TRUE(ui.monitor[0].startsWith("Send error: ")) << ui.monitor[0].constData();
    ASSERT_TRUE(waitFor([] { return !ComSettings.IsReceiving; }));  // as after a line error

    SendLine("Setup:EXIT");
    EXPECT_TRUE(ComSettings.IsError);
    EXPECT_FALSE(SendFailure().isEmpty());
    EXPECT_EQ(ui.monitor.size(), 1);  // said once, with the cut
    EXPECT_TRUE(ComSettings.IsOpen);  // only ClosePort closes it

    // The receiver reads at last: the start of the long line, no line end,
    // nothing after it.
    const QByteArray wire = pty.drain();
    EXPECT_GT(wire.size(), 0);
    EXPECT_LT(wire.size(), longLine.size());
    EXPECT_EQ(wire, QByteArray(wire.size(), 'K'));

    ClosePort();
    ASSERT_TRUE(OpenPort(true));
    EXPECT_FALSE(ComSettings.IsError);
    SendLine("Ver");
    EXPECT_EQ(pty.readAtLeast(5), "Ver\r\n");
    EXPECT_FALSE(ComSettings.IsError);
    EXPECT_TRUE(SendFailure().isEmpty());
}

TEST_F(LinkTest, SendLineOnAClosedPortLeavesTheFlag) {
    ReplyFlag.raise();
    SendLine("Ver");
    EXPECT_TRUE(WaitReply(0));
    ReplyFlag.clear();
    EXPECT_FALSE(WaitReply(0));
}

TEST_F(LinkTest, AckEndsTheWaitAndDotLineToo) {
    ScriptedPeer peer(pty.masterFd(), [](const QByteArray& line) -> QByteArray {
        if (line == "A") return "\x06";
        if (line == "B") return ".\r\n";
        return {};
    });
    ASSERT_TRUE(OpenPort(true));
    SendLine("A");
    EXPECT_TRUE(WaitReply(2000));
    SendLine("B");
    EXPECT_TRUE(WaitReply(2000));
    SendLine("C");
    EXPECT_FALSE(WaitReply(100));
    EXPECT_TRUE(handlers.main.lines.isEmpty());  // "." is no line
}

// Lines reach the router; none of them answers a line it does not belong
// to (a refusal, or a version reply to a setup step): only ACK, "." or the
// reply that belongs to the line does.
TEST_F(LinkTest, LinesReachTheRouter) {
    ASSERT_TRUE(OpenPort(true));
    SendLine("Setup:IRSET");
    EXPECT_EQ(pty.readAtLeast(13), "Setup:IRSET\r\n");
    pty.write("SystemReset\r\nV-SERLNK-KQ24 Ver.1.00\r\n\r\nERR\x15");
    ASSERT_TRUE(waitFor([&] { return handlers.main.lines.size() >= 4; }));
    EXPECT_EQ(handlers.main.lines,
              (QByteArrayList{"<reset>", "V-SERLNK-KQ24 Ver.1.00", " ", "ERR 15h"}));
    EXPECT_FALSE(ReplyFlag.isSet());
}

TEST_F(LinkTest, SilenceLongerThanRecvToutSplitsALine) {
    ASSERT_TRUE(OpenPort(true));
    pty.write("AB");
    ASSERT_TRUE(waitFor([&] { return !handlers.main.lines.isEmpty(); }));
    pty.write("C\r\n");
    ASSERT_TRUE(waitFor([&] { return handlers.main.lines.size() >= 2; }));
    EXPECT_EQ(handlers.main.lines, (QByteArrayList{"AB", "C"}));
}

// The receive side has taken everything written so far once it has seen an
// ACK byte written last (an ACK is never part of a line, and raises ReplyFlag
// at once): what is written next comes in a batch of its own.
bool WaitUntilReceived(Pty& pty, const QByteArray& bytes) {
    ReplyFlag.clear();
    pty.write(bytes + '\x06');
    return QTest::qWaitFor([] { return ReplyFlag.isSet(); }, 3000);
}

TEST_F(LinkTest, CrThenLfInSeparateBatchesWithinRecvToutIsOnePair) {
    ComSettings.RecvTout = 5000;
    ASSERT_TRUE(OpenPort(true));
    ASSERT_TRUE(WaitUntilReceived(pty, "AB\r"));
    EXPECT_TRUE(handlers.main.lines.isEmpty());  // the CR alone ends nothing yet
    pty.write("\nX\r\n");
    ASSERT_TRUE(waitFor([&] { return handlers.main.lines.size() >= 2; }));
    EXPECT_EQ(handlers.main.lines, (QByteArrayList{"AB", "X"}));
}

TEST_F(LinkTest, HangUpStopsTheThreadAndTellsTheWindowOnce) {
    ASSERT_TRUE(OpenPort(true));
    pty.write("partial");
    pty.closeMaster();
    ASSERT_TRUE(waitFor([] { return !ComSettings.IsReceiving; }));
    EXPECT_TRUE(ComSettings.IsError);
    EXPECT_TRUE(ComSettings.IsOpen);  // only ClosePort closes it
    ASSERT_TRUE(waitFor([&] { return ui.vanished > 0; }));

    // Nothing runs any more: the process uses well under the wall time.
    EXPECT_LT(CpuShareOver(), 0.5);

    ClosePort();
    EXPECT_FALSE(ComSettings.IsOpen);
    EXPECT_FALSE(ComSettings.IsError);
    EXPECT_EQ(ui.vanished, 1);
    EXPECT_TRUE(handlers.main.lines.isEmpty());  // the unfinished line went with the port
}

TEST_F(LinkTest, ClosePortWhileALineIsHalfReceived) {
    ComSettings.RecvTout = 5000;
    ASSERT_TRUE(OpenPort(true));
    ASSERT_TRUE(WaitUntilReceived(pty, "KC:01,\"AB"));
    ClosePort();
    EXPECT_FALSE(ComSettings.IsOpen);
    EXPECT_FALSE(ComSettings.IsReceiving);
    EXPECT_TRUE(handlers.main.lines.isEmpty());
    // The port opens again at once, with a fresh line.
    ASSERT_TRUE(OpenPort(true));
    pty.write("X\r\n");
    ASSERT_TRUE(waitFor([&] { return !handlers.main.lines.isEmpty(); }));
    EXPECT_EQ(handlers.main.lines, QByteArrayList{"X"});
}

// A parity, framing or overrun error counted by the driver while a line
// comes in: the line is dropped, the link is in error and reads nothing more
// (what follows stays in the driver's queue), and nothing spins. ClosePort
// clears the error.
TEST_F(LinkTest, LineErrorWhileBytesArriveDropsTheLineAndStopsReception) {
    struct {
        const char* name;
        uint32_t SerialErrorCounts::*counter;
    } cases[] = {
        {"parity", &SerialErrorCounts::parity},
        {"framing", &SerialErrorCounts::frame},
        {"overrun", &SerialErrorCounts::overrun},
    };
    // Counters as a real port has them, zero at open.
    struct Counters {
        Counters() { SerialDevice::setCountersForTests(true); }
        ~Counters() { SerialDevice::setCountersForTests(false); }
    } counters;
    bool cpuChecked = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OpenPort(true));
        // Reception works up to the error (whatever an earlier case left
        // queued comes first).
        pty.write("V-SERLNK-KQ24 Ver.1.00\r\n");
        ASSERT_TRUE(waitFor(
            [&] { return handlers.main.lines.endsWith(QByteArray("V-SERLNK-KQ24 Ver.1.00")); }));
        handlers.main.lines.clear();
        ASSERT_NE(PortHandle(), nullptr);

        SerialErrorCounts error;
        error.*c.counter = 1;
        PortHandle()->injectErrorCounts(error);  // counted with the bytes that come next
        pty.write("KC:01,\"AB\",DLM:2,REP:0\r\n");
        ASSERT_TRUE(waitFor([] { return !ComSettings.IsReceiving; }));
        EXPECT_TRUE(ComSettings.IsError);
        EXPECT_TRUE(ComSettings.IsOpen);  // only ClosePort closes it

        // Nobody reads any more: a later line stays queued, unread.
        pty.write("X\r\n");
        EXPECT_TRUE(waitFor([] { return PortHandle() && BytesWaiting(*PortHandle()) >= 3; }))
            << BytesWaiting(*PortHandle());
        if (!cpuChecked) {  // once for this state
            EXPECT_LT(CpuShareOver(), 0.5);
            cpuChecked = true;
        }
        EXPECT_TRUE(handlers.main.lines.isEmpty()) << handlers.main.lines.join('|').constData();

        ClosePort();
        EXPECT_FALSE(ComSettings.IsOpen);
        EXPECT_FALSE(ComSettings.IsError);
        pty.drain();
    }
}

TEST_F(LinkTest, NestedWaitsEachSeeTheirOwnAnswer) {
    // The outer wait's answer comes late; a timer inside it sends a line of
    // its own and waits for that line's answer, which comes at once. That
    // answer must not end the outer wait: it ends with its own, later.
    ScriptedPeer peer(pty.masterFd(), [](const QByteArray& line) -> QByteArray {
        return line == "Ver" ? QByteArray("V-SERLNK-KQ24 Ver.1.00\r\n") : QByteArray();
    });
    ASSERT_TRUE(OpenPort(true));
    bool innerAnswered = false, outerAnswerSent = false;
    QTimer::singleShot(10, [&] {
        SendLine("Ver");
        innerAnswered = WaitReply(2000);
        QTimer::singleShot(200, [&] {
            outerAnswerSent = true;
            pty.write("KC:05,\"A\",DLM:0,REP:0\r\n");
        });
    });
    SendLine("KC:05,?");
    EXPECT_TRUE(WaitReply(5000));
    EXPECT_TRUE(innerAnswered);
    EXPECT_TRUE(outerAnswerSent) << "the inner line's answer ended the outer wait";
}

TEST_F(LinkTest, AnOuterAnswerDuringAnInnerWaitDoesNotEndIt) {
    // The other order: the outer wait's answer arrives while the inner wait
    // runs. It must not end the inner wait, which ends with its own answer,
    // later; the outer wait keeps its answer for when it resumes.
    ASSERT_TRUE(OpenPort(true));
    bool innerAnswered = false, outerAnswerSent = false, innerAnswerSent = false;
    bool innerAnswerSentWhenItEnded = false;
    QTimer::singleShot(10, [&] {
        SendLine("RFdid:?");
        QTimer::singleShot(20, [&] {
            outerAnswerSent = true;
            pty.write("KC:05,\"A\",DLM:0,REP:0\r\n");
        });
        QTimer::singleShot(300, [&] {
            innerAnswerSent = true;
            pty.write("RF:KQ24,RFch:05,DID:1234-5678\r\n");
        });
        innerAnswered = WaitReply(5000);
        innerAnswerSentWhenItEnded = innerAnswerSent;
    });
    SendLine("KC:05,?");
    EXPECT_TRUE(WaitReply(5000));  // nothing answers it after the inner wait
    EXPECT_TRUE(outerAnswerSent);
    EXPECT_TRUE(innerAnswered);
    EXPECT_TRUE(innerAnswerSentWhenItEnded) << "the outer line's answer ended the inner wait";
}

// A reply handler runs while reception handles its batch of bytes. One that
// tries to wait or to close the port there (in any build) is refused: the
// wait returns at once without serving events, the port closes once the
// batch has been handled, and the rest of the batch is still delivered.
TEST_F(LinkTest, AHandlerThatTriesToWaitIsRefusedAndReceptionGoesOn) {
    struct Waiting : MonitorHandlers {
        int nestedWaitsSeen = -1;
        bool waited = true, inside = false;
        void OnVersionReply(const QByteArray& t) override {
            MonitorHandlers::OnVersionReply(t);
            inside = InsideReception();
            waited = WaitReply(1000);
            nestedWaitsSeen = NestedWaits();
            ClosePort();
        }
    } waiting;
    ASSERT_TRUE(OpenPort(true));
    pty.write("V-SERLNK-KQ24 Ver.1.00\r\nSECOND\r\n");
    ASSERT_TRUE(waitFor([&] { return !ComSettings.IsOpen; }));
    EXPECT_TRUE(waiting.inside);
    EXPECT_FALSE(waiting.waited);
    EXPECT_EQ(waiting.nestedWaitsSeen, 0);  // no event loop was run inside the handler
    EXPECT_EQ(waiting.main.lines, (QByteArrayList{"V-SERLNK-KQ24 Ver.1.00", "SECOND"}));
}

// What answers a line: an acknowledgement always; a reply only the line it
// belongs to. A version reply or another key's reply arriving during a
// key's wait leaves that wait running.
TEST_F(LinkTest, OnlyTheRepliesThatBelongToALineAnswerIt) {
    struct {
        const char* sent;
        QByteArray reply;
        bool answers;
    } cases[] = {
        {"KC:05,\"A\",DLM:0,REP:0", "\x06", true},
        {"KC:05,\"A\",DLM:0,REP:0", ".\r\n", true},
        {"KC:05,?", "KC:05,\"A\",DLM:0,REP:0\r\n", true},
        {"KC:05,?", "KC:04,\"A\",DLM:0,REP:0\r\n", false},
        {"KC:05,?", "KC:xx,\"A\",DLM:0,REP:0\r\n", false},
        {"KC:05,\"A\",DLM:0,REP:0", "V-SERLNK-KQ24 Ver.1.00\r\n", false},
        {"KC:05,?", "RF:KQ24,RFch:05,DID:1234-5678\r\n", false},
        {"Ver", "V-SERLNK-KQ24 Ver.1.00\r\n", true},
        {"Setup:EXIT", "V-SERLNK-KQ24 Ver.1.00\r\n", true},
        {"RFdid:?", "RF:KQ24,RFch:05,DID:1234-5678\r\n", true},
        {"RFdid:?", "V-SERLNK-KQ24 Ver.1.00\r\n", false},
        {"Dev:?", "Dev:000=1234-5678,05,01\r\n", false},
        {"Setup:RFREM", "ERR\x15", false},
    };
    ASSERT_TRUE(OpenPort(true));
    for (const auto& c : cases) {
        SendLine(c.sent);
        pty.drain();
        pty.write(c.reply);
        // The reply has been heard once the monitor or a handler has it; an
        // acknowledgement is heard by the flag alone.
        EXPECT_EQ(WaitReply(c.answers ? 2000 : 300), c.answers)
            << c.sent << " / " << c.reply.constData();
    }
}

// A receiver that answers at once keeps every wait short, and a wait may
// then listen to the device alone; timers, painting and the operator must
// still be served while such answers keep coming.
TEST_F(LinkTest, AnswersThatComeAtOnceDoNotHoldUpTheRestOfTheEventLoop) {
    ScriptedPeer peer(pty.masterFd(), [](const QByteArray&) { return QByteArray("\x06"); });
    ASSERT_TRUE(OpenPort(true));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(1);
    QElapsedTimer t;
    t.start();
    int answered = 0;
    while (ticks < 3 && t.elapsed() < 10000) {
        SendLine("A");
        ASSERT_TRUE(WaitReply(2000));
        ++answered;
    }
    EXPECT_GE(ticks, 3) << "the timer starved while " << answered << " lines were answered";
}

// The receiver answers at once, but the program gets back to the device only
// after the wait's time (one long event on a loaded machine: a first paint,
// a slow disk): the answer came in time and counts, in every delimiter mode,
// also where only the idle rule can end its line (a receiver that ends with
// CR LF, the port set to ETX or to no delimiter).
class LateLook : public LinkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LateLook, AnAnswerThatWaitedInTheDriverCounts) {
    ComSettings.RecvDlmt = GetParam();
    ASSERT_TRUE(OpenPort(true));
    SendLine("Ver");
    ASSERT_EQ(pty.readAtLeast(5), "Ver\r\n");
    QTimer::singleShot(0, [&] {
        pty.write("V-SERLNK-KQ24 Ver.1.00\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the event loop is held
    });
    EXPECT_TRUE(WaitReply(500));
    ASSERT_EQ(handlers.main.lines.size(), 1);
    EXPECT_TRUE(handlers.main.lines[0].startsWith("V-SERLNK-KQ24 Ver.1.00"));
}

// The same answer read in time, its idle delivery due only after the
// deadline: the result does not depend on how quick the program was.
TEST_P(LateLook, ALineReadInTimeIsJudgedByTheIdleRuleAfterTheDeadline) {
    ComSettings.RecvDlmt = GetParam();
    ComSettings.RecvTout = 300;
    ASSERT_TRUE(OpenPort(true));
    SendLine("Ver");
    ASSERT_EQ(pty.readAtLeast(5), "Ver\r\n");
    pty.write("V-SERLNK-KQ24 Ver.1.00\r\n");
    EXPECT_TRUE(WaitReply(100));
}

INSTANTIATE_TEST_SUITE_P(EachDelimiter, LateLook,
                         ::testing::Values("CRLF", "CR", "LF", "ETX", "\xE7\x84\xA1\xE3\x81\x97"),
                         [](const auto& info) {
                             const std::string d = info.param;
                             return d.front() & 0x80 ? std::string("None") : d;
                         });

// Lines that keep coming, none of them the answer, do not keep a wait from
// ending at its time; what comes after that is not read in the wait.
TEST_F(LinkTest, AFloodDoesNotStarveTheDeadline) {
    ASSERT_TRUE(OpenPort(true));
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const QByteArray line = "Noise 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
        while (!stop) {
            pollfd p{pty.masterFd(), POLLOUT, 0};
            if (::poll(&p, 1, 20) > 0)
                (void)!::write(pty.masterFd(), line.constData(), line.size());
        }
    });
    SendLine("Ver");
    QElapsedTimer t;
    t.start();
    const bool answered = WaitReply(300);
    const qint64 took = t.elapsed();
    stop = true;
    flood.join();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(handlers.main.lines.isEmpty());
    EXPECT_LT(took, 10000);  // a hang guard, far above the wait's own time
}

TEST_F(LinkTest, WaitReplyWithoutAnswerReturnsFalseAfterItsTime) {
    ASSERT_TRUE(OpenPort(true));
    QElapsedTimer t;
    t.start();
    SendLine("Ver");
    EXPECT_FALSE(WaitReply(100));
    EXPECT_GT(t.elapsed(), 100);
}

}  // namespace
