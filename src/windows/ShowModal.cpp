#include "windows/ShowModal.h"

#include <QPointer>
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
}  // namespace

int ShowModal(QDialog* dialog) {
    static const bool listening = [] {
        AddQuitListener(&closeOpenDialogs);
        return true;
    }();
    (void)listening;
    if (QuitRequested()) return QDialog::Rejected;

    NestedWaitScope nested;
    g_open.emplace_back(dialog);
    const QPointer<QDialog> self(dialog);
    const int result = dialog->exec();
    g_open.erase(std::remove(g_open.begin(), g_open.end(), self), g_open.end());
    // A dialog that opened just as the quit came still reports cancel.
    return QuitRequested() ? int(QDialog::Rejected) : result;
}
