// The firmware update as one operation, driven step by step as vserlnk
// drives it, against the substitute receiver on a pseudo-terminal: where
// the update says an interruption leaves the receiver is where the
// receiver is.
#include <gtest/gtest.h>

#include <QTest>
#include <functional>

#include "core/commands/Commands.h"
#include "core/files/HexImage.h"
#include "core/link/Link.h"
#include "core/link/Router.h"
#include "core/ops/FirmwareUpdate.h"
#include "support/HexRecords.h"
#include "support/LinkFixture.h"
#include "support/ReplyListener.h"
#include "support/SimReceiver.h"

namespace {

// While an update listens to the boot loader, its lines go to the update.
class LoaderHandlers : public ReplyListener {
  public:
    // Null means no update is listening. The two loader handlers use the pointer unchecked, so
    // neither may be called while it is null.
    FirmwareUpdate* update = nullptr;
    bool listeningToLoader() const override { return update != nullptr; }
    // ErasePages is read when the loader announces itself, not when the handler is attached, so a
    // test must set it before switchToLoader().
    void OnLoaderAnnounced(const QByteArray&) override { update->answerLoader(ErasePages); }
    void OnLoaderRequest() override { update->loaderRequested(); }
};

// Lets a run go on for `lines` image lines (0: all of it), then asks it to
// stop as the operator's cancel does.
class StopAfter : public FirmwareRunView {
  public:
    explicit StopAfter(int lines) : lines_(lines) {}
    bool listLines() const override { return true; }
    void monitorLine(const QByteArray& text) override {
        // Image records begin with ':'; other monitor text is not counted.
        if (text.startsWith(':')) ++sent_;
    }
    void showAddress(const QByteArray&) override {}
    void showProgress(qint64, qint64, qint64) override {}
    // The test for lines_ > 0 keeps 0 from cancelling at once, since 0 >= 0 holds. With 20, the
    // answer turns true at the twentieth record and stays so, as sent_ never falls.
    bool cancelRequested() const override { return lines_ > 0 && sent_ >= lines_; }

