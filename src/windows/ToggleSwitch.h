#pragma once
// A two-state switch: a sliding knob with the caption of its current state
// beside it ("VQM-ID" on, "VQM-STD" off). It is a checkable button, so
// toggled() reports every change, by the operator's click or by setChecked.
#include <QAbstractButton>

class TToggleSwitch : public QAbstractButton {
    Q_OBJECT
  public:
    TToggleSwitch(const QString& onCaption, const QString& offCaption, QWidget* parent = nullptr);
    QString onCaption() const { return on_; }
    QString offCaption() const { return off_; }
    // The caption of the state it is in.
    QString stateCaption() const { return isChecked() ? on_ : off_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString on_, off_;
};
