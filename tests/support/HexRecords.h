#pragma once
// Intel HEX records for tests and benchmarks: one builder for the core, window,
// substitute and benchmark tests. The plain part needs only the standard
// library (the substitute's tests have no Qt); where Qt is at hand there are
// QByteArray forms and images made by GNU objcopy.
#include <cstdint>
#include <string>
#include <string_view>

namespace hexrec {

// A well-formed record: count, offset, type, data, checksum, in upper case.
inline std::string Record(int type, uint32_t offset, std::string_view data) {
    std::string bytes;
    bytes += char(data.size());
    bytes += char((offset >> 8) & 0xFF);
    bytes += char(offset & 0xFF);
    bytes += char(type);
    bytes += data;
    unsigned sum = 0;
    for (unsigned char c : bytes) sum += c;
    bytes += char((0x100 - (sum & 0xFF)) & 0xFF);
    static const char* const kDigits = "0123456789ABCDEF";
    std::string out = ":";
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}
inline std::string Word(uint16_t value) {
    return std::string{char(value >> 8), char(value & 0xFF)};
}
// Type 04: data records that follow land at value x 65536 + offset.
inline std::string LinearAddress(uint16_t upper) {
    return Record(4, 0, Word(upper));
}
// Type 02: data records that follow land at value x 16 + offset.
inline std::string SegmentAddress(uint16_t segment) {
    return Record(2, 0, Word(segment));
}
inline std::string Data(uint32_t offset, std::string_view data) {
    return Record(0, offset, data);
}
inline const std::string kEnd = ":00000001FF";

}  // namespace hexrec

#if __has_include(<QByteArray>)
#include <QByteArray>
#include <QByteArrayList>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>
#include <set>

namespace hexrec {

inline QByteArray Rec(int type, uint32_t offset, const QByteArray& data) {
    return QByteArray::fromStdString(Record(type, offset, data.toStdString()));
}
inline QByteArray UpperQ(uint16_t upper) {
    return QByteArray::fromStdString(LinearAddress(upper));
}
inline QByteArray SegmentQ(uint16_t segment) {
    return QByteArray::fromStdString(SegmentAddress(segment));
}
inline const QByteArray kEndQ = ":00000001FF";

// The lines, each ended by `end`.
inline QByteArray Join(const QByteArrayList& lines, const char* end = "\r\n") {
    QByteArray all;
    for (const QByteArray& l : lines) all += l + end;
    return all;
}

// `size` bytes that differ from place to place.
inline QByteArray Pattern(int size, uint32_t seed = 1) {
    QByteArray bytes(size, Qt::Uninitialized);
    uint32_t x = seed * 2654435761u + 12345u;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return bytes;
}

// An image of `records` data records of 16 bytes each from address 0,
// between its upper-address record and its end record.
inline QByteArrayList ImageLines(int records) {
    QByteArrayList lines{UpperQ(0)};
    for (int i = 0; i < records; ++i) lines << Rec(0, uint32_t(i) * 16, Pattern(16, i));
    lines << kEndQ;
    return lines;
}

// The image GNU objcopy makes of `binary` placed at `start`; nullopt (with
// the reason in `error`) when objcopy cannot be run.
inline std::optional<QByteArray> ObjcopyImage(const QByteArray& binary, uint32_t start,
                                              QString* error = nullptr) {
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("image.bin"));
    const QString out = dir.filePath(QStringLiteral("image.hex"));
    QFile f(in);
    if (!f.open(QIODevice::WriteOnly) || f.write(binary) != binary.size()) return std::nullopt;
    f.close();
    QProcess p;
    p.start(QStringLiteral("objcopy"),
            {QStringLiteral("-I"), QStringLiteral("binary"), QStringLiteral("-O"),
             QStringLiteral("ihex"), QStringLiteral("--change-addresses"),
             QStringLiteral("0x%1").arg(start, 0, 16), in, out});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("objcopy: ") + p.errorString() +
                     QString::fromLocal8Bit(p.readAllStandardError());
        return std::nullopt;
    }
    QFile hex(out);
    if (!hex.open(QIODevice::ReadOnly)) return std::nullopt;
    return hex.readAll();
}

