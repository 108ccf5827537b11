// The remote-control setup window against the substitute receiver on a
// pseudo-terminal, per receiver model: what it sends when it opens and
// closes, the radio and IR controls following the receiver's reports, the
// registered devices with their confirmations, and the device comment file.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>

#include "core/link/ProgramFiles.h"
#include "core/link/Router.h"
#include "support/FileBytes.h"
#include "support/JournalRows.h"
#include "support/Layout.h"
#include "support/Marker.h"
#include "support/Modal.h"
#include "support/SimReceiver.h"
#include "support/WindowFixture.h"
#include "windows/D_Msg.h"
#include "windows/D_PopupMenu.h"
#include "windows/D_Setup.h"
#include "windows/ToggleSwitch.h"

namespace {

// Code page 932 bytes of the grid's words and of a comment.
const QByteArray kActive = "\x81\x5a";                                // 〇
const QByteArray kPaused = "\x8b\x78\x8e\x7e";                        // 休止
const QByteArray kHall = "\x8c\xba\x8a\xd6\x83\x7a\x81\x5b\x83\x8b";  // 玄関ホール

QString cell(int column, int row) {
    return frmSetup->Cell(column, row);
}

// Every file under `folder`, with its size, so that a stray write shows.
QStringList filesUnder(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out << it.filePath() + ":" + QString::number(it.fileInfo().size());
    }
    out.sort();
    return out;
}

class SetupWindowTest : public WindowFixture {
  protected:
    // Opens the window from the main window's menu and runs `body` once it
    // is open and `ready` holds; closes it afterwards with its Close button
    // unless `body` closed it. Modal outside service mode, so the body runs
    // from within the window's own event loop.
    void inSetupWindow(const std::function<bool()>& ready, const std::function<void()>& body) {
        bool ran = false;
        const auto whenOpen = [&] {
            return frmSetup->isVisible() && frmSetup->isOpen() && ready();
        };
        const auto run = [&] {
            body();
            ran = true;
            if (frmSetup->isVisible())
                (ProductVariant == 1 ? frmSetup->btnCloseIR : frmSetup->btnCloseRF)->click();
        };
        if (ServiceMode) {
            frmMain->mmRemSetup->trigger();
            ASSERT_TRUE(QTest::qWaitFor(whenOpen, 5000));
            run();
        } else {
            AnswerNextModalWhen(whenOpen, [&](QWidget*) { run(); });
            frmMain->mmRemSetup->trigger();
        }
        EXPECT_TRUE(ran);
        EXPECT_FALSE(frmSetup->isVisible());
    }

    // The window shows `parts` one below the other, each as wide as the
    // window and nothing left over below them; every control in sight is
    // whole, apart from the others and its text in full.
    static void expectStacked(std::initializer_list<QWidget*> parts) {
        int top = 0;
        for (QWidget* part : parts) {
            SCOPED_TRACE(part->objectName().toStdString());
            EXPECT_TRUE(part->isVisible());
            EXPECT_EQ(part->y(), top);
            EXPECT_EQ(part->width(), frmSetup->width());
            top = part->geometry().bottom() + 1;
        }
        EXPECT_EQ(frmSetup->height(), top);
        EXPECT_EQ(CutOff(frmSetup), QStringList());
        EXPECT_EQ(Overlaps(frmSetup), QStringList());
        EXPECT_EQ(ClippedTexts(frmSetup), QStringList());
    }

    // A radio receiver's window is ready once the device records are in.
    std::function<bool()> gridFilled(Receiver& rx, int opening = 1) {
        return [&rx, opening] {
            return rx.count("Dev:?") >= opening && cell(2, 5) == QLatin1String("1A2B-0005");
        };
    }

    // Right-clicks the grid with `row` selected in column 1 and picks
    // `choice` in the option panel; the confirmation that may follow is
    // answered with `ok`. Returns whether a confirmation was shown.
    bool deviceAction(int row, QRadioButton* TfrmPopupMenu::*choice, bool ok) {
        frmSetup->SelectCell(1, row);
        auto live = std::make_shared<bool>(true);
        std::shared_ptr<ModalSeen> confirmation;
        AnswerNextModal(
            [&, live](QWidget*) {
                (frmPopupMenu->*choice)->setChecked(true);
                confirmation = AnswerNextModalWhen(
                    [live] { return *live && QApplication::activeModalWidget() == frmMsg; },
                    [ok](QWidget*) { (ok ? frmMsg->btnStart : frmMsg->btnCancel)->click(); },
                    frmSetup);
                frmPopupMenu->btnDevID->click();
            },
            frmSetup);
        QTableWidget* g = frmSetup->sGrid;
        QTest::mouseClick(g->viewport(), Qt::RightButton, {},
                          g->visualItemRect(g->item(row - 1, 2)).center());
        *live = false;  // a confirmation comes while the click is handled, or never
        return confirmation && confirmation->seen;
    }

