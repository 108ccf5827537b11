// The windows in the reader's language: English texts where the desktop asks
// for English first, the windows' own texts under a Japanese or C locale,
// and in every language the same bytes to the receiver and in the files.
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTableWidget>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <functional>
#include <map>

#include "core/link/Settings.h"
#include "support/Layout.h"
#include "support/Modal.h"
#include "support/SimReceiver.h"
#include "support/WindowFixture.h"
#include "windows/D_Com.h"
#include "windows/D_Download.h"
#include "windows/D_Msg.h"
#include "windows/D_PopupMenu.h"
#include "windows/D_Setup.h"
#include "windows/ToolApplication.h"

namespace {

// 無し as the settings file keeps it (code page 932).
const QByteArray kNoneKept = "\x96\xb3\x82\xb5";

struct Language {
    const char* lang;  // LANG as the desktop sets it
    bool english;      // the English texts are expected
};
// Named in test listings by its name, not its bytes.
void PrintTo(const Language& c, std::ostream* os) {
    *os << c.lang;
}

// The languages the desktop asks for under `lang`, most wanted first, as
// QLocale::system() gives them for that locale.
QStringList uiLanguagesFor(const char* lang) {
    return QLocale(QString::fromLatin1(lang).section(QLatin1Char('.'), 0, 0)).uiLanguages();
}

// A text a person reads in the windows: the windows' own, and in English.
struct Shown {
    const char* what;
    std::function<QString()> text;
    QString own;
    QString english;
};

QString heading(QTableWidget* grid, int column) {
    return grid->horizontalHeaderItem(column)->text();
}

const std::vector<Shown>& controls() {
    static const std::vector<Shown> table = {
        {"main: write button", [] { return frmMain->btnKCWrite->text(); }, "登録", "Write"},
        {"main: read button", [] { return frmMain->btnKCRead->text(); }, "読込", "Read"},
        {"main: line button", [] { return frmMain->btnBps->text(); }, "通信設定", "Port Settings"},
        {"main: connection", [] { return frmMain->btnConnect->text(); }, "接続中", "Connected"},
        {"main: file menu", [] { return frmMain->mmFile->title(); }, "ファイル (&File)", "&File"},
        {"main: open", [] { return frmMain->mmOpen->text(); }, "開く (&Open)", "&Open..."},
        {"main: setup mode", [] { return frmMain->mmSetupMode->text(); },
         "設定モード (Setup &Mode)", "Setup &Mode"},
        {"main: port settings", [] { return frmMain->mmComPort->text(); }, "通信設定 (&ComPort)",
         "&Port Settings..."},
        {"main: quit", [] { return frmMain->mmQuit->text(); }, "終了 (&Quit)", "&Quit"},
        {"main: key heading", [] { return heading(frmMain->sGrid, 0); }, "KeyNo.", "KeyNo."},
        {"setup: caption", [] { return frmSetup->windowTitle(); }, "Remocon Setup", "Remote Setup"},
        {"setup: condition heading", [] { return heading(frmSetup->sGrid, 1); }, "Condition",
         "Condition"},
        {"download: caption", [] { return frmDownload->windowTitle(); }, "Firmwaer Update",
         "Firmware Update"},
        {"download: no header", [] { return frmDownload->cmbHead->itemText(0); }, "無し", "None"},
        {"download: no delimiter", [] { return frmDownload->cmbSendDlmt->itemText(0); }, "無し",
         "None"},
        {"settings: caption", [] { return frmCom->windowTitle(); }, "通信パラメータの設定",
         "Port Settings"},
        {"settings: no header", [] { return frmCom->cmbSendHead->itemText(0); }, "無し", "None"},
        {"settings: ok", [] { return frmCom->btnOk->text(); }, "設定", "OK"},
        {"popup: all keys", [] { return frmPopupMenu->btnDmtAllKey->text(); }, "All Key",
         "All Keys"},
        {"popup: no delimiter", [] { return frmPopupMenu->rbNone->text(); }, "None", "None"},
    };
    return table;
}

// The controls of `form` whose text does not fit them, each as
// "name: text (needs N, has M)", with `form` laid out at its own size. A
// control placed by hand must hold its text itself; a layout fits its
// controls unless the window is smaller than they need together.
QStringList clippedIn(QWidget* form) {
    QList<QWidget*> all = form->findChildren<QWidget*>();
    all.prepend(form);
    for (QWidget* w : std::as_const(all))
        if (w->layout()) {
            w->layout()->invalidate();
            w->layout()->activate();
        }
    QStringList out;
    const auto report = [&](QWidget* w, const QString& text, int needs, int has) {
        if (needs > has)
            out << QStringLiteral("%1: %2 (needs %3, has %4)")
                       .arg(w->objectName(), text, QString::number(needs), QString::number(has));
    };
    const auto shownButton = [](QAbstractButton* b) {
        QStyleOptionButton o;
        o.initFrom(b);
        o.text = b->text();
        return o;
    };
    for (QWidget* w : std::as_const(all)) {
        // (A combo box's list is a window of its own.)
        if (!w->isVisibleTo(form) || w->window() != form) continue;
        const bool placedByHand = w != form && w->parentWidget() && !w->parentWidget()->layout();
        if (w->layout() && (w == form || placedByHand))
            report(w, QStringLiteral("(all)"), w->layout()->totalMinimumSize().width(), w->width());
        if (auto* grid = qobject_cast<QTableWidget*>(w)) {
            // The cells the window fills itself (key numbers, delimiters,
            // repeat marks, a remote's slot, state, id and channel) show
            // whole; the operator's own texts (codes, comments) may be
            // longer than any column.
            const int margin =
                grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1;
            const QFontMetrics cells(grid->font());
            for (int c = 0; c < grid->columnCount(); ++c) {
                const QString name = heading(grid, c);
                if (name == QLatin1String("Tx Code") || name == QLatin1String("Comments")) continue;
                int widest = 0;
                QString text;
                for (int r = 0; r < grid->rowCount(); ++r) {
                    const QTableWidgetItem* item = grid->item(r, c);
                    if (!item || cells.horizontalAdvance(item->text()) <= widest) continue;
                    widest = cells.horizontalAdvance(item->text());
                    text = item->text();
                }
                if (!text.isEmpty())
                    report(grid, name + QStringLiteral(" '") + text + QLatin1Char('\''),
                           widest + 2 * margin, grid->columnWidth(c) - 1);
            }
        }
        if (auto* h = qobject_cast<QHeaderView*>(w); h && h->orientation() == Qt::Horizontal) {
            auto* grid = qobject_cast<QTableWidget*>(h->parentWidget());
            if (!grid) continue;
            // A heading turns bold while its column is selected: all at once
            // where a row is selected as a whole.
            QFont f = h->font();
            f.setBold(h->highlightSections() &&
                      grid->selectionBehavior() == QAbstractItemView::SelectRows);
            const QFontMetrics shown(f);
            for (int c = 0; c < grid->columnCount(); ++c)
                report(grid, heading(grid, c), shown.horizontalAdvance(heading(grid, c)) + 2,
                       h->sectionSize(c));
        }
        const QFontMetrics fm = w->fontMetrics();
        QStyle* style = w->style();
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty()) {
            const QString text = QString(b->text()).remove(QLatin1Char('&'));
            const QStyleOptionButton o = shownButton(b);
            const QStyle::SubElement contents =
                qobject_cast<QCheckBox*>(w)      ? QStyle::SE_CheckBoxContents
                : qobject_cast<QRadioButton*>(w) ? QStyle::SE_RadioButtonContents
                                                 : QStyle::SE_PushButtonContents;
            report(w, text, fm.horizontalAdvance(text),
                   style->subElementRect(contents, &o, w).width());
        } else if (auto* l = qobject_cast<QLabel*>(w);
                   l && !l->text().isEmpty() && !l->wordWrap()) {
            int widest = 0;
            for (const QString& line : l->text().split(QLatin1Char('\n')))
                widest = std::max(widest, fm.horizontalAdvance(line));
            report(w, l->text(), widest, l->contentsRect().width());
        } else if (auto* g = qobject_cast<QGroupBox*>(w); g && !g->title().isEmpty()) {
            QStyleOptionGroupBox o;
            o.initFrom(g);
            o.text = g->title();
            o.lineWidth = 1;
            o.textAlignment = g->alignment();
            o.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            const QRect label =
                style->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, g);
            report(w, g->title(), label.left() + fm.horizontalAdvance(g->title()), g->width());
        }
    }
    return out;
}

