#include "windows/SendBox.h"

#include <QKeyEvent>
#include <QLineEdit>

SendBox::SendBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);  // the list grows by remember() only
    // The box has the focus and hands the typing to its line edit itself:
    // Enter reaches the box, past the line edit, and the box would pass it
    // on to the window's default button.
    installEventFilter(this);
    lineEdit()->installEventFilter(this);
}

void SendBox::remember() {
    const QString typed = currentText();
    for (int i = 0; i < count(); ++i)
        if (itemText(i) == typed) return;
    addItem(typed);
    setEditText(typed);
}

bool SendBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == this || watched == lineEdit())) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            emit enterPressed();
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}