    // Answers a message box that should never come, until the returned
    // flag is cleared.
    std::pair<std::shared_ptr<ModalSeen>, std::shared_ptr<bool>> watchForMessageBox() {
        auto live = std::make_shared<bool>(true);
        auto seen = AnswerNextModalWhen(
            [live] {
                return *live && qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            },
            PressCancel, nullptr, 60000);
        return {seen, live};
    }

    // Selects the comment cell, opens its editor with F2 and types.
    void typeComment(int row, const QString& text) {
        QTableWidget* g = frmSetup->sGrid;
        g->setCurrentCell(row - 1, 4);
        QTest::keyClick(g, Qt::Key_F2);
        auto* editor = g->viewport()->findChild<QLineEdit*>();
        ASSERT_TRUE(editor);
        // Japanese arrives through the input method, as the operator types it.
        QInputMethodEvent typed;
        typed.setCommitString(text);
        QApplication::sendEvent(editor, &typed);
        QTest::keyClick(editor, Qt::Key_Return);
    }

    // Connected, and in setup mode as the operator puts the receiver with
    // the menu: only then does the option menu offer the setup window.
    void connectInSetupMode(Receiver& rx) {
        ASSERT_TRUE(waitConnected());
        frmMain->mmSetupMode->trigger();
        ASSERT_TRUE(rx.waitFor("Version:S"));
        ASSERT_TRUE(QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 3000));
        EXPECT_TRUE(frmMain->mmOption->menuAction()->isVisible());
    }

    QString deviceFile(const char* name) { return dir.filePath(QLatin1String(name)); }
};

// ---- KQ24 -------------------------------------------------------------------------------

TEST_F(SetupWindowTest, RadioOpenFillsTheWindowAndCloseSavesTheComments) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    writeSettings(rx.path());
    start();
    connectInSetupMode(rx);
    EXPECT_TRUE(frmMain->mmRemSetup->isEnabled());

    inSetupWindow(gridFilled(rx), [&] {
        const QByteArrayList lines = rx.lines();
        const qsizetype query = lines.indexOf("RFdid:?");
        ASSERT_GE(query, 0);
        EXPECT_EQ(lines.mid(query), (QByteArrayList{"RFdid:?", "Setup:RFREM", "Dev:?"}));

        // The radio report of the answer.
        EXPECT_EQ(frmSetup->lblMyDevID->text(), " V-SERLNK-KQ24 DevID: 2400-1001");
        EXPECT_EQ(frmSetup->cmbRFch->count(), 16);
        EXPECT_EQ(frmSetup->cmbRFch->currentText(), "15ch");
        // The service row lies below the panel's edge, out of sight; the
        // rest of the panel is there, the grid below it.
        const QStringList outOfSight = OutOfSight(frmSetup);
        EXPECT_TRUE(outOfSight.contains("btnPID")) << outOfSight.join(' ').toStdString();
        for (const char* shown : {"lblMyDevID", "btnPairing", "cmbRFch", "btnRFch", "btnCloseRF"})
            EXPECT_FALSE(outOfSight.contains(shown)) << shown;
        EXPECT_EQ(frmSetup->btnCloseRF->y(), frmSetup->btnPairing->y());
        EXPECT_FALSE(frmSetup->pnlIR->isVisible());
        expectStacked({frmSetup->pnlRF, frmSetup->sGrid});

        // The device records.
        EXPECT_EQ(frmSetup->sGrid->rowCount(), 128);
        EXPECT_EQ(cell(0, 128), "   128");
        EXPECT_EQ(QStringList({cell(1, 1), cell(2, 1), cell(3, 1)}),
                  QStringList({"〇", "1A2B-0001", "15"}));
        EXPECT_EQ(cell(1, 2), "休止");
        EXPECT_EQ(cell(2, 3), "");

        typeComment(1, "玄関ホール");
        typeComment(3, "no device here");
        EXPECT_EQ(cell(4, 1), "玄関ホール");
    });
    ASSERT_TRUE(rx.waitFor("Setup:EXIT"));
    EXPECT_EQ(cell(4, 3), "");  // a comment without a device is dropped
    const QString file = deviceFile("V-SERLNK-KQ24_2400-1001.Txt");
    EXPECT_EQ(FileBytes(file), "[001],CND:" + kActive + ",DID:1A2B-0001,RCH:15,MEM:" + kHall +
                                   "\r\n"
                                   "[002],CND:" +
                                   kPaused +
                                   ",DID:1A2B-0002,RCH:15,MEM:\r\n"
                                   "[003]\r\n"
                                   "[004]\r\n"
                                   "[005],CND:" +
                                   kActive + ",DID:1A2B-0005,RCH:15,MEM:\r\n");

    // Closing ended setup mode; the next opening, in setup mode again, reads
    // the comment back before the records arrive.
    ASSERT_TRUE(QTest::qWaitFor([] { return !frmMain->SetupModeShown(); }, 3000));
    connectInSetupMode(rx);
    inSetupWindow(gridFilled(rx, 2), [&] { EXPECT_EQ(cell(4, 1), "玄関ホール"); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return rx.count("Setup:EXIT") == 2; }, 3000));
}

