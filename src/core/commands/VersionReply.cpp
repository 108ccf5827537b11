#include "core/commands/VersionReply.h"

#include "core/commands/Commands.h"
#include "core/commands/Numbers.h"

bool InSetupMode(const QByteArray& versionReply) {
    return versionReply.contains(Cmd::kSetupBps);
}

ReceiverLineParameters ParseLineParameters(const QByteArray& reply) {
    ReceiverLineParameters p;
    const qsizetype at = reply.indexOf(Cmd::kSetupBps);
    if (at >= 0)
        p.baudRate = ParseWholeNumber(reply.mid(at + Cmd::kSetupBps.size(), 6)).value_or(115200);
    // A later match overrides an earlier one.
    if (reply.contains(Cmd::kParityNone)) p.parity = "NONE";
    if (reply.contains(Cmd::kParityOdd)) p.parity = "ODD";
    if (reply.contains(Cmd::kParityEven)) p.parity = "EVEN";
    p.stopBits = reply.contains(Cmd::kOneStopBit) ? 1 : 2;
    p.rts = reply.contains(Cmd::kRtsOn);
    return p;
}
