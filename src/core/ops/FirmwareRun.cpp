#include "core/ops/FirmwareRun.h"

#include <poll.h>

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>
#include <cstring>

#include "core/commands/Commands.h"
#include "core/commands/Numbers.h"
#include "core/files/HexImage.h"
#include "core/link/Link.h"
#include "core/link/Settings.h"
#include "platform/SerialDevice.h"

namespace {

constexpr uint32_t kAckLnoWaitMs = 1000;
constexpr uint32_t kBlockAckWaitMs = 5000;
constexpr qint64 kProgressEveryMs = 100;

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

    ImageRecords records(image);
    ImageLine line;
    int count = 0;
    bool endSent = false;

    // Where the image has got to, as the view shows it: the address of the
    // last data record sent ("0x0001:F3F0"). It is made into text only when
    // the progress is reported, at most every kProgressEveryMs: on a fast
    // line a report per line would cost more than sending the line.
    QByteArray upperText;      // "0x" and the upper 16 bits of a linear address
    bool segmented = false;    // the image uses segment address records
    char lastOffset[4] = {};   // the last data record's offset as its line has it
    QByteArray lastUpper;      // and the upper address it went to, under linear addressing
    uint32_t segmentedAt = 0;  // its whole address, under segment addressing
    bool haveAddress = false;
    qint64 reported = -1;  // when the progress was last reported, on `clock`
    const auto report = [&](qint64 sent, qint64 now, qint64 remainingMs) {
        if (haveAddress)
            view.showAddress(segmented ? QString::asprintf("0x%04X:%04X", segmentedAt >> 16,
                                                           segmentedAt & 0xFFFF)
                                             .toLatin1()
                                       : lastUpper + ':' + QByteArray(lastOffset, 4));
        view.showProgress(sent, total, remainingMs);
        reported = now;
    };

    // Reception hears a hang-up while the events are served, and a write to
    // a device that is gone fails: the device itself is asked only then.
    bool listing = view.listLines();  // looked at again whenever events are served
    while (records.next(&line)) {
        if (listing) view.monitorLine(line.text);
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
        }
        if (line.record) {
            const HexRecord& r = *line.record;
            if (r.type == kHexLinearAddress) {
                upperText = "0x" + line.text.mid(9, 4);
            } else if (r.type == kHexSegmentAddress) {
                upperText.clear();
                segmented = true;
            } else if (r.type == kHexData) {
                haveAddress = true;
                if (segmented) {
                    segmentedAt = records.addressing().address(r, 0);
                } else {
                    // A record's line holds its offset as four digits after ":LL".
                    std::memcpy(lastOffset, line.text.constData() + 3, sizeof lastOffset);
                    if (!lastUpper.isSharedWith(upperText)) lastUpper = upperText;
                }
            }
        }
        const qint64 now = clock.elapsed();
        if (line.endOfFile()) {
            endSent = true;
            report(total, now, 0);
            break;
        }
        if (reported < 0 || now - reported >= kProgressEveryMs)
            report(line.end, now, EstimateRemainingMs(line.end, total, now));
        // Replies are handled and the operator can cancel between two lines:
        // in each block's wait, and between lines once a few milliseconds
        // have passed (a slow line), not after every line of a fast one,
        // where serving costs as much as sending.
        if (ServeEventsWhenDue()) listing = view.listLines();
        if (lineGone() && PortVanished()) break;
        if (LoaderError.isSet() || ComSettings.IsError || view.cancelRequested() || QuitRequested())
            break;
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