TEST_F(SetupWindowTest, DeviceActionsSendAfterOkOnlyAndTheRowFollowsTheReceiver) {
    Receiver rx;
    writeSettings(rx.path());
    start();
    connectInSetupMode(rx);
    inSetupWindow(gridFilled(rx), [&] {
        const struct {
            const char* name;
            int row;
            QRadioButton* TfrmPopupMenu::*choice;
            bool ok;
            bool confirmed;         // a confirmation was shown
            const char* sent;       // nullptr: nothing
            const char* condition;  // the row's condition afterwards
        } steps[] = {
            {"pause, cancelled", 1, &TfrmPopupMenu::rbPause, false, true, nullptr, "〇"},
            {"pause", 1, &TfrmPopupMenu::rbPause, true, true, "Dev:000=1A2B-0001,0F.00", "休止"},
            {"pause a paused row", 1, &TfrmPopupMenu::rbPause, true, false, nullptr, "休止"},
            {"resume", 1, &TfrmPopupMenu::rbResume, true, true, "Dev:000=1A2B-0001,0F,01", "〇"},
            {"resume an active row", 5, &TfrmPopupMenu::rbResume, true, false, nullptr, "〇"},
            {"delete, cancelled", 5, &TfrmPopupMenu::rbDelete, false, true, nullptr, "〇"},
            {"delete", 5, &TfrmPopupMenu::rbDelete, true, true, "Dev:004=FFFF-FFFF,FF,FF", ""},
        };
        for (const auto& s : steps) {
            const int before = rx.lines().size();
            sounds->played.clear();
            EXPECT_EQ(deviceAction(s.row, s.choice, s.ok), s.confirmed) << s.name;
            if (s.sent) {
                ASSERT_TRUE(rx.waitFor(s.sent)) << s.name;
                ASSERT_TRUE(QTest::qWaitFor([&] { return cell(1, s.row) == s.condition; }, 3000))
                    << s.name;
                EXPECT_TRUE(sounds->played.contains("chimes.wav")) << s.name;
            } else {
                EXPECT_EQ(LinesBeforeMarker(rx).size(), before) << s.name;
                EXPECT_EQ(cell(1, s.row), QString::fromUtf8(s.condition)) << s.name;
            }
        }
        EXPECT_EQ(cell(2, 5), "");  // deleted: the whole row is empty
    });
    // A row for each action that went out, none for those cancelled or
    // refused before sending; the receiver known by its own id.
    const QList<JournalRow> rows = JournalRows();
    EXPECT_EQ(JournalSummary(), (QStringList{"pause: Dev:000=1A2B-0001,0F.00 | sent",
                                             "resume: Dev:000=1A2B-0001,0F,01 | sent",
                                             "delete: Dev:004=FFFF-FFFF,FF,FF | sent"}));
    for (const JournalRow& r : rows) {
        EXPECT_FALSE(r.receiverId.isEmpty());
        EXPECT_EQ(r.port, rx.path());
    }
}

