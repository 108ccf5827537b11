#pragma once
// The box a line is typed into before Send sends it, in the main and
// download windows: an editable combo box whose list keeps every line sent
// (or, in the main window, taken with Enter) once, in the order first given.
// Enter never sends: the box tells its window (enterPressed), which moves
// the focus on to its Send button.
#include <QComboBox>

class SendBox : public QComboBox {
    Q_OBJECT
  public:
    explicit SendBox(QWidget* parent = nullptr);

    // The text in the box joins the list unless it is there already.
    void remember();

  signals:
    void enterPressed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
