#pragma once
// The receiver's lines of every kind, mixed, as the benchmarks of the
// receive path feed them.
#include <QByteArray>

inline QByteArray MixedReplyLines(qsizetype bytes) {
    const QByteArray samples[] = {
        "KC:07,\"ABC\",DLM:2,REP:1\r\n",
        "V-SERLNK-KQ24 Ver.1.00 Bps:115200,P_NONE,S1,RTS_OFF\r\n",
        "Dev:005=1234-5678,0F,01 Saved\r\n",
        "\x06",
        "RF:KQ24 RFch:07 isAck:1 isChk:0 isDsp:1 PID:8341-0100 DID:1234-5678\r\n",
        "Erase Page No.012\r\n",
        "\x02\x83\x65\x83\x58\x83\x67\x03\r\n",
        "something the receiver says with a long tail of text .............\r\n",
    };
    QByteArray out;
    out.reserve(bytes + 128);
    for (int i = 0; out.size() < bytes; ++i) out += samples[i % 8];
    return out;
}