TEST_F(SetupWindowTest, PairingAddsTheNewDeviceAndPairingItAgainSaysAlready) {
    sim::Faults faults;
    faults.pairId = "7E57-0042";
    Receiver rx(sim::Model::KQ24, faults);
    writeSettings(rx.path());
    start();
    connectInSetupMode(rx);
    inSetupWindow(gridFilled(rx), [&] {
        sounds->played.clear();
        auto waiting = AnswerNextModal(
            [](QWidget*) {
                // The remote registers itself in the first free slot while
                // the message is open.
                EXPECT_TRUE(QTest::qWaitFor([] { return cell(2, 3) == "7E57-0042"; }, 3000));
                frmMsg->btnCancel->click();
            },
            frmSetup);
        frmSetup->btnPairing->click();
        EXPECT_EQ(waiting->title, "Pairing");
        EXPECT_EQ(frmMsg->btnCancel->text(), "Close");
        EXPECT_EQ(cell(1, 3), "〇");
        EXPECT_EQ(sounds->played, QStringList({"chimesW10.wav", "chimes.wav"}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rx.count("Setup:RFREM") == 2; }, 3000));
        const QByteArrayList lines = rx.lines();
        EXPECT_EQ(lines.mid(lines.size() - 2), (QByteArrayList{"Setup:RFDEV", "Setup:RFREM"}));

        // A right click on a row without a device pairs too; the same remote
        // again is refused.
        sounds->played.clear();
        frmSetup->SelectCell(1, 10);
        AnswerNextModal(
            [](QWidget*) {
                EXPECT_TRUE(QTest::qWaitFor(
                    [] { return frmMain->memoRecv->text().contains("DID:7E57-0042 Already"); },
                    3000));
                frmMsg->btnCancel->click();
            },
            frmSetup);
        QTest::mouseClick(frmSetup->sGrid->viewport(), Qt::RightButton);
        EXPECT_EQ(sounds->played, QStringList({"chord.wav"}));
        EXPECT_EQ(rx.count("Setup:RFDEV"), 2);
        const QStringList journal = JournalSummary();
        ASSERT_EQ(journal.size(), 2);
        EXPECT_TRUE(journal[0].startsWith("pairing | ok: ")) << journal[0].toStdString();
        EXPECT_TRUE(journal[0].contains("7E57-0042")) << journal[0].toStdString();
        EXPECT_TRUE(journal[1].startsWith("pairing | failed: ")) << journal[1].toStdString();
        EXPECT_TRUE(journal[1].contains("Already")) << journal[1].toStdString();

        // A right click while a comment is selected does nothing at all.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rx.count("Setup:RFREM") == 3; }, 3000));
        const int before = rx.lines().size();
        frmSetup->SelectCell(4, 10);
        QTest::mouseClick(frmSetup->sGrid->viewport(), Qt::RightButton);
        EXPECT_EQ(LinesBeforeMarker(rx).size(), before);
    });
}

TEST_F(SetupWindowTest, ChannelChangeMovesTheRemote) {
    Receiver rx;
    writeSettings(rx.path());
    start();
    connectInSetupMode(rx);
    inSetupWindow(gridFilled(rx), [&] {
        frmSetup->cmbRFch->setCurrentText("03ch");
        auto waiting = AnswerNextModal(
            [](QWidget*) {
                EXPECT_TRUE(QTest::qWaitFor([] { return cell(3, 1) == " 3"; }, 3000));
                frmMsg->btnCancel->click();
            },
            frmSetup);
        frmSetup->btnRFch->click();
        EXPECT_EQ(waiting->title, "RFch Change");
        ASSERT_TRUE(QTest::qWaitFor([&] { return rx.count("Setup:RFREM") == 2; }, 3000));
        const QByteArrayList lines = rx.lines();
        EXPECT_EQ(lines.mid(lines.size() - 3),
                  (QByteArrayList{"Setup:RFRCH", "RFch:03", "Setup:RFREM"}));
        const QStringList journal = JournalSummary();
        ASSERT_EQ(journal.size(), 1);
        EXPECT_TRUE(journal[0].startsWith("channel: RFch:03 | ok: ")) << journal[0].toStdString();
    });
}