  private:
    int lines_;
    int sent_ = 0;
};

// Records what the update tells its driver.
class Told : public FirmwareUpdateView {
  public:
    QList<FirmwarePhase> phases;
    QByteArrayList lineChanges;
    std::function<void()> onLineChange;
    void phaseChanged(FirmwarePhase phase) override { phases << phase; }
    void receiverLineChanged(const QByteArray& line) override {
        // Recorded before the hook runs, so a hook that asks to quit still leaves the change on
        // record.
        lineChanges << line;
        if (onLineChange) onLineChange();
    }
};

void pause(int ms) {
    // The condition never holds, so the wait lasts until the deadline, with events served
    // meanwhile as a plain sleep would not.
    ServeEventsUntil([] { return false; }, QDeadlineTimer(ms), WaitKind::Housekeeping);
}

// The last step a driver takes before it stops.
enum class Step {
    SetupMode,
    DownloadSpeed,
    LoaderArmed,
    LoaderReset,
    Erase,
    Image,
    Reset,
    Restore
};

// Must differ from the download speed of 115200: otherwise there is no line change to see and
// nothing to restore.
constexpr int kStartRate = 9600;  // the receiver's line before the update
constexpr int kImageRecords = 40;

// One row of the stop table: `last` tells runUntil() where to end, `phase` and `left` are what the
// update must then report, and receiverIs checks the substitute receiver's own state independently
// of that report.
struct Stop {
    const char* name;
    Step last;
    FirmwarePhase phase;
    ReceiverLeft left;
    std::function<bool(const sim::ReceiverState&)> receiverIs;
};
// Named in test listings by its name, not its bytes.
void PrintTo(const Stop& c, std::ostream* os) {
    *os << c.name;
}

const Stop kStops[] = {
    {"SetupMode", Step::SetupMode, FirmwarePhase::SpeedSwitch, ReceiverLeft::SetupMode,
     [](const sim::ReceiverState& r) {
         return r.mode == sim::Mode::Setup && r.line.rate == kStartRate;
     }},
    {"DownloadSpeed", Step::DownloadSpeed, FirmwarePhase::SpeedSwitch, ReceiverLeft::DownloadSpeed,
     [](const sim::ReceiverState& r) { return r.line.rate == 115200; }},
    {"LoaderArmed", Step::LoaderArmed, FirmwarePhase::LoaderSwitch, ReceiverLeft::LoaderArmed,
     [](const sim::ReceiverState& r) {
         return r.mode == sim::Mode::Setup && r.line.rate == 115200;
     }},
    {"LoaderReset", Step::LoaderReset, FirmwarePhase::LoaderSwitch, ReceiverLeft::InLoader,
     [](const sim::ReceiverState& r) {
         // No page is erased here because runUntil() leaves the handlers detached for this step,
         // so the loader's announcement goes unanswered.
         return r.mode == sim::Mode::Loader && r.firmware.erasePages == 0;
     }},
    {"Erase", Step::Erase, FirmwarePhase::Erase, ReceiverLeft::InLoader,
     [](const sim::ReceiverState& r) {
         // Erased pages set this stop apart from LoaderReset, and the lack of records sets it
         // apart from Image.
         return r.mode == sim::Mode::Loader && r.firmware.erasePages > 0 &&
                r.firmware.records.empty();
     }},
    {"Image", Step::Image, FirmwarePhase::Image, ReceiverLeft::PartImage,
     [](const sim::ReceiverState& r) {
         return r.mode == sim::Mode::Loader && !r.firmware.records.empty() && !r.firmware.complete;
     }},
    {"Reset", Step::Reset, FirmwarePhase::Reset, ReceiverLeft::Restarted,
     [](const sim::ReceiverState& r) {
         // The new version already runs but the line is still at the download speed; only the rate
         // tells this row from Restore.
         return r.mode == sim::Mode::Normal && r.version == 101 && r.line.rate == 115200;
     }},
    {"Restore", Step::Restore, FirmwarePhase::Restore, ReceiverLeft::LineRestored,
     [](const sim::ReceiverState& r) {
         return r.mode == sim::Mode::Normal && r.version == 101 && r.line.rate == kStartRate;
     }},
};

sim::Options at(int rate) {
    sim::Options o;
    o.bps = rate;
    return o;
}

class FirmwareUpdateTest : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_TRUE(rx.ok());
        usePort(rx.path());
        // Set before OpenPort(), so that the port opens at the rate the receiver was built with.
        ComSettings.BaudRate = kStartRate;
        ASSERT_TRUE(OpenPort(true));
        image = hexrec::Join(hexrec::ImageLines(kImageRecords));
        // Taken from the same image that sendImage() gets later, so the erase answered to the
        // loader fits the data.
        ErasePages = ScanHexImage(image).erasePages;
        update.begin(&told);
    }
    void TearDown() override {
        // Detached first: update is declared after handlers and so is destroyed before it, which
        // would leave this pointer dangling.
        handlers.update = nullptr;
        LinkFixture::TearDown();
    }

    // The steps up to `last`, each as vserlnk takes it.
    void runUntil(Step last) {
        // A failed ASSERT here returns from runUntil() alone, so the calling test has to look at
        // HasFatalFailure() itself.
        ASSERT_TRUE(update.enterSetupMode(1000));
        if (last == Step::SetupMode) return;
        ASSERT_TRUE(update.toDownloadSpeed(1000));
        ClosePort();  // the receiver restarts at the download speed; the port follows
        pause(500);
        ASSERT_TRUE(OpenPort(true));
        if (last == Step::DownloadSpeed) return;

        int asked = 0;
        // The callback says yes while ++asked < lines: with 2 it answers yes, no; with 3 it
        // answers yes, yes, no. After one yes the table expects the receiver still in setup mode,
        // after two in the loader.
        const int lines = last == Step::LoaderArmed ? 2 : 3;
        // Attached before the switch, since the loader may announce itself while switchToLoader()
        // is still running.
        handlers.update = last == Step::LoaderReset ? nullptr : &update;
        update.switchToLoader([&] { return ++asked < lines; });
        if (last == Step::LoaderArmed || last == Step::LoaderReset) return;
        ASSERT_EQ(update.awaitImageRequest(5000, 5000), FirmwareUpdate::LoaderWait::Requested);
        if (last == Step::Erase) return;

        LoaderError.clear();
        // For the Image stop this is 40 / 2 = 20 records, enough to leave a part image; 0 lets the
        // whole image through.
        StopAfter view(last == Step::Image ? kImageRecords / 2 : 0);
        const FirmwareRunResult run = update.sendImage(image, 15, view);
        handlers.update = nullptr;
        ASSERT_EQ(run.outcome, last == Step::Image ? RunOutcome::Cancel : RunOutcome::Completed);
        if (last == Step::Image) return;
        update.reset();
        if (last == Step::Reset) return;
        pause(500);  // the new firmware starts
        ASSERT_EQ(update.restoreLine(ComSettings.IsOpen), LineRestore::Restored);
    }

    Receiver rx{at(kStartRate)};
    LoaderHandlers handlers;
    // Declared before update, which reports to it from begin() on, so that it outlives the update.
    Told told;
    FirmwareUpdate update;
    QByteArray image;
};

