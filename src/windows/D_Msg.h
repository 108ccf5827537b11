#pragma once
// The message dialog: the one small modal dialog every window uses to ask
// for a go-ahead, to show a result, or to keep the operator waiting, through
// ask(): the caption, the text and the mode, shown modally; the result is
// Accepted when "Start"/"OK" closed it, Rejected for every other way out.
#include <QDialog>
#include <functional>

class QFrame;
class QLabel;
class QPushButton;

class TfrmMsg : public QDialog {
    Q_OBJECT
    Q_PROPERTY(int Tag MEMBER Tag)

  public:
    // Ends the dialog by hiding it. Qt's own closes its window, which every
    // later message would then have to make anew (a native window on X11).
    void done(int result) override;

    // The values of Tag (the message mode).
    enum MessageMode { StartCancel = 0, Notice = 1, Waiting = 2, OkCancel = 3 };

    explicit TfrmMsg(QWidget* parent = nullptr);

    // Shows `text` under `caption` in `mode`, modally, and returns the
    // result (QDialog::Accepted or Rejected). Where `onStart` is given,
    // "Start" does that instead of closing the dialog (the download's
    // switch-over, after which the boot loader's announcement closes it).
    int ask(const QString& caption, const QString& text, MessageMode mode,
            std::function<void()> onStart = {});

    // The message mode of the next showing. A value outside the four modes
    // leaves the size and the buttons as the previous showing had them.
    int Tag = StartCancel;

    QFrame* pnlBase;
    QLabel* lblMsg;
    QPushButton* btnStart;
    QPushButton* btnCancel;

    // Handlers.
    void FormCreate();
    void FormShow();
    void btnStartClick();
    void btnCancelClick();

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> onStart_;
    void buildControls();
    void fitClientToPanel();
    // The panel a mode's size grows to for the message shown.
    QSize fittingPanel(QSize panel) const;
    void anchorControls();
};