// An image made from a stream of choices (a fuzzer's input, or random
// bytes), with the facts that its making fixes: which lines it has, where
// its end record is and which flash pages its data bytes reach. Each data
// record is given its address first and then placed by a linear (04) or
// segment (02) address record or by the base already in force, never across
// the 64 KiB of its base, so where every byte lands is known without reading
// the image back.
struct PlacedImage {
    QByteArray image;
    QByteArrayList lines;
    int endLine = 0;                  // the end record's line (from 1); 0: none
    std::set<int> pages;              // pages written before the end record
    bool emptyDataBeforeEnd = false;  // a data record with count 00
    bool beyondFlash = false;         // data at or above 128 KiB
    bool overlap = false;             // a byte given by two records
    bool wellFormed() const {
        return endLine > 0 && !emptyDataBeforeEnd && !beyondFlash && !overlap;
    }
};

// `next` gives a byte (0-255) per call, and 0s once the choices run out;
// `more` says whether any are left. The first byte chooses the line ends;
// then every line takes two bytes (a, b): its kind (a & 7: 0-4 a data
// record, 5 an empty line, 6 a start address record, 7 the end record), for
// data the addressing (a >> 3 & 3: 0 linear, 1 segment, 2-3 the base in
// force where the record fits it), the count ((a >> 5) x 5, so 0 to 35) and
// the address (b x 0x240 + 0x3F0: all of the flash and a little beyond, some
// records across a page end); b also says how far below the address a
// segment starts. The data bytes themselves take no choices.
template <typename Next, typename More>
PlacedImage PlaceImage(Next next, More more, int maxLines = 300) {
    PlacedImage out;
    const char* const kEnds[] = {"\r\n", "\n", "\r"};
    const char* const end = kEnds[next() % 3];
    uint32_t base = 0;  // data records now land at base + offset
    std::set<uint32_t> written;
    bool afterEnd = false;
    uint8_t fill = 0;
    const auto add = [&](const QByteArray& line) { out.lines << line; };
    while (more() && out.lines.size() < maxLines) {
        const uint8_t a = uint8_t(next()), b = uint8_t(next());
        const int kind = a & 7;
        if (afterEnd) {
            // Whatever follows the end record is never looked at.
            add(QByteArray(1 + b % 8, char('!' + a % 90)));
        } else if (kind <= 4) {
            const int count = (a >> 5) * 5;
            uint32_t address = uint32_t(b) * 0x240 + 0x3F0;
            const int how = (a >> 3) & 3;
            const bool fits = address >= base && address + uint32_t(count) <= base + 0x10000;
            if (how == 0 || (how >= 2 && !fits && (b & 1))) {
                add(UpperQ(uint16_t(address >> 16)));
                base = address & 0xFFFF0000u;
                // Not across the end of its 64 KiB.
                if (address + uint32_t(count) > base + 0x10000) address = base + 0x10000 - count;
            } else if (how == 1 || !fits) {
                // A segment at or below the address, close enough for the
                // record to end within it.
                const uint32_t back = uint32_t(b & 0xF) * 0x800;
                base = (address >= back ? address - back : 0) & ~0xFu;
                add(SegmentQ(uint16_t(base >> 4)));
            }
            QByteArray data(count, Qt::Uninitialized);
            for (char& c : data) c = char(fill++);
            add(Rec(0, address - base, data));
            if (count == 0) out.emptyDataBeforeEnd = true;
            for (uint32_t at = address; at < address + uint32_t(count); ++at) {
                if (at >= 0x20000) {
                    out.beyondFlash = true;
                } else {
                    out.pages.insert(int(at / 1024));
                    if (!written.insert(at).second) out.overlap = true;
                }
            }
        } else if (kind == 5) {
            add(QByteArray());
        } else if (kind == 6) {
            add(Rec(b & 1 ? 3 : 5, 0, QByteArray(4, char(b))));
        } else {
            add(kEndQ);
            out.endLine = int(out.lines.size());
            afterEnd = true;
        }
    }
    out.image = Join(out.lines, end);
    return out;
}

// The 1 KiB pages that `size` bytes placed at `start` reach.
inline std::set<int> PagesOf(uint32_t start, uint32_t size) {
    std::set<int> pages;
    for (uint32_t a = start; a < start + size; ++a) pages.insert(int(a / 1024));
    return pages;
}

}  // namespace hexrec
#endif