// What one write of a table and one confirmed settings dialog left: the
// lines the receiver heard, and the settings file (its port named PORT).
struct Traces {
    QByteArrayList heard;
    QByteArray settings;
};

class LanguageTest : public WindowFixture {
  protected:
    void TearDown() override {
        WindowFixture::TearDown();
        ToolApplication::installTranslator({});
    }
    // Connected to the substitute, in setup mode.
    void connect(Receiver& rx) {
        ASSERT_TRUE(rx.ok());
        writeSettings(rx.path());
        ComSettings.RecvDlmt = kNoneKept;
        SaveSettings();
        usePorts({rx.path()});
        start();
        ASSERT_TRUE(waitConnected());
        frmMain->mmSetupMode->trigger();
        ASSERT_TRUE(QTest::qWaitFor([] { return frmMain->SetupModeShown(); }, 3000));
    }
    // Writes a small table, confirming; returns the result notice.
    static std::shared_ptr<ModalSeen> writeTable() {
        for (int row = 1; row <= 5; ++row) {
            frmMain->SetCell(1, row, QString::asprintf("K%02d", row));
            frmMain->SetCell(2, row, row % 2 ? "CRLF" : "NONE");
            frmMain->SetCell(3, row, row % 2 ? " - " : "Rep");
        }
        AnswerNextModal([](QWidget*) { frmMsg->btnStart->click(); });
        auto notice =
            AnswerNextModalWhen([] { return frmMsg->Tag == TfrmMsg::Notice; }, PressCancel);
        frmMain->btnKCWrite->click();
        return notice;
    }
    // Confirms the settings dialog as it shows the settings; returns what
    // its header box showed.
    static QString confirmSettings(Receiver& rx) {
        const int asked = rx.count("Ver");
        QString header;
        AnswerNextModalWhen([&] { return rx.count("Ver") > asked && !ComSettings.IsOpen; },
                            [&](QWidget*) {
                                header = frmCom->cmbSendHead->currentText();
                                frmCom->btnOk->click();
                            });
        frmMain->mmComPort->trigger();
        return header;
    }
    static Traces traces(const Receiver& rx) {
        QFile f(SettingsFilePath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return {rx.lines(), f.readAll().replace(rx.path().toLocal8Bit(), "PORT")};
    }
};

class LanguageTexts : public LanguageTest, public ::testing::WithParamInterface<Language> {};

TEST_P(LanguageTexts, WindowsShowTheirTextsInTheLanguageAskedFor) {
    const Language& l = GetParam();
    EXPECT_EQ(ToolApplication::installTranslator(uiLanguagesFor(l.lang)), l.english);
    Receiver rx;
    connect(rx);
    for (const Shown& s : controls()) EXPECT_EQ(s.text(), l.english ? s.english : s.own) << s.what;

    const auto notice = writeTable();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->seen; }, 10000));
    EXPECT_EQ(notice->title, l.english ? QStringLiteral("Notice") : QStringLiteral("確認"));
    EXPECT_EQ(notice->text,
              l.english ? QStringLiteral("Write complete!") : QStringLiteral("登録完了！"));

    // 無し shows in the reader's language and is kept as the settings' word.
    EXPECT_EQ(confirmSettings(rx), l.english ? QStringLiteral("None") : QStringLiteral("無し"));
    EXPECT_EQ(ComSettings.SendHead, kNoneKept);
    EXPECT_EQ(ComSettings.RecvDlmt, kNoneKept);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LanguageTexts,
    ::testing::Values(Language{"en_US.UTF-8", true}, Language{"ja_JP.UTF-8", false},
                      Language{"C.UTF-8", false}),
    [](const auto& info) {
        return QString::fromLatin1(info.param.lang).section(QLatin1Char('.'), 0, 0).toStdString();
    });

