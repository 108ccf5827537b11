// send: raw lines to the receiver, each followed by its replies until the
// receiver is quiet.
#include <QDeadlineTimer>

#include "cli/Output.h"
#include "cli/PortSession.h"
#include "core/commands/Commands.h"
#include "core/commands/VersionReply.h"

namespace {

class SendJob final : public PortSession {
  public:
    using PortSession::PortSession;

  private:
    void perform(JobProgress&) override {
        // The replies go out as they come, or the last of them are kept.
        OutputTail tail;
        if (job_.reply)
            rec_.echo = job_.reply;
        else
            rec_.tail = &tail;
        const QDeadlineTimer overall = job_.timeoutS > 0
                                           ? QDeadlineTimer(qint64(job_.timeoutS) * 1000)
                                           : QDeadlineTimer(QDeadlineTimer::Forever);
        int sent = 0;
        for (const QByteArray& line : job_.lines) {
            rec_.refusal.clear();
            phase_ = QStringLiteral("while waiting for the replies to line %1 of %2")
                         .arg(++sent)
                         .arg(job_.lines.size());
            left_ = sent == job_.lines.size() ? QStringLiteral("every line was sent")
                                              : QStringLiteral("lines %1 to %2 were not sent")
                                                    .arg(sent + 1)
                                                    .arg(job_.lines.size());
            if (rec_.version != versionSeen_) {
                versionSeen_ = rec_.version;
                sentAfterVersion_.clear();
            }
            sentAfterVersion_ << line.trimmed();
            SendLine(line);
            // Not written, or cut short: the rest is not sent.
            if (!FlushOutput(WaitKind::Operator) && !QuitRequested()) {
                fail(SendFailure());
                break;
            }
            const bool quietCame = quiet(overall);
            if (QuitRequested()) break;
            if (vanished()) {
                fail(phase_);
                break;
            }
            // A refused line stops the rest: a later line may rely on it.
            if (!rec_.refusal.isEmpty()) {
                fail(QStringLiteral("the receiver refused '%1': %2")
                         .arg(Shown(line), Shown(rec_.refusal)));
                break;
            }
            if (!quietCame) {
                fail(QStringLiteral("no quiet after %1 s (--timeout): the receiver kept sending")
                         .arg(job_.timeoutS));
                break;
            }
        }
        rec_.echo = nullptr;
        rec_.tail = nullptr;
        // send puts nothing back by itself (its lines are the operator's),
        // but it says what they left: a receiver that its last version reply
        // showed in setup mode, with no "Setup:EXIT" sent after it, is still
        // there.
        if (InSetupMode(rec_.version) && !sentAfterVersion_.contains(Cmd::kSetupExit))
            left_ +=
                QStringLiteral("; the receiver is in setup mode (send Setup:EXIT to leave it)");
        result_.output = tail.lines;
        result_.dropped = tail.dropped;
        if (result_.status == kExitOk) result_.result = QStringLiteral("ok");
    }

    // Serves replies until none has come for the quiet time (true), or the
    // overall deadline passes first (false).
    bool quiet(const QDeadlineTimer& overall) {
        for (;;) {
            // Every reply ends the wait for the next one: a receiver that
            // never stops sending would otherwise keep this loop going past
            // the overall deadline for ever.
            if (overall.hasExpired()) return false;
            // While the replies are not being taken (a full output), nothing
            // is heard: that is no silence of the receiver's.
            if (ReceptionHeld() && !ServeEventsUntil([] { return !ReceptionHeld(); }, overall))
                return !overall.hasExpired() && !QuitRequested();
            const quint64 seen = rec_.heard;
            const QDeadlineTimer calm(job_.quietMs);
            const bool limited = overall < calm;  // the overall deadline comes first
            if (!ServeEventsUntil([&] { return rec_.heard != seen; }, limited ? overall : calm))
                return !limited;
        }
    }

    // The lines sent since the version reply last seen changed.
    QByteArray versionSeen_;
    QByteArrayList sentAfterVersion_;

    // The lines that change the receiver make a row in the journal.
    QString change() const override {
        QStringList changing;
        for (const QByteArray& line : job_.lines)
            if (!Cmd::ChangeMadeBy(line).isEmpty()) changing << Shown(line.trimmed());
        if (changing.isEmpty()) return {};
        QString text = QStringLiteral("send: ") + changing.join(QLatin1Char(' '));
        if (text.size() > 300) text = text.left(297) + QStringLiteral("...");
        return text;
    }
};

}  // namespace

std::unique_ptr<PortSession> NewSendSession(const PortJob& job) {
    return std::make_unique<SendJob>(job);
}