// Only a double click on the window's own surface, where no control is,
// closes the window; panels and labels, and Escape, leave it open.
TEST_F(SetupWindowTest, OnlyADoubleClickOnTheBareSurfaceClosesTheWindow) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    writeSettings(rx.path());
    start();
    connectInSetupMode(rx);
    const struct {
        const char* what;
        void (*act)();
        bool closes;
    } cases[] = {
        {"double click on the device-id label",
         [] { QTest::mouseDClick(frmSetup->lblMyDevID, Qt::LeftButton); }, false},
        {"double click on the radio panel beside its controls",
         [] {
             QTest::mouseDClick(frmSetup->pnlRF, Qt::LeftButton, {}, {300, 45});
         },
         false},
        {"double click on the grid",
         [] {
             QTest::mouseDClick(frmSetup->sGrid->viewport(), Qt::LeftButton, {}, {5, 5});
         },
         false},
        {"Escape",
         [] {
             QWidget* focus = frmSetup->focusWidget();
             QTest::keyClick(focus ? focus : frmSetup->btnCloseRF, Qt::Key_Escape);
         },
         false},
        {"Escape on the window", [] { QTest::keyClick(frmSetup, Qt::Key_Escape); }, false},
        // Panels and grid leave no bare pixel inside the window: a double
        // click reaches its surface only where no control lies.
        {"double click on the bare surface",
         [] {
             QTest::mouseDClick(frmSetup, Qt::LeftButton, {}, {-1, -1});
         },
         true},
    };
    int opening = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++opening;
        inSetupWindow(gridFilled(rx, opening), [&] {
            ASSERT_TRUE(frmSetup->pnlRF->childAt(300, 45) == nullptr);
            c.act();
            QApplication::processEvents();
            EXPECT_EQ(frmSetup->isVisible(), !c.closes);
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return rx.count("Setup:EXIT") == opening; }, 3000));
        ASSERT_TRUE(QTest::qWaitFor([] { return !frmMain->SetupModeShown(); }, 3000));
        connectInSetupMode(rx);
    }
}

// The file's two messages: opening names the file, saving gives its folder too,
// and the system's reason under it.
TEST_F(SetupWindowTest, FileErrorsNameTheFile) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    writeSettings(rx.path());
    // Something that is no file stands where the device file goes.
    const QString name = QStringLiteral("V-SERLNK-KQ24_2400-1001.Txt");
    ASSERT_TRUE(QDir(dir.path()).mkdir(name));
    start();
    connectInSetupMode(rx);
    QStringList boxes;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->windowTitle() + ": " + box->text();
            if (!box->informativeText().isEmpty()) boxes.last() += " / " + box->informativeText();
            PressOk(box);
        }
    });
    answer.start(5);
    // The radio report names the receiver before the window opens.
    inSetupWindow(gridFilled(rx), [] {});
    answer.stop();
    EXPECT_TRUE(boxes.contains("File Error: Can't Open ! ... " + name + " / Is a directory"))
        << boxes.join(" | ").toStdString();
    EXPECT_TRUE(
        boxes.contains("File Error: Can't Save ! ... " + dir.filePath(name) + " / it is a folder"))
        << boxes.join(" | ").toStdString();
}

// A comment pasted with line breaks keeps its row: the file holds it on one
// line, the breaks as blanks, and the rows after it keep theirs.
TEST_F(SetupWindowTest, ACommentWithLineBreaksStaysOnItsRow) {
    Receiver rx;
    ASSERT_TRUE(rx.ok());
    writeSettings(rx.path());
    start();
    connectInSetupMode(rx);
    inSetupWindow(gridFilled(rx), [&] {
        frmSetup->SetCell(4, 1, QStringLiteral("玄関\r\n[200]\rホール\n"));
        frmSetup->SetCell(4, 2, QStringLiteral("after"));
        frmSetup->SetCell(4, 5, QStringLiteral("last"));
    });
    EXPECT_EQ(cell(4, 1), "玄関 [200] ホール ");  // shown as kept
    const QByteArray file = FileBytes(deviceFile("V-SERLNK-KQ24_2400-1001.Txt"));
    EXPECT_EQ(file.count("\r\n"), 5);
    EXPECT_EQ(file.count('\r'), 5);
    EXPECT_EQ(file.count('\n'), 5);
    ASSERT_TRUE(QTest::qWaitFor([] { return !frmMain->SetupModeShown(); }, 3000));
    connectInSetupMode(rx);
    inSetupWindow(gridFilled(rx, 2), [&] {
        EXPECT_EQ(cell(4, 1), "玄関 [200] ホール ");
        EXPECT_EQ(cell(4, 2), "after");
        EXPECT_EQ(cell(4, 5), "last");
    });
}

