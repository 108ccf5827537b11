// The firmware update from the main window's menu through the download
// window, against the substitute's boot loader on a pseudo-terminal: the
// image arriving line by line with its block acknowledgements, the result
// and what follows it, failures, cancel, and the checks before anything is
// sent.
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "support/HexRecords.h"
#include "support/JournalRows.h"
#include "support/Modal.h"
#include "support/SimReceiver.h"
#include "support/WindowFixture.h"
#include "windows/D_Download.h"
#include "windows/D_Msg.h"

namespace {

QByteArray rec(int type, int offset, const QByteArray& data) {
    return hexrec::Rec(type, uint32_t(offset), data);
}

// `lines` image lines: an upper address record, data records and the end
// record; every line differs from every other.
QByteArrayList imageLines(int lines = 40) {
    QByteArrayList out{rec(4, 0, QByteArray("\0\0", 2))};
    for (int i = 0; i < lines - 2; ++i)
        out << rec(0, i * 16, QByteArray::number(1000000000000000LL + i));
    out << hexrec::kEndQ;
    return out;
}

QString sBarText(int panel) {
    return frmDownload->sBarPanel[panel]->text();
}

bool modalIs(const char* name) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->isVisible() && modal->objectName() == QLatin1String(name);
}

class DownloadWindowTest : public WindowFixture {
  protected:
    // Starts the tool against `rx` with the image file in place.
    void startWith(Receiver& rx, const QByteArray& image) {
        ASSERT_TRUE(rx.ok());
        usePorts({rx.path()});
        writeSettings(rx.path());
        start();
        ASSERT_TRUE(waitConnected());
        QDir().mkpath(dir.filePath(QStringLiteral("Hex")));
        imagePath = dir.filePath(QStringLiteral("Hex/image.Hex"));
        writeImage(image);
        HexFileName = QFile::encodeName(imagePath);
    }
    void writeImage(const QByteArray& image) {
        QFile f(imagePath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(image);
    }

    // The operator's part of an update, queued before the menu is chosen:
    // Download, then Start, then OK on the result. Returns the result text.
    std::shared_ptr<ModalSeen> queueRun(std::function<void()> beforeStart = nullptr) {
        AnswerNextModalWhen([] { return modalIs("frmDownload") && frmDownload->isOpen(); },
                            [](QWidget*) { frmDownload->btnDownload->click(); });
        AnswerNextModalWhen([] { return modalIs("frmMsg") && frmMsg->Tag == TfrmMsg::StartCancel; },
                            [beforeStart](QWidget*) {
                                if (beforeStart) beforeStart();
                                frmMsg->btnStart->click();
                            });
        return AnswerNextModalWhen(
            [] { return modalIs("frmMsg") && frmMsg->Tag == TfrmMsg::Notice; },
            [](QWidget*) { frmMsg->btnCancel->click(); }, nullptr, 30000);
    }
    // Chooses the firmware update and returns once the download window has
    // closed. A window that stays open after the run's result is closed by
    // the operator; the result says whether that was needed.
    bool update(const std::shared_ptr<ModalSeen>& result) {
        auto active = std::make_shared<bool>(true);
        auto closed = AnswerNextModalWhen(
            [=] {
                return *active && result->seen && modalIs("frmDownload") &&
                       frmDownload->DownloadState == TfrmDownload::Idle;
            },
            [](QWidget*) { frmDownload->reject(); }, nullptr, 60000);
        frmMain->mmUpdate->trigger();
        *active = false;
        return closed->seen;
    }
    // The image lines the substitute received.
    QByteArrayList received(const Receiver& rx) {
        QByteArrayList out;
        for (const std::string& r : rx.snapshot().receiver.firmware.records)
            out << QByteArray::fromStdString(r);
        return out;
    }
    // Command lines the substitute received after the last image line, up
    // to a marker line sent now (so that everything sent before it is in).
    QByteArrayList linesAfterImage(const Receiver& rx) {
        SendLine("marker");
        EXPECT_TRUE(rx.waitFor("marker"));
        QByteArrayList all = rx.lines();
        all.removeLast();
        for (qsizetype i = all.size() - 1; i >= 0; --i)
            if (all[i].startsWith(':')) return all.mid(i + 1);
        return {};
    }

    QString imagePath;
};

struct LineEnds {
    const char* name;
    const char* end;
};
void PrintTo(const LineEnds& e, std::ostream* os) {
    *os << e.name;
}
class DownloadLineEnds : public DownloadWindowTest,
                         public ::testing::WithParamInterface<LineEnds> {};

TEST_P(DownloadLineEnds, TheImageArrivesLineByLineAndTheReceiverRestarts) {
    const QByteArrayList lines = imageLines(40);
    const QByteArray image = lines.join(GetParam().end) + GetParam().end;
    QTemporaryDir expectDir;
    const QString expected = expectDir.filePath(QStringLiteral("expected.Hex"));
    {
        QFile f(expected);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lines.join("\r\n"));
    }
    sim::Options o;
    o.flashWriteMs = 30;  // an acknowledgement not awaited would show in the order below
    o.expectImage = expected.toStdString();
    Receiver rx(o);
    startWith(rx, image);

