// A pulled cable and a hostile line in every state the tool has (the rows
// of kStates in support/CablePull.h): whatever the state, the operator sees
// the vanished-port message, the port ends up closed, nothing hangs or
// spins, and the grid and the files on disk are what they were. What the
// process uses afterwards, state by state, is measured by
// bench/unplug_cpu_bench.
#include <poll.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QPushButton>
#include <QRandomGenerator>
#include <atomic>
#include <cstdio>
#include <thread>

#include "SubstituteProcess.h"
#include "core/link/LineAssembler.h"
#include "support/CablePull.h"
#include "support/CpuUse.h"
#include "support/JournalRows.h"
#include "support/Pty.h"

namespace {

using namespace std::chrono_literals;
using namespace unplug;

using UnplugTest = CablePullFixture;

class CablePulled : public CablePullFixture, public ::testing::WithParamInterface<Pull> {};

TEST_P(CablePulled, LeavesThePortClosedAndTheGridAndFilesAsTheyWere) {
    const State& state = *GetParam().state;
    Receiver rx;
    Operator op;
    PullTheCable(*this, rx, op, state, GetParam().line);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(ProbeDone);
    EXPECT_EQ(PortHandle(), nullptr);
    EXPECT_FALSE(frmMain->WriteInProgress);
    EXPECT_FALSE(frmMain->ReadInProgress);

    // Whatever the pull set off in the event loop has run.
    QTest::qWait(100);
    // The grid is one whole: the table, or (only where a read ran) the
    // table as a read that completed gives it back. A read that fails gives
    // the table back as it was, never a mix torn at some key.
    const QList<KeyCodeRow> rows = grid();
    QList<KeyCodeRow> asRead;
    for (const KeyCodeRow& row : table) asRead << readBack(row);
    if (state.gridIsTheTable) {
        EXPECT_EQ(rows, table);
    } else {
        EXPECT_TRUE(rows == table || rows == asRead) << ::testing::PrintToString(rows);
    }
    EXPECT_EQ(FileBytes(tablePath), tableBytes);
    EXPECT_EQ(FileBytes(SettingsFilePath()), settingsBytes);
}

INSTANTIATE_TEST_SUITE_P(EveryState, CablePulled, ::testing::ValuesIn(EveryPull()),
                         [](const auto& info) {
                             return CaseName(*info.param.state, info.param.line);
                         });

// Nothing keeps running once the cable is gone: over a stretch of the event
// loop the process uses a small part of one core (a spinning thread would
// use all of it). Pulled during a key-code write, where reception,
// the transfer's wait and the notice all end at once.
TEST_F(UnplugTest, NothingSpinsOnceTheCableIsPulled) {
    const State* write = nullptr;
    for (const State& state : kStates)
        if (std::string(state.name) == "key-code write") write = &state;
    ASSERT_NE(write, nullptr);
    Receiver rx;
    Operator op;
    PullTheCable(*this, rx, op, *write, Line::Answers);
    if (HasFatalFailure()) return;
    EXPECT_LT(CpuShareOver(), 0.5);
}

// Random lines, `lines` of them, each ended by CR LF; every hundredth is
// longer than a received line may be (the tool cuts it into pieces).
QByteArray NoiseLines(int lines) {
    QRandomGenerator random(0x5e71a1);
    QByteArray out;
    for (int i = 0; i < lines; ++i) {
        const int size =
            i % 100 == 0 ? 2 * LineAssembler::kMaxLine + 1 : int(random.bounded(1, 120));
        for (int b = 0; b < size; ++b) out += char(random.bounded(256));
        out += "\r\n";
    }
    return out;
}

// Noise of many times what the monitor keeps (kMainMonitorLimit lines)
// arrives as fast as the terminal takes it while the tool is connected: the
// monitor stays bounded, the operator can still use the window, and the
// port stays usable.
TEST_F(UnplugTest, NoiseOfManyMonitorsFullWhileConnected) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // Listed too: should the configured port's answer come late on a loaded
    // machine, the search asks it again.
    usePorts({pty.slavePath()});
    writeSettings(pty.slavePath());
    // The start-up search is answered as a receiver would, whatever the
    // window is busy with (its first paint on a loaded machine): every
    // "Ver" it hears, until the window is connected.
    std::atomic<bool> connectedYet{false};
    std::atomic<int> answers{0};
    QByteArray heard;
    std::thread receiver([&] {
        for (QDeadlineTimer d(60000); !d.hasExpired() && !connectedYet;) {
            pollfd p{pty.masterFd(), POLLIN, 0};
            ::poll(&p, 1, 20);
            heard += pty.drain();
            for (qsizetype at = heard.indexOf("Ver\r\n"); at >= 0; at = heard.indexOf("Ver\r\n")) {
                heard.remove(0, at + 5);
                pty.write("V-SERLNK-KQ24 Ver1.00\r\n");
                ++answers;
            }
        }
    });
    start();
    bool connected = waitConnected();
    // What this test is about is the noise once connected. A sanitizer build
    // beside other tests has once ended the start-up search unconnected (it
    // waits half a second for each answer); the operator would search again,
    // and so does the test, saying so in its output.
    for (int again = 1; !connected && again <= 2; ++again) {
        std::fprintf(stderr,
                     "not connected after the search (search done %d, port open %d, line "
                     "error %d, %d answer(s) given): searching again\n",
                     int(ProbeDone), int(ComSettings.IsOpen), int(ComSettings.IsError),
                     answers.load());
        ProbePorts();
        connected = waitConnected(5000);
    }
    connectedYet = true;
    receiver.join();
    ASSERT_TRUE(connected) << answers
                           << " answer(s) given; left unanswered: " << heard.toStdString();