TEST_F(SetupWindowTest, ServiceModeOpensBesideTheMainWindowWithTheRadioOptions) {
    Receiver rx;
    writeSettings(rx.path());
    start();
    connectInSetupMode(rx);
    frmMain->sBarDblClick();
    ASSERT_TRUE(ServiceMode);
    inSetupWindow(gridFilled(rx), [&] {
        EXPECT_FALSE(frmSetup->isModal());
        // The panel grows by the service row; its Close button moves down
        // with the panel's edge, to the service row or below it.
        EXPECT_TRUE(frmSetup->btnPID->isVisible());
        EXPECT_EQ(OutOfSight(frmSetup), QStringList());
        EXPECT_GE(frmSetup->btnCloseRF->y(), frmSetup->btnPID->y());
        expectStacked({frmSetup->pnlRF, frmSetup->sGrid});

        // A report changes the boxes without telling the receiver.
        const QByteArray report = "RF:KQ24 RFch:07 isAck:1 isChk:0 isDsp:1";
        RouteReply(report.constData(), int(report.size()));
        EXPECT_TRUE(frmSetup->ckRFack->isChecked());
        EXPECT_TRUE(frmSetup->ckRFdsp->isChecked());
        EXPECT_EQ(frmSetup->cmbRFch->currentText(), "07ch");
        EXPECT_TRUE(frmMain->memoRecv->text().endsWith(report));  // shown in service mode
        const QByteArrayList sent = LinesBeforeMarker(rx);
        EXPECT_EQ(sent.count("RFack:1") + sent.count("RFdsp:1"), 0);

        // The operator's click does.
        QTest::mouseClick(frmSetup->ckRFack, Qt::LeftButton);
        EXPECT_TRUE(rx.waitFor("RFack:0"));
        frmSetup->edtPID->setText("1234-0200");
        frmSetup->btnPID->click();
        EXPECT_TRUE(rx.waitFor("RFpid:1234-0200"));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return rx.snapshot().receiver.radio.pid == "1234-0200"; }, 3000));
    });
    EXPECT_TRUE(rx.waitFor("Setup:KCSET"));
    EXPECT_EQ(rx.count("Setup:EXIT"), 0);
}

TEST_F(SetupWindowTest, ReceiverResetClosesTheWindow) {
    Receiver rx;
    writeSettings(rx.path());
    start();
    connectInSetupMode(rx);
    inSetupWindow(gridFilled(rx), [&] {
        frmMain->cmbSend->setEditText("Reset");
        frmMain->btnSendClick();
        // The reset cycle closes the window (and its close steps run).
        EXPECT_TRUE(QTest::qWaitFor([] { return !frmSetup->isVisible(); }, 5000));
    });
    EXPECT_EQ(rx.count("Setup:EXIT"), 1);
    EXPECT_TRUE(QFile::exists(deviceFile("V-SERLNK-KQ24_2400-1001.Txt")));
    EXPECT_TRUE(rx.waitFor("Version:F"));  // the reset toggled service mode on
    EXPECT_TRUE(QTest::qWaitFor([] { return ComSettings.IsOpen; }, 5000));
}

TEST_F(SetupWindowTest, LineParametersOfAVersionReplyAreSavedWhileTheWindowIsOpen) {
    Receiver rx;
    writeSettings(rx.path());
    start();
    connectInSetupMode(rx);
    inSetupWindow(gridFilled(rx), [&] {
        const QByteArray reply = "V-SERLNK-KQ24 Ver.1.00 Bps:9600,P_ODD,S2,RTS_ON";
        RouteReply(reply.constData(), int(reply.size()));
    });
    EXPECT_EQ(ComSettings.BaudRate, 9600);  // not 115200
    EXPECT_EQ(ComSettings.Parity, "ODD");
    EXPECT_EQ(ComSettings.StopBits, 2);
    EXPECT_TRUE(FileBytes(dir.filePath("tool.ini")).contains("BaudRate=9600"));
}