// A desktop: its language, and the font it gives the windows (none named:
// the one fontconfig picks here). A Japanese desktop has the font of one of
// the packages the tool accepts, or none with Japanese glyphs at all.
struct Desktop {
    const char* lang;
    const char* font;
    const char* name;
};
void PrintTo(const Desktop& d, std::ostream* os) {
    *os << d.name;
}

class DesktopLayout : public LanguageTest, public ::testing::WithParamInterface<Desktop> {
  protected:
    void SetUp() override {
        LanguageTest::SetUp();
        saved = QApplication::font();
        if (const char* family = GetParam().font) {
            // What the package's dependency installs; scripts/deps.sh has both.
            ASSERT_TRUE(QFontDatabase::hasFamily(QLatin1String(family)))
                << family << " is not installed (fonts-noto-cjk, fonts-ipafont-gothic)";
            QFont f = saved;
            f.setFamilies({QLatin1String(family)});
            QApplication::setFont(f);
        }
        ToolApplication::installTranslator(uiLanguagesFor(GetParam().lang));
    }
    void TearDown() override {
        LanguageTest::TearDown();
        QApplication::setFont(saved);
    }
    QFont saved;
};

// Every text fits its control at the windows' fixed sizes, the image's
// summary at its longest among them, the grids' own cells at their widest.
TEST_P(DesktopLayout, EveryTextFitsItsControl) {
    usePorts({});
    start();
    ASSERT_TRUE(QTest::qWaitFor([] { return ProbeDone; }, 5000));
    frmMain->mmSetupMode->setChecked(true);
    frmMain->btnKCWrite->show();
    frmMain->btnKCRead->show();
    frmMain->btnBps->show();
    frmDownload->sBarPanel[3]->setText(QStringLiteral("LastAdrs[0xFFFF:FFFF] ErasePage:999"));
    for (int row = 1; row <= 70; ++row) {
        frmMain->SetCell(2, row, row % 2 ? QStringLiteral("CRLF") : QStringLiteral("NONE"));
        frmMain->SetCell(3, row, row % 2 ? QStringLiteral(" - ") : QStringLiteral("Rep"));
    }
    for (int row = 1; row <= 128; ++row) {
        frmSetup->SetCell(1, row, row % 2 ? QStringLiteral("〇") : QStringLiteral("休止"));
        frmSetup->SetCell(2, row, QStringLiteral("FFFF-FFFF"));
        frmSetup->SetCell(3, row, QStringLiteral("15"));
    }
    const auto whole = [](QWidget* form) {
        SCOPED_TRACE(form->objectName().toStdString());
        EXPECT_EQ(clippedIn(form), QStringList());
        // Every control whole and apart from the others.
        EXPECT_EQ(CutOff(form), QStringList());
        EXPECT_EQ(Overlaps(form), QStringList());
    };
    for (QWidget* form :
         std::initializer_list<QWidget*>{frmMain, frmSetup, frmDownload, frmCom, frmMsg})
        whole(form);
    // The option panel shows one group at a time, laid out for it.
    for (int group = TfrmPopupMenu::Delimiter; group <= TfrmPopupMenu::DevId; ++group) {
        SCOPED_TRACE("option panel group " + std::to_string(group));
        frmPopupMenu->Tag = group;
        frmPopupMenu->show();
        whole(frmPopupMenu);
        frmPopupMenu->hide();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, DesktopLayout,
    ::testing::Values(Desktop{"en_US.UTF-8", nullptr, "en_US"}, Desktop{"C.UTF-8", nullptr, "C"},
                      Desktop{"ja_JP.UTF-8", nullptr, "ja_JP"},
                      Desktop{"ja_JP.UTF-8", "IPAGothic", "ja_JP_IPAGothic"},
                      Desktop{"ja_JP.UTF-8", "Noto Sans CJK JP", "ja_JP_NotoSansCJK"},
                      Desktop{"ja_JP.UTF-8", "DejaVu Sans", "ja_JP_NoCjkFont"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every message of the message dialog fits its panel in the mode it is shown in.
TEST_P(LanguageTexts, EveryMessageFitsItsDialog) {
    ToolApplication::installTranslator(uiLanguagesFor(GetParam().lang));
    start(ApplicationTitleFor(QStringLiteral("KQ24")), false);
    const struct {
        TfrmMsg::MessageMode mode;
        const char* context;
        const char* text;
    } messages[] = {
        {TfrmMsg::StartCancel, "TfrmMain", "Tx Code を登録します。"},
        {TfrmMsg::StartCancel, "TfrmMain", "Tx Code を読込みます。"},
        {TfrmMsg::StartCancel, "TfrmDownload", "Click the Start button to start Downloading."},
        {TfrmMsg::Notice, "TfrmMain", "登録完了！"},
        {TfrmMsg::Notice, "TfrmMain", "登録失敗！"},
        {TfrmMsg::Notice, "TfrmMain", "読込完了！"},
        {TfrmMsg::Notice, "TfrmMain", "読込失敗！"},
        {TfrmMsg::Waiting, "TfrmSetup",
         "リモコンの設定(Pairing)をします。\n任意のキーを押して下さい。"},
        {TfrmMsg::Waiting, "TfrmSetup",
         "リモコンの無線チャンネルを変更します。\n任意のキーを押して下さい。"},
        {TfrmMsg::OkCancel, "TfrmSetup", "Rno:%1 DevID:%2 を休止にします。"},
        {TfrmMsg::OkCancel, "TfrmSetup", "Rno:%1 DevID:%2 を再開します。"},
        {TfrmMsg::OkCancel, "TfrmSetup", "Rno:%1 DevID:%2 を削除します。"},
    };
    // A result and what it leaves, on two lines (a pulled cable, a boot
    // loader that never came).
    const struct {
        TfrmMsg::MessageMode mode;
        const char* context;
        const char* first;
        const char* second;
    } twoLines[] = {
        {TfrmMsg::Notice, "TfrmMain", "登録失敗！",
         "ポートが無くなりました（ケーブルが抜かれた？）。キー %1 "
         "の書込み中でした。受信機のテーブル"
         "は途中まで書き込まれ、受信機は設定モードのままです。"},
        {TfrmMsg::Notice, "TfrmMain", "読込失敗！",
         "ポートが無くなりました（ケーブルが抜かれた？）。キー %1 "
         "の読込み中でした。表は元のままです。"
         "受信機は設定モードのままです。"},
        {TfrmMsg::Notice, "TfrmDownload", "Failure",
         "Reset から %1 "
         "秒、ブートローダーの応答がありません。受信機はブートローダーにいるかもしれませ"
         "ん（ファームウェアは消えているかもしれません）。Download でやり直して下さい。"},
        {TfrmMsg::Notice, "TfrmDownload", "Failure",
         "ブートローダーが %1 "
         "秒以内にイメージを求めませんでした。受信機はブートローダーにいます（ファ"
         "ームウェアは消えているかもしれません）。Download でやり直して下さい。"},
    };
    std::vector<std::pair<TfrmMsg::MessageMode, QString>> shown;
    for (const auto& m : messages) {
        QString text = QCoreApplication::translate(m.context, m.text);
        if (text.contains(QLatin1String("%1")))
            text = text.arg(QStringLiteral("16"), QStringLiteral("8888-8888"));
        shown.emplace_back(m.mode, text);
    }
    for (const auto& m : twoLines)
        shown.emplace_back(
            m.mode, QCoreApplication::translate(m.context, m.first) + QLatin1Char('\n') +
                        QCoreApplication::translate(m.context, m.second).arg(QStringLiteral("70")));
    for (const auto& [mode, text] : shown) {
        const TfrmMsg::MessageMode m{mode};
        frmMsg->Tag = m;
        frmMsg->lblMsg->setText(text);
        frmMsg->show();  // lays the panel out for the mode
        QCoreApplication::processEvents();
        QLabel* l = frmMsg->lblMsg;
        EXPECT_LE(l->heightForWidth(l->width()), l->height()) << text.toStdString();
        // No piece between two places where a line may break is wider than
        // the label (Japanese may break between most characters, English
        // at blanks).
        int widest = 0;
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
        for (qsizetype from = 0, to; (to = breaks.toNextBoundary()) >= 0; from = to)
            widest = std::max(
                widest, l->fontMetrics().horizontalAdvance(text.mid(from, to - from).trimmed()));
        EXPECT_LE(widest, l->contentsRect().width()) << text.toStdString();
        EXPECT_EQ(clippedIn(frmMsg), QStringList()) << text.toStdString();
        frmMsg->hide();
    }
}

TEST(LanguageChoice, OnlyTheFirstLanguageAskedForCounts) {
    EXPECT_TRUE(ToolApplication::installTranslator({"en-GB", "ja-JP"}));
    EXPECT_FALSE(ToolApplication::installTranslator({"ja-JP", "en-US"}));
    EXPECT_FALSE(ToolApplication::installTranslator({"de-DE", "en-US"}));
    EXPECT_FALSE(ToolApplication::installTranslator({}));
    // Taking the English texts back leaves the windows' own.
    EXPECT_EQ(QCoreApplication::translate("TfrmMain", "登録"), QStringLiteral("登録"));
}

// The receiver and the settings file get the same bytes whatever the windows show.
TEST_F(LanguageTest, ReceiverAndFilesGetTheSameBytesInEveryLanguage) {
    std::map<std::string, Traces> seen;
    for (const char* lang : {"ja_JP.UTF-8", "en_US.UTF-8", "C.UTF-8"}) {
        ToolApplication::installTranslator(uiLanguagesFor(lang));
        {
            Receiver rx;
            connect(rx);
            const auto notice = writeTable();
            ASSERT_TRUE(QTest::qWaitFor([&] { return notice->seen; }, 10000)) << lang;
            confirmSettings(rx);
            ASSERT_TRUE(rx.waitFor("Setup:EXIT")) << lang;
            seen[lang] = traces(rx);
        }
        DestroyForms();
        ResetLinkForTests();
        ResetSettingsForTests();
    }
    const Traces& own = seen["ja_JP.UTF-8"];
    EXPECT_TRUE(std::any_of(own.heard.begin(), own.heard.end(), [](const QByteArray& line) {
        return line.startsWith("KC:02,\"K02\"");
    })) << own.heard.join(' ').toStdString();
    EXPECT_TRUE(own.settings.contains(kNoneKept)) << own.settings.toStdString();
    for (const char* lang : {"en_US.UTF-8", "C.UTF-8"}) {
        EXPECT_EQ(seen[lang].heard, own.heard) << lang;
        EXPECT_EQ(seen[lang].settings, own.settings) << lang;
    }
}

}  // namespace