// The parameter is added in a class of its own, so the plain TEST_F cases can use the base fixture
// without one.
class FirmwareUpdateStops : public FirmwareUpdateTest,
                            public ::testing::WithParamInterface<Stop> {};

TEST_P(FirmwareUpdateStops, LeavesTheReceiverWhereItSays) {
    const Stop& stop = GetParam();
    runUntil(stop.last);
    if (HasFatalFailure()) return;
    EXPECT_EQ(update.phase(), stop.phase);
    EXPECT_EQ(update.left(), stop.left);
    // The update's report is checked at once, but the receiver gets up to 3 seconds, as it may
    // still be working through what was sent.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stop.receiverIs(rx.snapshot().receiver); }, 3000))
        << "the receiver: " << sim::modeName(rx.snapshot().receiver.mode) << " at "
        << rx.snapshot().receiver.line.rate << " bit/s";
    // Each phase is told once, in its order.
    for (int i = 1; i < told.phases.size(); ++i)
        EXPECT_LT(int(told.phases[i - 1]), int(told.phases[i]));
}

// GoogleTest builds the test names from these, so each row's name must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EachPhase, FirmwareUpdateStops, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadSpeed, ThePortFollowsToTheLineTheReceiverIsTold) {
    RS232C line;
    line.BaudRate = kStartRate;
    EXPECT_FALSE(AtDownloadSpeed(line));
    ToDownloadSpeed(line);
    EXPECT_TRUE(AtDownloadSpeed(line));
    // Ties the port's settings to the command sent to the receiver: changing one without the other
    // would leave the two ends on different lines.
    EXPECT_EQ(Cmd::LinkParameters(line.BaudRate, line.Parity, line.StopBits, line.IsRTS),
              Cmd::kFirmwareLinkParameters);
}

TEST_F(FirmwareUpdateTest, AQuitAsTheSpeedLineGoesOutLeavesThePortAndRestoresTheReceiver) {
    // The program closes just as the receiver's line changes: the port is
    // not switched, and the restore still reaches the receiver.
    told.onLineChange = [] { RequestQuit(); };
    ASSERT_TRUE(update.enterSetupMode(1000));
    // False although the command has gone out: the receiver changes its line while the port's
    // setting stays at 9600, which the next checks confirm from both sides.
    EXPECT_FALSE(update.toDownloadSpeed(1000));
    EXPECT_EQ(told.lineChanges, QByteArrayList{Cmd::kFirmwareLinkParameters});
    EXPECT_EQ(ComSettings.BaudRate, kStartRate);
    EXPECT_EQ(update.left(), ReceiverLeft::DownloadSpeed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rx.snapshot().receiver.line.rate == 115200; }, 3000));

    EXPECT_EQ(update.restoreLine(false), LineRestore::Restored);
    EXPECT_EQ(update.left(), ReceiverLeft::LineRestored);
    EXPECT_EQ(ComSettings.BaudRate, kStartRate);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return rx.snapshot().receiver.line.rate == kStartRate; }, 3000));
}

TEST_F(FirmwareUpdateTest, AReceiverAtTheDownloadSpeedHasNothingToRestore) {
    // Only the stored setting changes; SetUp() has already opened the port at 9600.
    ComSettings.BaudRate = 115200;
    ASSERT_TRUE(update.enterSetupMode(1000));
    ASSERT_TRUE(update.toDownloadSpeed(1000));
    EXPECT_FALSE(update.lineChanged());
    EXPECT_TRUE(told.lineChanges.isEmpty());
    EXPECT_EQ(update.left(), ReceiverLeft::SetupMode);
}

TEST_F(FirmwareUpdateTest, TheLoadersAnnouncementIsAnsweredWithTheEraseThenReady) {
    handlers.update = &update;
    ErasePages = 5;
    update.switchToLoader([] { return true; });
    ASSERT_EQ(update.awaitImageRequest(5000, 5000), FirmwareUpdate::LoaderWait::Requested);
    const QByteArrayList lines = rx.lines();
    const qsizetype erase = lines.indexOf("ErasePage:005");
    // indexOf() gives -1 when the line is missing, and erase + 1 would then point at the first
    // line, so this has to stop the test. A missing line after the erase merely reads as empty.
    ASSERT_GE(erase, 0) << lines.join(' ').constData();
    EXPECT_EQ(lines.value(erase + 1), "Download Ready ?");
    EXPECT_EQ(update.erasedPages(), 5);
    EXPECT_EQ(rx.snapshot().receiver.firmware.erasePages, 5);
}

}  // namespace
