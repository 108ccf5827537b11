#include "core/ops/FirmwareRun.h"

#include <poll.h>

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>

#include "core/commands/Commands.h"
#include "core/commands/Numbers.h"
#include "core/files/HexImage.h"
#include "core/link/Link.h"
#include "core/link/Settings.h"
#include "platform/SerialDevice.h"

namespace {

constexpr uint32_t kAckLnoWaitMs = 1000;
constexpr uint32_t kBlockAckWaitMs = 5000;
constexpr qint64 kServeEveryMs = 5;

}  // namespace

bool PortVanished() {
    if (!ComSettings.IsOpen) return true;
    const SerialDevice* device = PortHandle();
    if (!device || !device->isOpen()) return true;
    // No events asked for: a hang-up or an error is reported all the same.
    pollfd p{device->fd(), 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

FirmwareRunResult SendHexImage(const QByteArray& image, int ackLno, FirmwareRunView& view) {
    FirmwareRunResult result;
    ackLno = std::max(ackLno, 1);
    const auto fail = [&](const QByteArray& why) {
        view.monitorLine(why);
        result.failure = why;
        LoaderError.raise();
    };
    // A wait for the loader also ends when the line is gone.
    const auto lineGone = [] { return ComSettings.IsError || !ComSettings.IsOpen; };

    const bool openAtStart = ComSettings.IsOpen;
    SendLine(Cmd::AckLines(ackLno));
    // The loader's answer changes nothing.
    ServeEventsUntil([&] { return ReplyFlag.isSet() || lineGone(); },
                     QDeadlineTimer(kAckLnoWaitMs + 1, Qt::PreciseTimer));
    if (QuitRequested()) {
        result.outcome = RunOutcome::Cancel;
        return result;
    }

    const qsizetype total = image.size();
    QElapsedTimer clock;
    clock.start();
    view.showProgress(0, total, -1);

    ImageRecords records(image);
    ImageLine line;
    QByteArray upperText;
    int count = 0;
    qint64 served = 0;  // when events were last served, on `clock`
    bool endSent = false;
    bool segmented = false;
    // Reception hears a hang-up while the events are served, and a write to
    // a device that is gone fails: the device itself is asked only then.
    while (records.next(&line)) {
        if (view.listLines()) view.monitorLine(line.text);
        SendLine(line.text);
        if (lineGone()) {
            if (!PortVanished()) fail(QByteArrayLiteral("Communication error"));
            break;
        }
        ++count;
        if (count % ackLno == 0) {
            // A loader that reports an error sends no acknowledgement.
            const bool answered = ServeEventsUntil(
                [&] { return ReplyFlag.isSet() || LoaderError.isSet() || lineGone(); },
                QDeadlineTimer(kBlockAckWaitMs + 1, Qt::PreciseTimer));
            if (lineGone() && PortVanished()) break;
            if (!answered && !QuitRequested()) fail(QByteArrayLiteral("Ack Tout!"));
            served = clock.elapsed();
        }
        view.showProgress(line.end, total, EstimateRemainingMs(line.end, total, clock.elapsed()));
        // Replies are handled and the operator can cancel between two lines:
        // in each block's wait, and between lines once a few milliseconds
        // have passed (a slow line), not after every line of a fast one,
        // where serving costs as much as sending.
        if (clock.elapsed() - served >= kServeEveryMs) {
            ServePendingEvents();
            served = clock.elapsed();
        }
        if (lineGone() && PortVanished()) break;
        if (LoaderError.isSet() || ComSettings.IsError || view.cancelRequested() || QuitRequested())
            break;

        if (line.endOfFile()) {
            endSent = true;
            view.showProgress(total, total, 0);
            break;
        }
        if (!line.record) continue;
        const HexRecord& r = *line.record;
        if (r.type == kHexLinearAddress) {
            upperText = "0x" + line.text.mid(9, 4);
        } else if (r.type == kHexSegmentAddress) {
            upperText.clear();
            segmented = true;
        } else if (r.type == kHexData) {
            if (segmented) {
                const uint32_t at = records.addressing().address(r, 0);
                view.showAddress(
                    QString::asprintf("0x%04X:%04X", at >> 16, at & 0xFFFF).toLatin1());
            } else {
                view.showAddress(upperText + ':' + line.text.mid(3, 4));
            }
        }
    }
    const bool cancelled = view.cancelRequested() || QuitRequested();
    if (!LoaderError.isSet() && PortVanished()) {
        fail(openAtStart ? QByteArrayLiteral("Port vanished") : QByteArrayLiteral("Port not open"));
        result.portVanished = openAtStart;
    } else if (!endSent && !LoaderError.isSet() && !ComSettings.IsError && !cancelled) {
        fail(QByteArrayLiteral("No end-of-file record: the image did not end"));
    }
    result.outcome = DecideOutcome(LoaderError.isSet() || ComSettings.IsError, cancelled);
    return result;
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