    // Last, a line of its own: once the monitor has it, the tool has read
    // all the noise.
    const QByteArray noise = NoiseLines(4 * kMainMonitorLimit) + "END OF NOISE\r\n";
    const qsizetype kTotal = noise.size();
    std::atomic<qsizetype> written{0};
    std::atomic<bool> stop{false};
    std::thread noiseWriter([&] {
        while (!stop && written < kTotal) {
            const ssize_t n = ::write(pty.masterFd(), noise.constData() + written,
                                      size_t(std::min<qsizetype>(kTotal - written, 4096)));
            if (n > 0) {
                written += n;
            } else {
                // The terminal is full: wait until the tool has read some.
                pollfd p{pty.masterFd(), POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    });

    // Meanwhile the operator clears the monitor and sends a line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return written > kTotal / 4; }, 60000));
    int afterClear = -1;
    QObject::connect(frmMain->btnClear, &QPushButton::clicked,
                     [&] { afterClear = frmMain->memoRecv->lineCount(); });
    QTest::mouseClick(frmMain->btnClear, Qt::LeftButton);
    EXPECT_EQ(afterClear, 0);
    frmMain->cmbSend->setEditText("Ver");
    QTest::mouseClick(frmMain->btnSend, Qt::LeftButton);
    EXPECT_TRUE(pty.readUntil("Ver\r\n", 5s).endsWith("Ver\r\n"));

    const bool allWritten = QTest::qWaitFor([&] { return written >= kTotal; }, 120000);
    stop = true;
    noiseWriter.join();
    ASSERT_TRUE(allWritten) << written << " bytes taken";
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return frmMain->memoRecv->text().contains(QStringLiteral("END OF NOISE")); }, 30000))
        << frmMain->memoRecv->text().right(200).toStdString();
    EXPECT_LE(frmMain->memoRecv->lineCount(), kMainMonitorLimit + 1);
    EXPECT_LE(frmMain->memoRecv->document()->blockCount(), kMainMonitorLimit + 2);
    EXPECT_TRUE(ComSettings.IsOpen);
}

// The cable pulled from outside (the substitute program, a process of its
// own, hangs up on SIGUSR1) in the middle of a key-code write or read: the
// operator learns that the port is gone and where the receiver was left
// (half written, still in setup mode), the journal row says the same, and
// the port ends up closed.
TEST_F(UnplugTest, APullFromOutsideDuringATransferIsTheVanishedPort) {
    for (const bool write : {true, false}) {
        SCOPED_TRACE(write ? "key-code write" : "key-code read");
        DestroyForms();
        ResetLinkForTests();
        Journal::resetForTests();
        sim::Options options;
        sim::SubstituteProcess rx(VSL_SIM_PROGRAM, options);
        std::string error;
        ASSERT_TRUE(rx.start(&error)) << error;
        const QString port = QString::fromStdString(rx.slavePath());
        usePorts({});
        prepare(port);
        start();
        ASSERT_TRUE(waitConnected());
        enterSetupMode();
        if (HasFatalFailure()) return;
        // The receiver keeps key 18's answer back; the cable goes then.
        const auto received = [&rx] { return rx.snapshot().lines; };
        sim::Faults hold;
        hold.mute.first = received() + 18;
        rx.setFaults(hold);
        Operator op;
        // The transfer runs inside the click: the cable goes from a timer
        // served by its waits.
        QTimer pull;
        QObject::connect(&pull, &QTimer::timeout, [&] {
            if (received() < hold.mute.first) return;
            pull.stop();
            rx.hangUp();  // SIGUSR1
        });
        pull.start(5);
        if (write)
            frmMain->btnKCWrite->click();
        else
            frmMain->btnKCRead->click();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return op.saw(port + kVanishedText) && !ComSettings.IsOpen &&
                       !QApplication::activeModalWidget();
            },
            15000))
            << op.texts().join(" | ").toStdString();
        const QString failed = write ? QStringLiteral("登録失敗！") : QStringLiteral("読込失敗！");
        EXPECT_TRUE(op.saw(failed)) << op.texts().join(" | ").toStdString();
        EXPECT_TRUE(op.saw(QStringLiteral("設定モードのまま")))
            << op.texts().join(" | ").toStdString();
        EXPECT_EQ(frmMain->sBarPanel0->text(), port + ":OFF");
        if (write) {
            const QList<JournalRow> rows = JournalRows();
            ASSERT_EQ(rows.size(), 1);
            EXPECT_TRUE(rows[0].result.startsWith(
                QStringLiteral("the port vanished while writing key 18 of 70")))
                << rows[0].result.toStdString();
        }
    }
}

}  // namespace
