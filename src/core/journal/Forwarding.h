#pragma once
// Forwarding the journal to the journal server. The local journal is the
// outbox: every row is written there first, so that no job waits for the
// network or fails because of it; rows the server does not have yet go to
// it afterwards, oldest first, and are marked as sent once the server has
// them. A round that stops anywhere (the server goes away, the program is
// stopped) loses nothing: unmarked rows go again, and the server keeps each
// row once (JournalServer.h).
#include <QDeadlineTimer>
#include <QString>
#include <optional>

#include "core/journal/Journal.h"
#include "core/journal/JournalServer.h"

namespace Journal {

// Rows per statement sent to the server.
inline constexpr int kForwardBatch = 250;
// The pause after a failed round: doubled from the first to the longest.
inline constexpr int kFirstRetryMs = 1000;
inline constexpr int kLongestRetryMs = 60000;

struct Forwarded {
    qint64 sent = 0;     // rows the server took in this round
    qint64 waiting = 0;  // rows it does not have yet
    QString why;         // why the round stopped early; empty when none wait
};

// One round on the calling thread: the rows of `file` the server lacks go,
// batch by batch, until none wait, the deadline passes or the server fails.
Forwarded forward(const JournalServer::Config& server, const QString& file = path(),
                  QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

// What the operator is told of a round that failed: "journal server not
// reached: <why>; N rows wait (host=...)".
QString notReachedText(const Forwarded& round, const JournalServer::Config& server);

// Forwarding in the background (the window, vserlnk watch): a round after
// each row the journal thread writes and whenever forwardSoon() asks, on the
// journal thread; after a failed round the next waits kFirstRetryMs,
// doubling up to kLongestRetryMs, and is tried then even if no row comes.
// A failure is told once through the notice, and again only after rows have
// gone in between. Nothing (the default): rows stay local.
void setServer(std::optional<JournalServer::Config> server);
std::optional<JournalServer::Config> server();
// A round soon, for rows written by other processes (a watch's jobs) or left
// from an earlier run. Nothing without a server, or during a pause.
void forwardSoon();
// Called on the journal thread after it wrote a row.
void forwardIfDue();
// At the program's end: no round starts any more (one under way finishes
// within its own time limits); the rows wait for the next run.
void stopForwarding();

}  // namespace Journal
