// The receiver's identity report, checked against the report it was made
// from: a line is put together from values chosen by the input (each after
// its marker, in an order and with filler the input chooses, the last value
// possibly cut short by the end of the line), and what the parser reads must
// be the values that were put in. Arbitrary lines are parsed as well.
//
// Input: which markers stand in the line (2 bytes), the order (1 byte), a
// cut for the last value (1 byte), then the bytes of values and filler.
#include <QByteArray>
#include <QList>
#include <algorithm>
#include <optional>

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "core/commands/IdentityReport.h"

namespace {

// Filler and values are drawn from text that can form no marker: no colon
// (every marker but the module names has one), no comma (it opens each
// marker below), and neither "Q" nor "D" (so no "KQ24" or "920D").
char plain(uint8_t b) {
    static const char kAlphabet[] = "0123456789ABCEFabcdef-xyzKLM .#/";
    return kAlphabet[b % (sizeof kAlphabet - 1)];
}

struct Piece {
    QByteArray marker;  // with its leading comma
    QByteArray value;   // the fixed-width value, or empty for a bare marker
    qsizetype width = 0;
};

struct Built {
    QByteArray line;
    std::optional<QByteArray> custom, mkid, channel, pid, did;
    bool radio = false, kq24 = false, m920d = false, ack = false, chk = false, dsp = false;
};

Built build(FuzzInput& in) {
    const uint8_t have = in.byte(), have2 = in.byte(), order = in.byte(), cut = in.byte();
    QList<Piece> pieces;
    const auto valued = [&](const char* marker, qsizetype width) {
        // Full width (the input may have run out): only the line's end cuts a value.
        QByteArray value = in.bytes(width, plain).leftJustified(width, plain(0));
        pieces << Piece{QByteArray(",") + marker, value, width};
    };
    if (have & 0x01) valued("CUSTOM:", 4);
    if (have & 0x02) valued("MKID:", 9);
    if (have & 0x04) valued("RFch:", 2);
    if (have & 0x08) pieces << Piece{",KQ24", {}, 0};
    if (have & 0x10) pieces << Piece{",920D", {}, 0};
    // An option is on only with the exact text "1" after it.
    const auto option = [&](const char* marker, uint8_t bits) {
        if (bits == 1) pieces << Piece{QByteArray(",") + marker + "1", {}, 0};
        if (bits == 2) {
            const char off = plain(in.byte());
            pieces << Piece{QByteArray(",") + marker + (off == '1' ? '0' : off), {}, 0};
        }
    };
    option("isAck:", (have >> 5) & 3);
    option("isChk:", have2 & 3);
    option("isDsp:", (have2 >> 2) & 3);
    if (have2 & 0x10) valued("PID:", 9);
    if (have2 & 0x20) valued("DID:", 9);
    const bool radio = have & 0x80;

    // The order: a rotation and, by the seed, a reversal.
    if (!pieces.isEmpty()) {
        std::rotate(pieces.begin(), pieces.begin() + order % pieces.size(), pieces.end());
        if (order & 0x80) std::reverse(pieces.begin(), pieces.end());
    }
    Built b;
    b.radio = radio;
    if (radio) b.line = "RF:";
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        Piece& p = pieces[i];
        const bool last = i + 1 == pieces.size();
        // The end of the line may cut the last value short; a value is short
        // anyway when the input ran out.
        if (last && p.width > 0 && (cut & 0x80)) p.value.truncate(cut % (p.width + 1));
        b.line += p.marker + p.value;
        if (!last) b.line += in.bytes(in.byte() % 4, plain);
        if (p.marker == ",CUSTOM:") b.custom = p.value;
        if (p.marker == ",MKID:") b.mkid = p.value;
        if (p.marker == ",RFch:") b.channel = p.value;
        if (p.marker == ",PID:") b.pid = p.value;
        if (p.marker == ",DID:") b.did = p.value;
        if (p.marker == ",KQ24") b.kq24 = true;
        if (p.marker == ",920D") b.m920d = true;
        if (p.marker == ",isAck:1") b.ack = true;
        if (p.marker == ",isChk:1") b.chk = true;
        if (p.marker == ",isDsp:1") b.dsp = true;
    }
    return b;
}

void checkAgainst(const Built& b) {
    const IdentityReport r = ParseIdentityReport(b.line);
    using Kind = IdentityReport::Kind;
    if (b.custom) {
        FUZZ_CHECK(r.kind == Kind::IrCustom);
        FUZZ_CHECK(r.irLabel == "CUSTOM:" + *b.custom);
        FUZZ_CHECK(r.maker == *b.custom);
        return;
    }
    if (b.mkid) {
        FUZZ_CHECK(r.kind == Kind::IrId);
        FUZZ_CHECK(r.irLabel == "VQM-ID:" + *b.mkid);
        FUZZ_CHECK(r.maker == b.mkid->left(4));
        FUZZ_CHECK(r.id == b.mkid->mid(5, 4));
        return;
    }
    if (!b.radio) {
        FUZZ_CHECK(r.kind == Kind::None);
        return;
    }
    FUZZ_CHECK(r.kind == Kind::Radio);
    FUZZ_CHECK(r.hasChannel == b.channel.has_value());
    if (b.channel) {
        FUZZ_CHECK(r.wantedChannel == *b.channel + "ch");
        // KQ24: channels 0 to 15; 920D: 24 to 37 without 32; else none.
        if (b.kq24) {
            FUZZ_CHECK(r.channels.size() == 16 && r.channels.first() == "00ch" &&
                       r.channels.last() == "15ch");
        } else if (b.m920d) {
            FUZZ_CHECK(r.channels.size() == 13 && r.channels.first() == "24ch" &&
                       r.channels.last() == "37ch" && !r.channels.contains("32ch"));
        } else {
            FUZZ_CHECK(r.channels.isEmpty());
        }
    }
    FUZZ_CHECK(r.ack == b.ack && r.chk == b.chk && r.dsp == b.dsp);
    FUZZ_CHECK(r.pid == b.pid);
    FUZZ_CHECK(r.deviceId == b.did);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    checkAgainst(build(in));

    // Any line at all: values are never longer than their width.
    const IdentityReport any =
        ParseIdentityReport(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    FUZZ_CHECK(any.maker.size() <= 4 && any.id.size() <= 4 && any.irLabel.size() <= 16);
    FUZZ_CHECK(!any.pid || any.pid->size() <= 9);
    FUZZ_CHECK(!any.deviceId || any.deviceId->size() <= 9);
    FUZZ_CHECK(any.channels.size() == 0 || any.channels.size() == 16 || any.channels.size() == 13);
    return 0;
}
