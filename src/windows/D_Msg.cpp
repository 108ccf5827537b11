#include "windows/D_Msg.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>

#include "core/commands/Commands.h"
#include "core/link/Link.h"
#include "windows/Forms.h"
#include "windows/ShowModal.h"

namespace {

const QColor kMessageBlue(0x00, 0x00, 0xff);

constexpr QPoint kPanelOrigin(2, 2);
constexpr QSize kButtonSize(100, 25);

// The panel as first laid out (the download start), and the distances of
// its controls from the panel's edges, which they keep as the mode resizes
// the panel: the text to all four edges, "Start" to the left and bottom,
// the second button to the right and bottom.
constexpr QSize kDesignPanel(320, 64);
constexpr int kSide = 8;
constexpr int kTextTop = 6;
constexpr int kTextBottom = 32;
constexpr int kButtonBottom = 4;
// A message longer than its mode's panel holds grows the panel, up to this
// width for its text, then downwards.
constexpr int kWidestText = 460;

struct ModeLook {
    QSize panel;
    bool startShown;
    const char* startCaption;  // nullptr: unchanged
    const char* cancelCaption;
    bool focusStart;
};

// Indexed by TfrmMsg::MessageMode.
const ModeLook kModes[] = {
    {{320, 64},
     true,
     QT_TRANSLATE_NOOP("TfrmMsg", "Start"),
     QT_TRANSLATE_NOOP("TfrmMsg", "Cancel"),
     true},                                                                     // StartCancel
    {{150, 64}, false, nullptr, QT_TRANSLATE_NOOP("TfrmMsg", "OK"), false},     // Notice
    {{300, 80}, false, nullptr, QT_TRANSLATE_NOOP("TfrmMsg", "Close"), false},  // Waiting
    {{300, 64},
     true,
     QT_TRANSLATE_NOOP("TfrmMsg", "OK"),
     QT_TRANSLATE_NOOP("TfrmMsg", "Cancel"),
     true},  // OkCancel
};

}  // namespace

TfrmMsg::TfrmMsg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmMsg"));
    buildControls();
    FormCreate();
}

void TfrmMsg::buildControls() {
    // Tahoma where it is installed, the desktop's own sans otherwise; the
    // small fixed sizes below are made for a 9-point face.
    QFont f = font();
    f.setFamilies({QStringLiteral("Tahoma"), font().family()});
    f.setPointSize(9);
    setFont(f);

    pnlBase = new QFrame(this);
    pnlBase->setObjectName(QStringLiteral("pnlBase"));
    pnlBase->setFrameStyle(QFrame::NoFrame);
    pnlBase->resize(kDesignPanel);
    pnlBase->installEventFilter(this);

    lblMsg = new QLabel(tr("Click the Start button to start Downloading."), pnlBase);
    lblMsg->setObjectName(QStringLiteral("lblMsg"));
    lblMsg->setTextFormat(Qt::PlainText);
    lblMsg->setWordWrap(true);
    lblMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont bold = lblMsg->font();
    bold.setBold(true);
    lblMsg->setFont(bold);
    QPalette blue = lblMsg->palette();
    blue.setColor(QPalette::WindowText, kMessageBlue);
    lblMsg->setPalette(blue);

    btnStart = new QPushButton(tr("Start"), pnlBase);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnStart->setFixedSize(kButtonSize);
    btnCancel = new QPushButton(tr("Cancel"), pnlBase);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setFixedSize(kButtonSize);

    connect(btnStart, &QPushButton::clicked, this, &TfrmMsg::btnStartClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmMsg::btnCancelClick);
    anchorControls();
}

void TfrmMsg::FormCreate() {
    pnlBase->move(kPanelOrigin);
    fitClientToPanel();
}

void TfrmMsg::fitClientToPanel() {
    setFixedSize(pnlBase->size() + QSize(1, 1));
}

QSize TfrmMsg::fittingPanel(QSize panel) const {
    // The mode's own messages fit its panel as it is; a longer one (a
    // failure that says where the receiver was left) is shown whole.
    int textWidth = panel.width() - 2 * kSide;
    int widest = 0;
    for (const QString& line : lblMsg->text().split(QLatin1Char('\n')))
        widest = std::max(widest, lblMsg->fontMetrics().horizontalAdvance(line));
    if (widest > textWidth) textWidth = std::min(widest, kWidestText);
    const int textHeight = lblMsg->heightForWidth(textWidth);
    return {textWidth + 2 * kSide, std::max(panel.height(), textHeight + kTextTop + kTextBottom)};
}

void TfrmMsg::anchorControls() {
    const int w = pnlBase->width();
    const int h = pnlBase->height();
    lblMsg->setGeometry(kSide, kTextTop, w - 2 * kSide, h - kTextTop - kTextBottom);
    const int buttonTop = h - kButtonBottom - kButtonSize.height();
    btnStart->move(kSide, buttonTop);
    btnCancel->move(w - kSide - kButtonSize.width(), buttonTop);
}

bool TfrmMsg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pnlBase && event->type() == QEvent::Resize) anchorControls();
    return QDialog::eventFilter(watched, event);
}

void TfrmMsg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TfrmMsg::FormShow() {
    if (Tag >= StartCancel && Tag <= OkCancel) {
        const ModeLook& look = kModes[Tag];
        pnlBase->resize(fittingPanel(look.panel));
        btnStart->setVisible(look.startShown);
        if (look.startCaption) btnStart->setText(tr(look.startCaption));
        btnCancel->setText(tr(look.cancelCaption));
        // Return presses the button the mode leads to (Start, or the only
        // one there is), whichever had the focus in the mode before.
        QPushButton* leads = look.focusStart ? btnStart : btnCancel;
        btnStart->setDefault(leads == btnStart);
        btnCancel->setDefault(leads == btnCancel);
        leads->setFocus();
    }
    fitClientToPanel();

    if (QWidget* main = MainWindow()) {
        const int left = main->x() + (main->frameGeometry().width() - frameGeometry().width()) / 2;
        move(left, y());
    }
}

void TfrmMsg::done(int result) {
    setResult(result);
    hide();  // ends exec()
    if (result == Accepted)
        emit accepted();
    else if (result == Rejected)
        emit rejected();
    emit finished(result);
}

void TfrmMsg::btnCancelClick() {
    reject();
}

int TfrmMsg::ask(const QString& caption, const QString& text, MessageMode mode,
                 std::function<void()> onStart) {
    setWindowTitle(caption);
    lblMsg->setText(text);
    Tag = mode;
    onStart_ = std::move(onStart);
    const int result = ShowModal(this);
    onStart_ = nullptr;
    return result;
}

void TfrmMsg::btnStartClick() {
    switch (Tag) {
        case StartCancel:
            // The asker's own Start (it may keep the dialog open), or the
            // go-ahead.
            if (onStart_)
                onStart_();
            else
                accept();
            return;
        case OkCancel:
            // Confirms an action on the setup window's devices; without that
            // window there is nothing to confirm.
            if (SetupWindowOpen()) accept();
            return;
        default:
            // Notice and Waiting have no "Start" button.
            return;
    }
}
