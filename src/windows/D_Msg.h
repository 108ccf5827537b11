#pragma once
// The message dialog: the one small modal dialog every window uses to ask
// for a go-ahead, to show a result, or to keep the operator waiting. The
// caller sets the caption (setWindowTitle), the text of lblMsg and the mode
// (Tag), shows it modally and reads the result: Accepted when "Start"/"OK"
// closed it, Rejected for every other way out.
#include <QDialog>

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
    void buildControls();
    void fitClientToPanel();
    // The panel a mode's size grows to for the message shown.
    QSize fittingPanel(QSize panel) const;
    void anchorControls();
};
