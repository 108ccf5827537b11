#include "windows/ShowModal.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "core/link/Link.h"

namespace {
// The dialogs open now, innermost last.
std::vector<QPointer<QDialog>> g_open;

void closeOpenDialogs() {
    // Innermost first: an outer dialog's loop cannot end before the inner one's.
    const std::vector<QPointer<QDialog>> open = g_open;
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        if (*it) (*it)->reject();
}

// What a reply handler asked to show, shown once reception is done with its
// batch: the handler's own box may be gone by then, so a message box is
// shown as a copy that deletes itself.
void showAfterReception(QDialog* dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        auto* copy = new QMessageBox(box->icon(), box->windowTitle(), box->text(),
                                     box->standardButtons(), box->parentWidget());
        copy->setObjectName(box->objectName());
        copy->setInformativeText(box->informativeText());
        copy->setDetailedText(box->detailedText());
        copy->setAttribute(Qt::WA_DeleteOnClose);
        QTimer::singleShot(0, copy, [copy] { copy->open(); });
        return;
    }
    const QPointer<QDialog> later(dialog);
    QTimer::singleShot(0, QCoreApplication::instance(), [later] {
        if (later) ShowModal(later);
    });
}
}  // namespace

int ShowModal(QDialog* dialog) {
    static const bool listening = [] {
        AddQuitListener(&closeOpenDialogs);
        return true;
    }();
    (void)listening;
    if (QuitRequested()) return QDialog::Rejected;
    if (InsideReception()) {
        qWarning("vserlnk: a dialog asked for inside a reply handler shows after it");
        showAfterReception(dialog);
        return QDialog::Rejected;
    }

    NestedWaitScope nested;
    g_open.emplace_back(dialog);
    const QPointer<QDialog> self(dialog);
    const int result = dialog->exec();
    g_open.erase(std::remove(g_open.begin(), g_open.end(), self), g_open.end());
    // A dialog that opened just as the quit came still reports cancel.
    return QuitRequested() ? int(QDialog::Rejected) : result;
}

bool DialogInUse(const QDialog* dialog) {
    return std::any_of(g_open.begin(), g_open.end(),
                       [dialog](const QPointer<QDialog>& d) { return d == dialog; });
}