TEST_F(SetupWindowTest, DeviceIdThatIsNoPlainIdFormsNoFile) {
    const struct {
        const char* name;
        std::string id;
    } cases[] = {
        {"path up", "../../x"},
        {"slash", "1234/5678"},
        {"dots", "1234-..78"},
        {"control bytes", std::string("1234-\x01\x7f\x1b", 8) + "8"},
        {"8-bit bytes", "\x83\x5c\x83\x5c-1234"},
        {"short", "1234-56"},
    };
    // The tool's folder two levels down, so that a name leading up from it
    // would still land where the test looks.
    const QString folder = dir.filePath("a/b");
    ASSERT_TRUE(QDir().mkpath(folder));
    ProgramFiles::setFolderForTests(folder, QStringLiteral("tool"));
    for (const auto& c : cases) {
        sim::Faults faults;
        faults.ownId = c.id;
        Receiver rx(sim::Model::KQ24, faults);
        writeSettings(rx.path());
        start();
        connectInSetupMode(rx);
        const QStringList before = filesUnder(dir.path());
        const auto [box, live] = watchForMessageBox();
        inSetupWindow(gridFilled(rx), [&] {
            EXPECT_TRUE(frmSetup->lblMyDevID->text().startsWith(" V-SERLNK-KQ24 DevID: "))
                << c.name;
            frmSetup->SetCell(4, 1, "a comment to save");
        });
        EXPECT_TRUE(rx.waitFor("Setup:EXIT")) << c.name;
        EXPECT_EQ(filesUnder(dir.path()), before) << c.name;
        *live = false;
        EXPECT_FALSE(box->seen) << c.name;  // no "File Error" either
        DestroyForms();
        ResetLinkForTests();
    }
}

// ---- IR -------------------------------------------------------------------------------------

TEST_F(SetupWindowTest, InfraredWindowFollowsTheReceiversCode) {
    Receiver rx(sim::Model::IR);
    writeSettings(rx.path());
    start(ApplicationTitleFor("IR"));
    ASSERT_TRUE(waitConnected());
    inSetupWindow(
        [&] { return rx.count("Setup:IRSET") == 1; },
        [&] {
            EXPECT_EQ(rx.count("RFdid:?"), 0);
            const QByteArrayList lines = rx.lines();
            EXPECT_EQ(lines.mid(lines.size() - 2), (QByteArrayList{"Version:F", "Setup:IRSET"}));
            EXPECT_TRUE(frmSetup->pnlIR->isVisible());
            EXPECT_FALSE(frmSetup->pnlRF->isVisible());
            EXPECT_FALSE(frmSetup->sGrid->isVisible());
            expectStacked({frmSetup->pnlIR});
            EXPECT_EQ(OutOfSight(frmSetup), QStringList());
            EXPECT_EQ(frmSetup->lblIR->text(), "V-SERLNK-IR CUSTOM:8341");
            EXPECT_FALSE(frmSetup->tswIR->isChecked());
            EXPECT_EQ(frmSetup->tswIR->stateCaption(), "VQM-STD");
            EXPECT_FALSE(frmSetup->edtID->isVisible());

            // The operator switches to the ID code and sets one.
            QTest::mouseClick(frmSetup->tswIR, Qt::LeftButton);
            EXPECT_EQ(frmSetup->tswIR->stateCaption(), "VQM-ID");
            EXPECT_EQ(frmSetup->lblMK->text(), "MK:LLHH - ID:LLHH");
            EXPECT_TRUE(frmSetup->edtID->isVisible());
            frmSetup->edtMK->setText("12ab");
            frmSetup->edtID->setText("CD34");
            QTest::mouseClick(frmSetup->btnIRSet, Qt::LeftButton);
            ASSERT_TRUE(rx.waitFor("MKID:12ab-CD34"));
            // The receiver's answer is a report like any other.
            ASSERT_TRUE(QTest::qWaitFor(
                [] { return frmSetup->lblIR->text() == "V-SERLNK-IR VQM-ID:12AB-CD34"; }, 3000));
            EXPECT_EQ(frmSetup->edtMK->text(), "12AB");
            EXPECT_EQ(frmSetup->edtID->text(), "CD34");
        });
    ASSERT_TRUE(rx.waitFor("Setup:EXIT"));
    EXPECT_TRUE(QDir(dir.path()).entryList({"V-SERLNK-*"}).isEmpty());
    // The receiver's answer to "Setup:EXIT" ends setup mode (and service mode).
    ASSERT_TRUE(QTest::qWaitFor([] { return !frmMain->SetupModeShown(); }, 3000));

    // The next opening shows the ID code the receiver reported last. The
    // custom code goes out as typed, without the ID.
    inSetupWindow([&] { return rx.count("Setup:IRSET") == 2; },
                  [&] {
                      EXPECT_TRUE(frmSetup->tswIR->isChecked());
                      EXPECT_TRUE(frmSetup->edtID->isVisible());
                      QTest::mouseClick(frmSetup->tswIR, Qt::LeftButton);
                      EXPECT_EQ(frmSetup->lblMK->text(), "CUSTOM:LLHH");
                      frmSetup->edtMK->setText("5");
                      QTest::mouseClick(frmSetup->btnIRSet, Qt::LeftButton);
                      ASSERT_TRUE(rx.waitFor("CUSTOM:5"));
                  });
    EXPECT_EQ(rx.count("Version:F"), 2);
    // Never "Setup:KCSET" on an IR build.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rx.count("Setup:EXIT") == 2; }, 3000));
}