    auto result = queueRun();
    EXPECT_FALSE(update(result));  // the window closed by itself

    ASSERT_TRUE(result->seen);
    EXPECT_EQ(result->text, QStringLiteral("Completed"));
    const sim::Firmware fw = rx.snapshot().receiver.firmware;
    EXPECT_EQ(received(rx), lines);
    EXPECT_EQ(fw.mismatchLine, 0);
    EXPECT_TRUE(fw.complete);
    EXPECT_EQ(fw.ackLno, 15);
    EXPECT_EQ(fw.erasePages, 1);
    EXPECT_EQ(sBarText(3), QStringLiteral("Completed"));
    EXPECT_EQ(sBarText(2), QStringLiteral("0x0000:0250"));
    EXPECT_TRUE(sounds->played.contains(QStringLiteral("chimes.wav")));
    EXPECT_EQ(sounds->played.last(), QStringLiteral("chimesW10.wav"));
    // Reset after the result, the window closed with OK, then "Ver".
    EXPECT_FALSE(frmDownload->isVisible());
    const QByteArrayList after = linesAfterImage(rx);
    ASSERT_GE(after.size(), 2);
    EXPECT_EQ(after.first(), "Reset");
    EXPECT_TRUE(after.mid(1).contains("Ver"));
    // The journal names the image and the hash of the bytes that went out.
    const QList<JournalRow> rows = JournalRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].operation, "firmware");
    EXPECT_EQ(rows[0].result, "ok");
    EXPECT_EQ(rows[0].file, imagePath);
    EXPECT_EQ(
        rows[0].sha256,
        QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));

    // The sender waited for the acknowledgement after lines 15 and 30: each
    // arrived before the next line did.
    const std::vector<std::string> log = rx.log();
    auto find = [&](const std::string& text, size_t from) {
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].find(text) != std::string::npos) return i;
        return log.size();
    };
    for (int block : {15, 30}) {
        const size_t sent = find(lines[block - 1].toStdString(), 0);
        const size_t ack = find("-> <06>", sent);
        const size_t next = find(lines[block].toStdString(), sent);
        EXPECT_LT(ack, next) << "block after line " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DownloadLineEnds,
                         ::testing::Values(LineEnds{"CrLf", "\r\n"}, LineEnds{"Lf", "\n"},
                                           LineEnds{"Cr", "\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Failing {
    const char* name;
    sim::Faults faults;
    int imageLinesSent;  // -1: not fixed
    const char* inMonitor;
};
void PrintTo(const Failing& f, std::ostream* os) {
    *os << f.name;
}
class DownloadFailure : public DownloadWindowTest, public ::testing::WithParamInterface<Failing> {};

// A failure ends like a completed run: "Failure", "Reset", the window closes.
TEST_P(DownloadFailure, EndsInFailureAndStillResets) {
    const QByteArrayList lines = imageLines(40);
    sim::Options o;
    o.faults = GetParam().faults;
    Receiver rx(o);
    startWith(rx, lines.join("\r\n") + "\r\n");

    auto result = queueRun();
    EXPECT_FALSE(update(result));

    ASSERT_TRUE(result->seen);
    EXPECT_EQ(result->text, QStringLiteral("Failure"));
    EXPECT_EQ(sounds->played.last(), QStringLiteral("chord.wav"));
    const QByteArrayList got = received(rx);
    if (GetParam().imageLinesSent >= 0) {
        EXPECT_EQ(got.size(), GetParam().imageLinesSent);
    }
    EXPECT_LT(got.size(), lines.size());
    EXPECT_TRUE(frmDownload->memoRecv->text().contains(QLatin1String(GetParam().inMonitor)));
    EXPECT_EQ(linesAfterImage(rx).value(0), "Reset");
    EXPECT_FALSE(frmDownload->isVisible());
    const QStringList journal = JournalSummary();
    ASSERT_EQ(journal.size(), 1);
    EXPECT_TRUE(journal[0].startsWith("firmware | failed: ")) << journal[0].toStdString();
}

sim::Faults dropAck(int block) {
    sim::Faults f;
    f.dropAckBlock = block;
    return f;
}
sim::Faults loaderError(int line) {
    sim::Faults f;
    f.loaderErrorLine = line;
    return f;
}

INSTANTIATE_TEST_SUITE_P(Faults, DownloadFailure,
                         ::testing::Values(Failing{"DroppedAck", dropAck(2), 30, "Ack Tout!"},
                                           Failing{"LoaderError", loaderError(20), -1,
                                                   "Flash write error"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadWindowTest, ACancelInTheMiddleSendsNoResetAndKeepsTheWindow) {
    const QByteArrayList lines = imageLines(40);
    sim::Options o;
    o.flashWriteMs = 200;
    Receiver rx(o);
    startWith(rx, lines.join("\r\n") + "\r\n");
    frmDownload->edtAckLno->setText(QStringLiteral("5"));

    auto result = queueRun();
    auto cancel =
        AnswerNextModalWhen([&] { return modalIs("frmDownload") && received(rx).size() >= 7; },
                            [](QWidget*) { frmDownload->btnDownload->click(); });
    const bool openAfterRun = update(result);

    ASSERT_TRUE(cancel->seen);
    ASSERT_TRUE(result->seen);
    EXPECT_EQ(result->text, QStringLiteral("Cancel"));
    EXPECT_EQ(sounds->played.last(), QStringLiteral("chord.wav"));
    EXPECT_LT(received(rx).size(), lines.size());
    EXPECT_TRUE(openAfterRun);
    EXPECT_EQ(sBarText(3), QStringLiteral("Cancel"));
    // The receiver stays in its boot loader: no "Reset" after the image, and
    // the window closed without OK asks for no version.
    EXPECT_EQ(linesAfterImage(rx), QByteArrayList());
    EXPECT_EQ(rx.snapshot().receiver.mode, sim::Mode::Loader);
    EXPECT_EQ(JournalSummary(),
              QStringList{
                  "firmware | interrupted: cancelled; the receiver is in its boot loader with part "
                  "of the image"});
}

TEST_F(DownloadWindowTest, ASecondRunAfterAFailureHearsTheLoader) {
    const QByteArrayList lines = imageLines(40);
    Receiver rx(sim::Options{});
    rx.sub().setFaults(dropAck(1));
    startWith(rx, lines.join("\r\n") + "\r\n");

    auto first = queueRun();
    update(first);
    ASSERT_TRUE(first->seen);
    ASSERT_EQ(first->text, QStringLiteral("Failure"));
    EXPECT_FALSE(ComSettings.IsReceiving);  // the failure stopped reception

    rx.sub().setFaults({});
    auto second = queueRun();
    update(second);
    ASSERT_TRUE(second->seen);
    EXPECT_EQ(second->text, QStringLiteral("Completed"));
    EXPECT_TRUE(rx.snapshot().receiver.firmware.complete);
    EXPECT_EQ(received(rx), lines);
}

TEST_F(DownloadWindowTest, AnUnreadableImageIsNeverSent) {
    Receiver rx(sim::Options{});
    startWith(rx, imageLines().join("\r\n"));
    const QString missing = dir.filePath(QStringLiteral("Hex/missing.Hex"));

    // Unreadable when Download is pressed: nothing at all goes out.
    HexFileName = QFile::encodeName(missing);
    AnswerNextModalWhen([] { return modalIs("frmDownload") && frmDownload->isOpen(); },
                        [](QWidget*) { frmDownload->btnDownload->click(); });
    bool refused = false;
    AnswerNextModalWhen([] { return modalIs("frmDownload") && sBarText(3).startsWith("Can't"); },
                        [&](QWidget*) {
                            refused = sBarText(3) == QStringLiteral("Can't open ... ") + missing;
                            frmDownload->reject();
                        });
    frmMain->mmUpdate->trigger();
    EXPECT_TRUE(refused);
    EXPECT_EQ(rx.count("DNL:on"), 0);
    EXPECT_FALSE(frmDownload->btnDownload->isChecked());

    // Gone by the time the loader asks for it: the run fails, no image line
    // is sent, the receiver is reset.
    HexFileName = QFile::encodeName(imagePath);
    auto result = queueRun([this] { QFile::remove(imagePath); });
    update(result);
    ASSERT_TRUE(result->seen);
    EXPECT_EQ(result->text, QStringLiteral("Failure"));
    EXPECT_TRUE(received(rx).isEmpty());
    const QByteArrayList after = rx.lines().mid(rx.lines().lastIndexOf("DNL:on"));
    EXPECT_TRUE(after.contains("Reset"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rx.lines().last() == "Ver"; }, 3000));
}

TEST_F(DownloadWindowTest, ADamagedImageIsSentOnlyWhenTheOperatorConfirms) {
    QByteArrayList lines = imageLines(40);
    lines[4].chop(2);
    lines[4] += "00";  // a wrong checksum
    Receiver rx(sim::Options{});
    startWith(rx, lines.join("\r\n") + "\r\n");

    // Declined: nothing goes out; the bad line shows.
    AnswerNextModalWhen([] { return modalIs("frmDownload") && frmDownload->isOpen(); },
                        [](QWidget*) { frmDownload->btnDownload->click(); });
    auto asked = AnswerNextModalWhen(
        [] { return modalIs("DamagedImageBox"); },
        [](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::No)->click(); });
    AnswerNextModalWhen([&] { return asked->seen && modalIs("frmDownload"); },
                        [](QWidget*) { frmDownload->reject(); });
    frmMain->mmUpdate->trigger();
    ASSERT_TRUE(asked->seen);
    EXPECT_TRUE(asked->text.contains(QStringLiteral("Line 5: checksum 00, expected")));
    EXPECT_TRUE(sBarText(3).startsWith(QStringLiteral("Line 5: checksum")));
    EXPECT_TRUE(frmDownload->memoRecv->text().contains(QStringLiteral("Line 5: checksum")));
    EXPECT_EQ(rx.count("DNL:on"), 0);

    // Confirmed: the image goes out as it is (and the loader refuses it).
    AnswerNextModalWhen(
        [] { return modalIs("DamagedImageBox"); },
        [](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click(); });
    auto result = queueRun();
    update(result);
    ASSERT_TRUE(result->seen);
    EXPECT_EQ(rx.count("DNL:on"), 1);
    EXPECT_TRUE(received(rx).contains(lines[4]));
    EXPECT_EQ(result->text, QStringLiteral("Failure"));
}

// The image grows after Download was pressed, past the pages the boot
// loader erased: it is scanned again and not sent.
TEST_F(DownloadWindowTest, AnImageThatGrewAfterTheEraseIsNotSent) {
    Receiver rx(sim::Options{});
    startWith(rx, imageLines().join("\r\n"));
    QByteArrayList bigger = imageLines();
    bigger.insert(1, rec(0, 0x7FF0, QByteArray(16, 'x')));
    auto result = queueRun([&] { writeImage(bigger.join("\r\n")); });
    update(result);
    ASSERT_TRUE(result->seen);
    EXPECT_EQ(result->text, QStringLiteral("Failure"));
    EXPECT_TRUE(received(rx).isEmpty());
    EXPECT_EQ(rx.snapshot().receiver.firmware.erasePages, 1);
    EXPECT_TRUE(frmDownload->memoRecv->text().contains(QStringLiteral("ErasePage:032")));
}

// The window on its own: the layouts, the send box, the header and
// delimiter choices and what closing keeps.
TEST_F(DownloadWindowTest, LayoutsSendBoxAndChoices) {
    Receiver rx(sim::Options{});
    ASSERT_TRUE(rx.ok());
    usePorts({rx.path()});
    writeSettings(rx.path());
    start();
    ASSERT_TRUE(waitConnected());
    frmDownload->show();

    EXPECT_EQ(frmDownload->windowTitle(), QStringLiteral("Firmwaer Update"));
    EXPECT_EQ(frmDownload->pnlHex->text(), QString());
    EXPECT_EQ(sBarText(3), QStringLiteral("LastAdrs[0x0000:0000] ErasePage:001"));
    EXPECT_EQ(sBarText(1), QStringLiteral("115200bps"));
    const QSize compact = frmDownload->size();
    EXPECT_TRUE(frmDownload->pnlSend->isHidden());

    // A double click on the status bar: the monitor layout; again: compact.
    QTest::mouseDClick(frmDownload->sBarPanel[3], Qt::LeftButton);
    EXPECT_FALSE(frmDownload->pnlSend->isHidden());
    EXPECT_TRUE(frmDownload->ckDispHex->isChecked());
    EXPECT_EQ(frmDownload->height(), 400);
    QTest::mouseDClick(frmDownload->sBarPanel[3], Qt::LeftButton);
    EXPECT_TRUE(frmDownload->pnlSend->isHidden());
    EXPECT_FALSE(frmDownload->ckDispHex->isChecked());
    EXPECT_EQ(frmDownload->size(), compact);

    // Enter in the send box moves on to "Text Send" and sends nothing;
    // Enter there sends. The keys go where the keyboard sends them: to the
    // widget that has the focus.
    QTest::mouseDClick(frmDownload->sBarPanel[3], Qt::LeftButton);
    frmDownload->cmbSend->setFocus();
    QTest::keyClicks(frmDownload->focusWidget(), QStringLiteral("Ver"));
    for (const Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
        frmDownload->cmbSend->setFocus();
        QTest::keyClick(frmDownload->focusWidget(), enter);
        EXPECT_EQ(frmDownload->focusWidget(), frmDownload->btnSend);
    }
    SendLine("marker");
    ASSERT_TRUE(rx.waitFor("marker"));
    EXPECT_EQ(rx.count("Ver"), 1);  // the search's: Enter in the box sent nothing
    QTest::keyClick(frmDownload->focusWidget(), Qt::Key_Return);
    frmDownload->btnSend->click();
    SendLine("marker");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rx.count("marker") == 2; }, 3000));
    EXPECT_EQ(rx.count("Ver"), 3);                // then the two sends
    EXPECT_EQ(frmDownload->cmbSend->count(), 1);  // the same text is listed once

    // "無し" is stored as "NONE", which the next showing lists as an item.
    frmDownload->cmbSendDlmt->setCurrentIndex(0);
    emit frmDownload->cmbSendDlmt->activated(0);
    EXPECT_EQ(ComSettings.SendDlmt, "NONE");
    frmDownload->cmbHead->setCurrentIndex(1);
    emit frmDownload->cmbHead->activated(1);
    EXPECT_EQ(ComSettings.SendHead, "STX");
    frmDownload->ShowPortInfo();
    EXPECT_EQ(frmDownload->cmbSendDlmt->currentText(), QStringLiteral("NONE"));
    EXPECT_EQ(frmDownload->cmbSendDlmt->count(), 8);

    // Closing keeps the lines per acknowledgement (15 for text that is not
    // a number) and saves the settings.
    frmDownload->edtAckLno->setText(QStringLiteral("x"));
    frmDownload->reject();
    EXPECT_EQ(AckLno, 15);
    EXPECT_EQ(frmDownload->Tag, 0);
    QFile ini(ProgramFiles::pathWithExtension(QStringLiteral(".ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("SendDlmt=NONE"));
}

QByteArray writeTemp(QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("expected.Hex"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes);
    return QFile::encodeName(path);
}

// An image of more than 64 KiB as GNU objcopy makes it (segment address
// records) goes out whole to a flash that fails any write to a page it did
// not erase.
TEST_F(DownloadWindowTest, AnObjcopyImageAbove64KiBArrivesWholeOnAStrictFlash) {
    const uint32_t start = 0x2000, size = 0x14000;
    const QByteArray binary = hexrec::Pattern(int(size), 7);
    QString error;
    const std::optional<QByteArray> hex = hexrec::ObjcopyImage(binary, start, &error);
    ASSERT_TRUE(hex) << error.toStdString();
    ASSERT_TRUE(hex->contains(":02000002"));  // segment addressed
    QTemporaryDir expectDir;
    sim::Options o;
    o.strictErase = true;
    o.expectImage = writeTemp(expectDir, *hex).toStdString();
    Receiver rx(o);
    startWith(rx, *hex);

    auto result = queueRun();
    EXPECT_FALSE(update(result));
    ASSERT_TRUE(result->seen);
    EXPECT_EQ(result->text, QStringLiteral("Completed"));
    const sim::Firmware fw = rx.snapshot().receiver.firmware;
    EXPECT_TRUE(fw.complete);
    EXPECT_EQ(fw.mismatchLine, 0);
    EXPECT_EQ(fw.erasePages, *hexrec::PagesOf(start, size).rbegin() + 1);
    EXPECT_TRUE(fw.data == binary.toStdString());
    // The last data record's whole address, from its segment.
    EXPECT_EQ(sBarText(2), QStringLiteral("0x0001:5FF0"));
}

// Cancel in the start dialog once "Reset" has gone out, then Download while
// the loader erases: that cancel request comes before any run, and the run
// the loader then asks for overwrites it.
TEST_F(DownloadWindowTest, ACancelMadeBeforeTheRunIsOverwrittenByTheRun) {
    const QByteArrayList lines = imageLines(40);
    Receiver rx(sim::Options{});
    startWith(rx, lines.join("\r\n") + "\r\n");

    AnswerNextModalWhen([] { return modalIs("frmDownload") && frmDownload->isOpen(); },
                        [](QWidget*) { frmDownload->btnDownload->click(); });
    AnswerNextModalWhen([] { return modalIs("frmMsg") && frmMsg->Tag == TfrmMsg::StartCancel; },
                        [](QWidget*) {
                            frmMsg->btnStart->click();
                            frmMsg->btnCancel->click();
                        });
    auto pressed = AnswerNextModalWhen(
        [] {
            return modalIs("frmDownload") &&
                   frmDownload->DownloadState == TfrmDownload::LoaderReady;
        },
        [](QWidget*) { frmDownload->btnDownload->click(); });
    auto result =
        AnswerNextModalWhen([] { return modalIs("frmMsg") && frmMsg->Tag == TfrmMsg::Notice; },
                            [](QWidget*) { frmMsg->btnCancel->click(); }, nullptr, 30000);
    EXPECT_FALSE(update(result));

    ASSERT_TRUE(pressed->seen);
    ASSERT_TRUE(result->seen);
    EXPECT_EQ(result->text, QStringLiteral("Completed"));
    EXPECT_EQ(received(rx), lines);
}

// An image names no model: it is for this build's. A receiver that named
// another model in its version reply is updated only when the operator
// says so (No is the default); No sends nothing.
TEST_F(DownloadWindowTest, AnUpdateForAnotherModelAsksFirst) {
    Receiver rx(sim::Model::IR);
    startWith(rx, imageLines().join("\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([] { return frmMain->memoRecv->text().contains("V-SERLNK-IR"); }));
    const qsizetype before = rx.lines().size();
    auto asked = AnswerNextModal([](QWidget* box) {
        auto* message = qobject_cast<QMessageBox*>(box);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->defaultButton(), message->button(QMessageBox::No));
        message->button(QMessageBox::No)->click();
    });
    frmMain->mmUpdate->trigger();
    ASSERT_TRUE(asked->seen);
    EXPECT_TRUE(
        asked->text.startsWith("The receiver is a V-SERLNK-IR; this tool updates the "
                               "V-SERLNK-KQ24."))
        << asked->text.toStdString();
    EXPECT_EQ(rx.lines().size(), before);

    AnswerNextModal(
        [](QWidget* box) { qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click(); });
    AnswerNextModalWhen([] { return modalIs("frmDownload") && frmDownload->isOpen(); },
                        [](QWidget*) { frmDownload->reject(); });
    frmMain->mmUpdate->trigger();
    EXPECT_TRUE(rx.lines().mid(before).contains("Version:S"));
}

// Between the switch-over and the run the receiver is on its way into its
// boot loader (here: a loader that never asks for the image). Download does
// nothing there; Escape and the close box end the download with its result
// shown, and the window stays open for the operator to see it; only then do
// they close it.
TEST_F(DownloadWindowTest, EscapeOrTheCloseBoxInTheLoadersGapEndsTheDownloadWithItsResult) {
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close box");
        DestroyForms();
        ResetLinkForTests();
        Receiver rx(sim::Options{});
        startWith(rx, imageLines().join("\r\n"));
        if (HasFatalFailure()) return;
        AnswerNextModalWhen(
            [] {
                return modalIs("frmDownload") && frmDownload->isOpen() &&
                       frmDownload->DownloadState == TfrmDownload::Idle;
            },
            [](QWidget*) { frmDownload->btnDownload->click(); });
        AnswerNextModalWhen(
            [] { return modalIs("frmMsg") && frmMsg->Tag == TfrmMsg::StartCancel; },
            [&rx](QWidget*) {
                // "Version:S", "DNL:on", "Reset", "ErasePage:..." are
                // answered; "Download Ready ?" no longer.
                rx.sub().setFaults(SilentFrom(uint64_t(rx.lines().size()) + 5));
                frmMsg->btnStart->click();
                frmMsg->btnCancel->click();  // before the loader has announced itself
            });
        const auto leave = [escape] {
            if (escape)
                QTest::keyClick(frmDownload, Qt::Key_Escape);
            else
                frmDownload->close();
        };
        auto inGap = AnswerNextModalWhen(
            [] {
                return modalIs("frmDownload") &&
                       frmDownload->DownloadState == TfrmDownload::LoaderReady;
            },
            [&](QWidget*) {
                EXPECT_TRUE(frmDownload->InLoaderGap());
                EXPECT_FALSE(frmDownload->btnDownload->isEnabled());
                frmDownload->btnDownloadClick();  // a press that arrives anyway
                EXPECT_EQ(frmDownload->DownloadState, TfrmDownload::LoaderReady);
                leave();
            });
        auto result =
            AnswerNextModalWhen([] { return modalIs("frmMsg") && frmMsg->Tag == TfrmMsg::Notice; },
                                [](QWidget*) { frmMsg->btnCancel->click(); });
        auto closing = AnswerNextModalWhen(
            [&] {
                return result->seen && modalIs("frmDownload") && !frmDownload->DownloadRunning();
            },
            [&](QWidget*) { leave(); });
        // Should it stay open, the test ends it rather than hang.
        auto stuck = AnswerNextModalWhen([&] { return closing->seen && modalIs("frmDownload"); },
                                         [](QWidget*) { frmDownload->done(QDialog::Rejected); },
                                         nullptr, 3000);
        frmMain->mmUpdate->trigger();
        EXPECT_TRUE(inGap->seen);
        ASSERT_TRUE(result->seen);
        EXPECT_EQ(result->text, QStringLiteral("Cancel"));
        EXPECT_TRUE(closing->seen);
        EXPECT_FALSE(stuck->seen);
        EXPECT_FALSE(frmDownload->isVisible());
        EXPECT_EQ(frmDownload->Tag, 0);
        EXPECT_EQ(rx.count("Version:S"), 2);  // the update's entry and one Start: no second start
        EXPECT_EQ(rx.count("Reset"), 1);
        // The loader was told to erase: the journal says what that leaves.
        ASSERT_FALSE(JournalSummary().isEmpty());
        EXPECT_EQ(JournalSummary().last(),
                  QStringLiteral("firmware | interrupted: cancelled before the image was sent; the "
                                 "receiver is in its boot loader, its firmware may be erased"));
    }
}

// Start, then Cancel, and the boot loader never announces itself (the
// receiver silent from "Reset" on): the download does not wait for ever. It
// ends once a restart has had its time, says that the receiver may be in
// its boot loader, and Download starts again.
TEST_F(DownloadWindowTest,
       ABootLoaderThatNeverAnnouncesItselfEndsTheDownloadAndDownloadStartsAgain) {
    Receiver rx(sim::Options{});
    startWith(rx, imageLines().join("\r\n"));
    if (HasFatalFailure()) return;
    AnswerNextModalWhen(
        [] {
            return modalIs("frmDownload") && frmDownload->isOpen() &&
                   frmDownload->DownloadState == TfrmDownload::Idle;
        },
        [](QWidget*) { frmDownload->btnDownload->click(); });
    AnswerNextModalWhen([] { return modalIs("frmMsg") && frmMsg->Tag == TfrmMsg::StartCancel; },
                        [&rx](QWidget*) {
                            // Silent from "Reset" (the third line of Start) on.
                            rx.sub().setFaults(SilentFrom(uint64_t(rx.lines().size()) + 3));
                            frmMsg->btnStart->click();
                            frmMsg->btnCancel->click();
                        });
    auto result =
        AnswerNextModalWhen([] { return modalIs("frmMsg") && frmMsg->Tag == TfrmMsg::Notice; },
                            [](QWidget*) { frmMsg->btnCancel->click(); }, nullptr, 30000);
    // Download again: the start dialog comes; then the window closes.
    auto again = AnswerNextModalWhen(
        [&] {
            return result->seen && modalIs("frmDownload") &&
                   frmDownload->btnDownload->isEnabled() && !frmDownload->DownloadRunning();
        },
        [](QWidget*) { frmDownload->btnDownload->click(); }, nullptr, 30000);
    auto dialogAgain = AnswerNextModalWhen(
        [&] { return again->seen && modalIs("frmMsg") && frmMsg->Tag == TfrmMsg::StartCancel; },
        [](QWidget*) {
            frmMsg->btnCancel->click();
            QTimer::singleShot(0, [] { frmDownload->done(QDialog::Rejected); });
        },
        nullptr, 30000);
    frmMain->mmUpdate->trigger();
    ASSERT_TRUE(result->seen);
    EXPECT_TRUE(result->text.startsWith(
        QStringLiteral("Failure\nReset から 10 秒、ブートローダーの応答が"
                       "ありません。受信機はブートローダーにいるかもしれません")))
        << result->text.toStdString();
    EXPECT_TRUE(dialogAgain->seen);
    EXPECT_EQ(rx.count("Reset"), 1);
    ASSERT_FALSE(JournalSummary().isEmpty());
    EXPECT_TRUE(JournalSummary().last().startsWith(QStringLiteral(
        "firmware | failed: the receiver said nothing within 10 s of \"Reset\" before "
        "the image was sent; the receiver is in its boot loader")))
        << JournalSummary().last().toStdString();
}

// The program told to end (SIGTERM at a log-out closes the main window)
// while the "Completed" notice is open: the receiver still gets its
// "Reset", which starts the new firmware, before the program ends; the
// journal's "ok" is then true.
TEST_F(DownloadWindowTest, EndingTheProgramAtTheResultStillRestartsTheReceiver) {
    Receiver rx(sim::Options{});
    startWith(rx, imageLines().join("\r\n"));
    if (HasFatalFailure()) return;
    AnswerNextModalWhen([] { return modalIs("frmDownload") && frmDownload->isOpen(); },
                        [](QWidget*) { frmDownload->btnDownload->click(); });
    AnswerNextModalWhen([] { return modalIs("frmMsg") && frmMsg->Tag == TfrmMsg::StartCancel; },
                        [](QWidget*) { frmMsg->btnStart->click(); });
    auto result =
        AnswerNextModalWhen([] { return modalIs("frmMsg") && frmMsg->Tag == TfrmMsg::Notice; },
                            [](QWidget*) { frmMain->close(); }, nullptr, 30000);
    frmMain->mmUpdate->trigger();
    ASSERT_TRUE(result->seen);
    EXPECT_EQ(result->text, QStringLiteral("Completed"));
    ASSERT_TRUE(QTest::qWaitFor([] { return !frmMain->isVisible(); }, 5000));
    ASSERT_TRUE(rx.waitFor("Reset"));
    const QByteArrayList lines = rx.lines();
    EXPECT_EQ(lines.last(), "Reset") << lines.join(' ').constData();
    EXPECT_EQ(lines.count("Reset"), 2);  // into the boot loader, and out of it
    ASSERT_FALSE(JournalSummary().isEmpty());
    EXPECT_EQ(JournalSummary().last(), QStringLiteral("firmware | ok"));
}

// The cable pulled while the image goes out: the run ends at once (no wait
// for the block's acknowledgement) as a failure that says the port vanished.
TEST_F(DownloadWindowTest, AHangUpDuringTheImageEndsTheRunAtOnce) {
    const QByteArrayList lines = imageLines(200);
    sim::Options o;
    o.flashWriteMs = 20;
    Receiver rx(o);
    startWith(rx, lines.join("\r\n") + "\r\n");
    frmDownload->edtAckLno->setText(QStringLiteral("10"));
    auto* poll = new QTimer(frmMain);
    QObject::connect(poll, &QTimer::timeout, [&rx, poll] {
        if (rx.snapshot().receiver.firmware.records.size() < 25) return;
        rx.sub().hangUp();
        poll->stop();
    });
    poll->start(2);
    auto vanished = AnswerNextModalWhen([] { return modalIs("PortClosedBox"); },
                                        [](QWidget* box) { PressOk(box); }, nullptr, 30000);
    auto result = queueRun();
    update(result);
    ASSERT_TRUE(result->seen);
    EXPECT_EQ(result->text, QStringLiteral("Failure"));
    // The run's result first, then (the port no longer in use) the message.
    EXPECT_TRUE(QTest::qWaitFor([&] { return vanished->seen && !ComSettings.IsOpen; }, 10000));
    const QString monitor = frmDownload->memoRecv->text();
    EXPECT_TRUE(monitor.contains(QStringLiteral("Port vanished"))) << monitor.toStdString();
    EXPECT_FALSE(monitor.contains(QStringLiteral("Ack Tout!")));
    EXPECT_FALSE(ComSettings.IsOpen);
}

// Smaller points of the window, one row each.
class DownloadWindowRows : public DownloadWindowTest {
  public:
    using DownloadWindowTest::dir;
    using DownloadWindowTest::queueRun;
    using DownloadWindowTest::received;
    using DownloadWindowTest::start;
    using DownloadWindowTest::startWith;
    using DownloadWindowTest::update;
    using DownloadWindowTest::usePorts;
};

struct Departure {
    const char* name;
    void (*run)(DownloadWindowRows& t);
};
void PrintTo(const Departure& d, std::ostream* os) {
    *os << d.name;
}

const Departure kDepartures[] = {
    // A failure that comes with a cancel is a cancelled run: no "Reset",
    // the window stays open.
    {"FailureWithACancel",
     [](DownloadWindowRows& t) {
         sim::Faults f;
         f.dropAckBlock = 1;  // the run waits for it, and the operator cancels meanwhile
         Receiver rx(sim::Model::KQ24, f);
         t.startWith(rx, imageLines(40).join("\r\n") + "\r\n");
         frmDownload->edtAckLno->setText(QStringLiteral("5"));
         auto result = t.queueRun();
         AnswerNextModalWhen([&] { return modalIs("frmDownload") && t.received(rx).size() >= 5; },
                             [](QWidget*) { frmDownload->btnDownload->click(); });
         EXPECT_TRUE(t.update(result));  // still open after the run
         EXPECT_EQ(result->text, QStringLiteral("Failure"));
         EXPECT_EQ(rx.count("Reset"), 1);  // the switch-over's only
     }},
    // The box keeps what the operator typed; the run only takes its value.
    {"LinesPerAcknowledgementBox",
     [](DownloadWindowRows& t) {
         Receiver rx(sim::Options{});
         t.startWith(rx, imageLines(40).join("\r\n") + "\r\n");
         frmDownload->edtAckLno->setText(QStringLiteral("abc"));
         auto result = t.queueRun();
         t.update(result);
         EXPECT_EQ(result->text, QStringLiteral("Completed"));
         EXPECT_EQ(rx.snapshot().receiver.firmware.ackLno, 100);
         EXPECT_EQ(frmDownload->edtAckLno->text(), QStringLiteral("abc"));
     }},
    // "File" opens the dialog in the Hex folder but makes no folder.
    {"FileButton",
     [](DownloadWindowRows& t) {
         t.usePorts({});
         t.start();
         HexFileName.clear();
         frmDownload->show();
         auto asked = AnswerNextModalWhen([] { return modalIs("dlgOpen"); },
                                          [](QWidget* d) { PressCancel(d); });
         frmDownload->btnFile->click();
         EXPECT_TRUE(asked->seen);
         EXPECT_FALSE(QDir(t.dir.filePath(QStringLiteral("Hex"))).exists());
         frmDownload->reject();
     }},
    {"MessageTextInBlue",
     [](DownloadWindowRows& t) {
         t.usePorts({});
         t.start();
         EXPECT_EQ(frmMsg->lblMsg->palette().color(QPalette::WindowText), QColor(Qt::blue));
     }},
};

class DownloadWindowSmallerPoint : public DownloadWindowRows,
                                   public ::testing::WithParamInterface<Departure> {};

TEST_P(DownloadWindowSmallerPoint, Holds) {
    GetParam().run(*this);
}

INSTANTIATE_TEST_SUITE_P(EachRow, DownloadWindowSmallerPoint, ::testing::ValuesIn(kDepartures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
