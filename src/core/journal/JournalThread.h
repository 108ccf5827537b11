#pragma once
// Between the journal and its forwarding to the journal server: the one
// thread that writes rows in the background, and the notice.
#include <QString>
#include <functional>

namespace Journal::detail {
// Runs `task` on the journal's thread, after the rows recorded before it.
void onJournalThread(std::function<void()> task);
// Gives a whole line to the program's notice, on its main thread.
void tell(const QString& text);
}  // namespace Journal::detail
