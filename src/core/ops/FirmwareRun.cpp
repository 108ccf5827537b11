#include "core/ops/FirmwareRun.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>

#include "core/commands/Commands.h"
#include "core/commands/Numbers.h"
#include "core/files/HexImage.h"
#include "core/link/Link.h"
#include "core/link/Settings.h"

namespace {

constexpr uint32_t kAckLnoWaitMs = 1000;
constexpr uint32_t kBlockAckWaitMs = 5000;
constexpr qint64 kServeEveryMs = 2;

const QByteArray kEndRecord = QByteArrayLiteral(":00");
const QByteArray kUpperAddressRecord = QByteArrayLiteral(":02000004");

}  // namespace

RunOutcome SendHexImage(const QByteArray& image, int ackLno, FirmwareRunView& view) {
    ackLno = std::max(ackLno, 1);
    SendLine(Cmd::AckLines(ackLno));
    WaitReply(kAckLnoWaitMs);  // the loader's answer changes nothing
    if (QuitRequested()) return RunOutcome::Cancel;

    const qsizetype total = image.size();
    QElapsedTimer clock, sinceServed;
    clock.start();
    sinceServed.start();
    view.showProgress(0, total, -1);

    ImageLines lines(image);
    QByteArray line;
    qsizetype end = 0;
    QByteArray upperText;
    int count = 0;
    while (lines.next(&line, &end)) {
        if (view.listLines()) view.monitorLine(line);
        SendLine(line);
        if (ComSettings.IsError) {
            LoaderError.raise();
            break;
        }
        ++count;
        if (count % ackLno == 0) {
            // A loader that reports an error sends no acknowledgement.
            const bool answered =
                ServeEventsUntil([] { return ReplyFlag.isSet() || LoaderError.isSet(); },
                                 QDeadlineTimer(kBlockAckWaitMs + 1, Qt::PreciseTimer));
            if (!answered && !QuitRequested()) {
                view.monitorLine(QByteArrayLiteral("Ack Tout!"));
                LoaderError.raise();
            }
        }
        view.showProgress(end, total, EstimateRemainingMs(end, total, clock.elapsed()));
        // Replies are handled and the operator can cancel between two lines;
        // a few times a millisecond is as live as once a line, and leaves the
        // line its speed.
        if (sinceServed.elapsed() >= kServeEveryMs) {
            ServePendingEvents();
            sinceServed.start();
        }
        if (LoaderError.isSet() || ComSettings.IsError || view.cancelRequested() || QuitRequested())
            break;

        if (line.contains(kEndRecord)) {
            view.showProgress(total, total, 0);
            break;
        }
        if (line.contains(kUpperAddressRecord)) {
            upperText = "0x" + line.mid(9, 4);
        } else if (line.size() > 8 && line[8] == '0') {
            view.showAddress(upperText + ':' + line.mid(3, 4));
        }
    }
    return DecideOutcome(LoaderError.isSet() || ComSettings.IsError,
                         view.cancelRequested() || QuitRequested());
}

RunOutcome DecideOutcome(bool loaderError, bool cancelled) {
    if (loaderError) return RunOutcome::Failure;
    return cancelled ? RunOutcome::Cancel : RunOutcome::Completed;
}

QString OutcomeText(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Completed:
            return QStringLiteral("Completed");
        case RunOutcome::Failure:
            return QStringLiteral("Failure");
        case RunOutcome::Cancel:
            break;
    }
    return QStringLiteral("Cancel");
}

QString OutcomeSound(RunOutcome outcome) {
    return outcome == RunOutcome::Completed ? QStringLiteral("chimesW10.wav")
                                            : QStringLiteral("chord.wav");
}

int RunAckLno(const QByteArray& text) {
    const int n = ParseWholeNumber(text).value_or(100);
    return n <= 0 ? 15 : n;
}

int StoredAckLno(const QByteArray& text) {
    return ParseWholeNumber(text).value_or(15);
}

qint64 EstimateRemainingMs(qint64 sent, qint64 total, qint64 elapsedMs) {
    if (sent <= 0 || elapsedMs <= 0) return -1;
    return (total - sent) * elapsedMs / sent;
}

QString ProgressText(qint64 sent, qint64 total, qint64 remainingMs) {
    const QLocale c = QLocale::c();
    QString text = QStringLiteral("%1 / %2 bytes").arg(c.toString(sent), c.toString(total));
    if (remainingMs >= 0)
        text += QStringLiteral("  about %1 s left").arg((remainingMs + 999) / 1000);
    return text;
}
