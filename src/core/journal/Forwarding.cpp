#include "core/journal/Forwarding.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <mutex>

#include "core/journal/JournalThread.h"

namespace Journal {

namespace {

// The background forwarding's state, shared by the main thread (which sets
// the server and starts the pauses' timers) and the journal thread (which
// runs the rounds).
struct Background {
    std::mutex mutex;
    std::optional<JournalServer::Config> server;
    bool stopped = false;
    bool told = false;  // this outage was told
    int pauseMs = 0;    // after a failed round; 0 after one that went
    QDeadlineTimer nextRound{0};
    bool roundAsked = false;  // a round is on its way to the journal thread
};
Background& background() {
    static auto* b = new Background;  // never destroyed: the journal thread may outlive statics
    return *b;
}

// A round in the background may take this long before it leaves the rest
// to the next (the program may be closing meanwhile).
constexpr int kRoundMs = 10000;

}  // namespace

Forwarded forward(const JournalServer::Config& server, const QString& file,
                  QDeadlineTimer deadline) {
    Forwarded round;
    std::optional<JournalServer::Session> session;  // opened when a row waits
    for (;;) {
        QString why;
        const std::optional<Outbox> box = unsent(kForwardBatch, &why, file);
        if (!box) {
            round.why = QStringLiteral("the local journal cannot be read: %1").arg(why);
            return round;
        }
        round.waiting = box->waiting;
        if (box->rows.isEmpty()) return round;
        if (deadline.hasExpired()) {
            round.why = QStringLiteral("out of time");
            return round;
        }
        if (!session) session.emplace(server);
        why = session->send(box->rows, deadline);
        if (!why.isEmpty()) {
            round.why = why;
            return round;
        }
        QList<qint64> ids;
        for (const JournalRow& r : box->rows) ids << r.localId;
        // Not marked (the local journal busy past its wait): the rows go
        // again next time, and the server keeps them once.
        why = markSent(ids, file);
        if (!why.isEmpty()) {
            round.why = QStringLiteral("the local journal cannot be written: %1").arg(why);
            return round;
        }
        round.sent += box->rows.size();
        round.waiting -= box->rows.size();
    }
}

QString notReachedText(const Forwarded& round, const JournalServer::Config& server) {
    return QStringLiteral("journal server not reached: %1; %2 %3 wait (%4)")
        .arg(round.why)
        .arg(round.waiting)
        .arg(round.waiting == 1 ? QStringLiteral("row") : QStringLiteral("rows"))
        .arg(server.shown());
}

void setServer(std::optional<JournalServer::Config> server) {
    Background& b = background();
    std::lock_guard lock(b.mutex);
    b.server = std::move(server);
    b.stopped = false;
    b.told = false;
    b.pauseMs = 0;
    b.nextRound = QDeadlineTimer(0);
    b.roundAsked = false;
}

std::optional<JournalServer::Config> server() {
    Background& b = background();
    std::lock_guard lock(b.mutex);
    return b.server;
}

void forwardSoon() {
    Background& b = background();
    {
        std::lock_guard lock(b.mutex);
        if (!b.server || b.stopped || b.roundAsked || !b.nextRound.hasExpired()) return;
        b.roundAsked = true;
    }
    detail::onJournalThread([] {
        {
            Background& b = background();
            std::lock_guard lock(b.mutex);
            b.roundAsked = false;
        }
        forwardIfDue();
    });
}

void forwardIfDue() {
    Background& b = background();
    std::optional<JournalServer::Config> server;
    {
        std::lock_guard lock(b.mutex);
        if (!b.server || b.stopped || !b.nextRound.hasExpired()) return;
        server = b.server;
    }
    const Forwarded round = forward(*server, path(), QDeadlineTimer(kRoundMs));
    int pause = 0;
    bool tell = false;
    {
        std::lock_guard lock(b.mutex);
        if (round.why.isEmpty()) {
            b.pauseMs = 0;
            b.told = false;
        } else {
            b.pauseMs = b.pauseMs == 0 ? kFirstRetryMs : std::min(2 * b.pauseMs, kLongestRetryMs);
            b.nextRound = QDeadlineTimer(b.pauseMs);
            pause = b.pauseMs;
            tell = !std::exchange(b.told, true);
        }
    }
    if (tell) detail::tell(notReachedText(round, *server));
    if (round.why.isEmpty()) {
        if (round.waiting > 0) forwardSoon();  // rows came meanwhile
        return;
    }
    // The next round after the pause, whether or not a row comes.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [pause] { QTimer::singleShot(pause, QCoreApplication::instance(), forwardSoon); },
            Qt::QueuedConnection);
}

void stopForwarding() {
    Background& b = background();
    std::lock_guard lock(b.mutex);
    b.stopped = true;
}

}  // namespace Journal