// ---- Enter and the focus -----------------------------------------------------------------

// The window opens with the focus on Close, and Enter closes it wherever
// the focus is: on the IR build it does not send the code in the edits, on
// a radio build it does not start pairing.
TEST_F(SetupWindowTest, EnterClosesTheWindowAndSendsNothingButTheClosing) {
    struct Case {
        const char* model;
        sim::Model sim;
        QPushButton* TfrmSetup::*close;
        QWidget* (*elsewhere)();  // where the operator may have put the focus
    } const cases[] = {
        {"IR", sim::Model::IR, &TfrmSetup::btnCloseIR,
         []() -> QWidget* { return frmSetup->edtMK; }},
        {"KQ24", sim::Model::KQ24, &TfrmSetup::btnCloseRF,
         []() -> QWidget* { return frmSetup->cmbRFch; }},
    };
    for (const Case& c : cases) {
        for (const bool moved : {false, true}) {
            SCOPED_TRACE(std::string(c.model) + (moved ? ", focus moved" : ", as opened"));
            DestroyForms();
            ResetLinkForTests();
            Receiver rx(c.sim);
            writeSettings(rx.path());
            start(ApplicationTitleFor(c.model));
            if (c.sim == sim::Model::IR) {
                ASSERT_TRUE(waitConnected());
            } else {
                connectInSetupMode(rx);
            }
            const QByteArray opened = c.sim == sim::Model::IR ? "Setup:IRSET" : "Dev:?";
            inSetupWindow([&] { return rx.count(opened) == 1; },
                          [&] {
                              EXPECT_EQ(frmSetup->focusWidget(), frmSetup->*c.close);
                              QWidget* target = frmSetup->*c.close;
                              if (moved) {
                                  target = c.elsewhere();
                                  target->setFocus();
                              }
                              QTest::keyClick(target, Qt::Key_Return);
                              EXPECT_FALSE(frmSetup->isVisible());
                          });
            ASSERT_TRUE(rx.waitFor("Setup:EXIT"));
            const QByteArrayList lines = rx.lines();
            const QByteArrayList after = lines.mid(lines.indexOf(opened) + 1);
            EXPECT_EQ(after, QByteArrayList{"Setup:EXIT"}) << after.join(' ').constData();
        }
    }
}

// ---- ENOC -------------------------------------------------------------------------------------

TEST_F(SetupWindowTest, EnOceanWindowIsTheGridAloneAndItsFileIsWrittenOnClose) {
    Receiver rx(sim::Model::ENOC);
    writeSettings(rx.path());
    start(ApplicationTitleFor("ENOC"));
    connectInSetupMode(rx);
    const int before = rx.lines().size();
    inSetupWindow([] { return true; },
                  [&] {
                      EXPECT_TRUE(frmSetup->sGrid->isVisible());
                      EXPECT_FALSE(frmSetup->pnlRF->isVisible());
                      EXPECT_FALSE(frmSetup->pnlIR->isVisible());
                      expectStacked({frmSetup->sGrid});
                      // nothing sent on opening
                      EXPECT_EQ(LinesBeforeMarker(rx).size(), before);
                  });
    ASSERT_TRUE(rx.waitFor("Setup:EXIT"));
    const QString file = deviceFile("V-SERLNK-EnOcean_XXXX-XXXX.Txt");
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(FileBytes(file), "");
}

}  // namespace
