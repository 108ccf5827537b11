#include "core/commands/VersionReply.h"

#include "core/commands/Commands.h"

bool InSetupMode(const QByteArray& versionReply) {
    return versionReply.contains(Cmd::kSetupBps);
}

ReceiverLineParameters ParseLineParameters(const QByteArray& reply) {
    ReceiverLineParameters p;
    const qsizetype at = reply.indexOf(Cmd::kSetupBps);
    if (at >= 0) {
        // The decimal digits right after the marker, at most six of them: the
        // receiver writes the rate zero-filled to six ("009600"), but a rate
        // written as it is ("9600,P_ODD") must not read as 115200 and be
        // saved as the tool's line speed.
        const QByteArray field = reply.mid(at + Cmd::kSetupBps.size(), 6);
        qsizetype digits = 0;
        while (digits < field.size() && field.at(digits) >= '0' && field.at(digits) <= '9')
            ++digits;
        if (digits > 0) p.baudRate = field.left(digits).toInt();
    }
    // A later match overrides an earlier one.
    if (reply.contains(Cmd::kParityNone)) p.parity = "NONE";
    if (reply.contains(Cmd::kParityOdd)) p.parity = "ODD";
    if (reply.contains(Cmd::kParityEven)) p.parity = "EVEN";
    p.stopBits = reply.contains(Cmd::kOneStopBit) ? 1 : 2;
    p.rts = reply.contains(Cmd::kRtsOn);
    return p;
}

QByteArray ModelOfVersionReply(const QByteArray& reply) {
    if (!reply.startsWith(Cmd::kVersionReply)) return {};
    QByteArray model = reply.mid(Cmd::kVersionReply.size());
    const qsizetype end = model.indexOf(' ');
    if (end >= 0) model.truncate(end);
    return model;
}

QByteArray ReceiverOfVersionReply(const QByteArray& reply) {
    const QByteArrayList words = reply.simplified().split(' ');
    return words.mid(0, 2).join(' ');
}
