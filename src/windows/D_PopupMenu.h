#pragma once
// The option panel: a small borderless pop-up with five groups of choices.
// The caller places it, picks one group by its number (Tag), shows it
// modally and, after OK, reads that group's controls. The panel itself does
// nothing with the choice.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

class TfrmPopupMenu : public QDialog {
    Q_OBJECT
    Q_PROPERTY(int Tag MEMBER Tag)

  public:
    // Group numbers, the values of Tag.
    enum Group { Delimiter = 0, Repeat = 1, CreateNew = 2, ComPort = 3, DevId = 4 };

    explicit TfrmPopupMenu(QWidget* parent = nullptr);

    // Which group the next showing presents; any other number shows none.
    int Tag = Delimiter;

    // Scope of the last OK in groups 0 and 1: "This Key" (the selected key
    // only) or "All Key" (the selected key and those below it). Each pair is
    // set together by its group's buttons and kept until their next use;
    // both are false until then.
    bool DlmtThisKey = false;
    bool DlmtAllKey = false;
    bool RepThisKey = false;
    bool RepAllKey = false;

    // The window's controls; callers read the shown group's after OK.
    QFrame* pnlBase;
    QPushButton* btnClose;

    QGroupBox* gboxDlmt;
    QRadioButton* rbCRLF;
    QRadioButton* rbCR;
    QRadioButton* rbLF;
    QRadioButton* rbETX;
    QRadioButton* rbNone;
    QPushButton* btnDmtThisKey;
    QPushButton* btnDmtAllKey;

    QGroupBox* gboxRep;
    QCheckBox* ckRep;
    QPushButton* btnRepThisKey;
    QPushButton* btnRepAllKey;

    QGroupBox* gboxNew;
    QCheckBox* ckSno;
    QLabel* lblMaxKey;
    QComboBox* cmbMaxKey;
    QPushButton* btnNew;

    QGroupBox* gboxBps;
    QLabel* lblBps;
    QComboBox* cmbBps;
    QLabel* lblParity;
    QComboBox* cmbParity;
    QLabel* lblSBits;
    QComboBox* cmbSBits;
    QCheckBox* ckRTS;
    QPushButton* btnBps;

    QGroupBox* gboxDev;
    QRadioButton* rbPause;
    QRadioButton* rbResume;
    QRadioButton* rbDelete;
    QPushButton* btnDevID;

    // Handlers.
    void FormCreate();
    void FormShow();
    void btnDmtThisKeyClick();
    void btnDmtAllKeyClick();
    void btnRepThisKeyClick();
    void btnRepAllKeyClick();
    void btnNewClick();
    void btnBpsClick();
    void btnDevIDClick();
    void btnCloseClick();
    void gboxDlmtDblClick();
    void gboxRepDblClick();

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildControls();
    void connectControls();
    void fitPanelTo(const QGroupBox* group);
    void presetComPort();
};
