/*
 * Turns HEX text into flash addresses and verdicts. ImageLines cuts the bytes into lines, and
 * ImageRecords reads each line as a record and applies it to the addressing before handing it out,
 * so the caller must ask addressing() before the next call of next(). ScanHexImage reads leniently
 * and folds the data addresses into a page count, while CheckHexImage puts lines through
 * RecordProblem first and stops at the first fault. The walk keeps a reference to the caller's
 * bytes, which must outlive it and stay unchanged.
 */
#include "core/files/HexImage.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/SmallFile.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The hexadecimal number in line[from, from + count), cut at the end of the
// line; nullopt when a digit there is not hexadecimal or nothing is there.
std::optional<uint32_t> hexField(const QByteArray& line, qsizetype from, int count) {
    // A field the line cuts short still gives the digits it has: in ":1" the two-digit count reads
    // as 1.
    const qsizetype end = std::min<qsizetype>(line.size(), from + count);
    if (from >= end) return std::nullopt;
    uint32_t value = 0;
    for (qsizetype i = from; i < end; ++i) {
        const int d = hexDigit(line[i]);
        if (d < 0) return std::nullopt;
        value = value * 16 + uint32_t(d);
    }
    return value;
}

// The width is a minimum: shorter values are zero-filled, longer ones are not cut.
QString hex(qulonglong value, int width) {
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

// ---- Records -------------------------------------------------------------------

std::optional<HexRecord> ReadRecord(const QByteArray& line) {
    if (line.isEmpty() || line[0] != ':') return std::nullopt;
    HexRecord r;
    // An unreadable field does not reject the record, so the scan can go on. Two and four digits
    // reach at most 0xFF and 0xFFFF, so the narrowing casts lose nothing.
    r.count = int(hexField(line, 1, 2).value_or(0));
    r.offset = uint16_t(hexField(line, 3, 4).value_or(0));
    // A type cut short or not hexadecimal is no type the loader knows.
    const std::optional<uint32_t> type = line.size() >= 9 ? hexField(line, 7, 2) : std::nullopt;
    r.type = type ? int(*type) : -1;
    // Only address records give this field a meaning. In ":00000001FF" there is no data, so it
    // picks up the checksum and reads as 0xFF.
    r.value = uint16_t(hexField(line, 9, 4).value_or(0));
    return r;
}

std::optional<QString> RecordProblem(const QByteArray& line) {
    if (line.isEmpty() || line[0] != ':')
        return QStringLiteral("no record (does not start with ':')");
    // Must come before fromHex, which skips characters that are not hexadecimal and would hide
    // them. The position reported counts the colon as 0.
    for (qsizetype i = 1; i < line.size(); ++i)
        if (hexDigit(line[i]) < 0) return QStringLiteral("character not hexadecimal at %1").arg(i);
    const qsizetype digits = line.size() - 1;
    if (digits % 2 != 0) return QStringLiteral("odd number of digits");
    // Ten digits are the five bytes a record has without data: count, two of offset, type and
    // checksum. From here on bytes[3] and the last byte exist.
    if (digits < 10) return QStringLiteral("record too short");
    const QByteArray bytes = QByteArray::fromHex(line.mid(1));
    const int count = uint8_t(bytes[0]);
    if (bytes.size() != count + 5)
        return QStringLiteral("byte count %1 but %2 data bytes")
            .arg(hex(count, 2))
            .arg(bytes.size() - 5);
    unsigned sum = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) sum += uint8_t(bytes[i]);
    // The checksum brings the sum of all bytes to 0 in its low eight bits: ":00000001FF" sums to 1
    // before its last byte, and 0x100 - 1 is 0xFF. The outer mask turns 0x100 into 0 when the sum
    // already ends in 00.
    const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
    const unsigned given = uint8_t(bytes[bytes.size() - 1]);
    if (given != expected)
        return QStringLiteral("checksum %1, expected %2").arg(hex(given, 2), hex(expected, 2));
    const int type = uint8_t(bytes[3]);
    static constexpr int kLength[] = {-1, 0, 2, 4, 2, 4};  // by type; -1: any
    // This test keeps the index into kLength within its six entries.
    if (type > kHexStartLinear) return QStringLiteral("unknown record type %1").arg(hex(type, 2));
    if (kLength[type] >= 0 && count != kLength[type])
        return QStringLiteral("record type %1 with %2 data bytes")
            .arg(type, 2, 10, QLatin1Char('0'))
            .arg(count);
    return std::nullopt;
}

void HexAddressing::apply(const HexRecord& r) {
    if (r.type == kHexLinearAddress) {
        base_ = uint32_t(r.value) << 16;
        segmented_ = false;
        // Set even for base 0, because it changes the wrapping: with offset 0xFFFF, byte 1 lands
        // at 0x10000 after a linear record of value 0, but at 0 when no address record came
        // before.
        based_ = true;
    } else if (r.type == kHexSegmentAddress) {
        base_ = uint32_t(r.value) << 4;
        segmented_ = true;
        based_ = true;
    }
}

uint32_t HexAddressing::address(const HexRecord& data, int i) const {
    // Segment addressing wraps within its 64 KiB, and so do the 16-bit
    // addresses of an image without address records (there is no bit above
    // them); linear addressing runs on into the next 64 KiB.
    if (segmented_ || !based_) return base_ + ((uint32_t(data.offset) + uint32_t(i)) & 0xFFFF);
    return base_ + uint32_t(data.offset) + uint32_t(i);
}

// ---- Lines ---------------------------------------------------------------------

bool ImageLines::next(QByteArray* line, qsizetype* end) {
    // Bytes that end in a line end give no extra empty line: "A" CR LF is one line.
    if (pos_ >= image_.size()) return false;
    qsizetype stop = pos_;
    while (stop < image_.size() && image_[stop] != '\r' && image_[stop] != '\n') ++stop;
    // Copied into the caller's line, whose room a walk reuses line by line.
    line->resize(stop - pos_);
    std::memcpy(line->data(), image_.constData() + pos_, size_t(stop - pos_));
    *end = stop;
    pos_ = stop;
    if (pos_ < image_.size()) {
        // One line end: CR LF together, or a lone CR or LF.
        if (image_[pos_] == '\r' && pos_ + 1 < image_.size() && image_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
    }
    return true;
}

bool ImageRecords::next(ImageLine* line) {
    if (ended_) return false;
    if (!lines_.next(&line->text, &line->end)) return false;
    line->number = ++number_;
    line->record = ReadRecord(line->text);
    // A line that is no record leaves the base as it was.
    if (line->record) addressing_.apply(*line->record);
    // Set after the line is filled, so the end record itself is still given and only the following
    // call returns false.
    ended_ = line->endOfFile();
    return true;
}

// ---- The scan ------------------------------------------------------------------

HexScan ScanHexImage(const QByteArray& image) {
    HexScan scan;
    int highestPage = 0;
    ImageRecords walk(image);
    ImageLine line;
    while (walk.next(&line)) {
        if (!line.record) continue;
        const HexRecord& r = *line.record;
        if (r.type == kHexLinearAddress) {
            scan.upperAddress = r.value;
        } else if (r.type == kHexSegmentAddress) {
            scan.upperAddress = uint16_t((uint32_t(r.value) << 4) >> 16);
        } else if (r.type == kHexData) {
            const HexAddressing& at = walk.addressing();
            scan.lowerAddress = r.offset;
            if (at.based() && r.count > 0) {
                // Shown as the address it lands at (segment bases are not
                // multiples of 64 KiB).
                const uint32_t first = at.address(r, 0);
                // After a linear record both halves already match. After segment value 0x1234,
                // offset 0x0010 lands at 0x12350 and shows as 0001:2350.
                if (first >> 16 != scan.upperAddress || (first & 0xFFFF) != r.offset) {
                    scan.upperAddress = uint16_t(first >> 16);
                    scan.lowerAddress = uint16_t(first & 0xFFFF);
                }
            }
            for (int i = 0; i < r.count; ++i) {
                // The window is a power of two, so the mask keeps the low 17 bits: 0x08010000
                // becomes 0x10000, page 64. The page therefore stays within 0 to 127.
                const uint32_t address = at.address(r, i) & (kFlashWindow - 1);
                highestPage = std::max(highestPage, int(address / kFlashPageSize));
            }
        }
    }
    // An image without data still gives one page.
    scan.erasePages = highestPage + 1;
    return scan;
}

QByteArray ScanSummary(const HexScan& scan) {
    return QString::asprintf("LastAdrs[0x%04X:%04X] ErasePage:%03d", scan.upperAddress,
                             scan.lowerAddress, scan.erasePages)
        .toLatin1();
}

std::optional<QByteArray> ReadImageFile(const QByteArray& path, QString* why) {
    const auto refuse = [why](const QString& reason) -> std::optional<QByteArray> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (path.isEmpty()) return refuse(QStringLiteral("no file named"));
    SmallFile file = ReadSmallFile(QFile::decodeName(path), kMaxImageFileSize);
    if (file.status == SmallFile::Status::TooLarge)
        return refuse(QStringLiteral("larger than %1 MiB: no firmware image")
                          .arg(kMaxImageFileSize / (1024 * 1024)));
    if (!file.ok()) return refuse(file.why);
    // The move is needed because a member of a local is not moved on return by itself; without it
    // the result would be built by copying.
    return std::move(file.bytes);
}

// A failed read gives the same result as an empty image, one page and address 0; the reason is
// available only from ReadImageFile.
HexScan ScanHexFile(const QByteArray& path) {
    return ScanHexImage(ReadImageFile(path).value_or(QByteArray()));
}

// ---- The check -----------------------------------------------------------------

QString ProblemText(const HexProblem& problem) {
    return QStringLiteral("Line %1: %2").arg(problem.line).arg(problem.reason);
}

std::optional<HexProblem> CheckHexImage(const QByteArray& image) {
    std::vector<bool> written(kFlashWindow, false);
    ImageRecords walk(image);
    ImageLine line;
    int number = 0;
    while (walk.next(&line)) {
        number = line.number;
        // RecordProblem would refuse an empty line as no record.
        if (line.text.isEmpty()) continue;
        if (std::optional<QString> reason = RecordProblem(line.text))
            return HexProblem{number, *reason};
        // Safe to dereference only after RecordProblem, which has turned away lines without a
        // colon.
        const HexRecord& r = *line.record;
        if (r.type != kHexData) continue;
        if (r.count == 0)
            return HexProblem{number,
                              QStringLiteral("data record without data (a loader may take it "
                                             "for the end of the image)")};
        for (int i = 0; i < r.count; ++i) {
            const uint32_t address = walk.addressing().address(r, i);
            // Unlike the scan, the check does not mask the address, and this test must precede the
            // use of `written`, which has one flag per flash byte.
            if (address >= kFlashWindow) {
                // The highest address need not belong to the last byte, since segment offsets can
                // wrap back to the start of their 64 KiB.
                uint32_t last = address;
                for (int j = i; j < r.count; ++j)
                    last = std::max(last, walk.addressing().address(r, j));
                return HexProblem{
                    number, QStringLiteral("data beyond 128 KiB (up to 0x%1)").arg(hex(last, 5))};
            }
            // Two records for one byte: which the flash keeps depends on the
            // loader, so the image says two things at once.
            if (written[address])
                return HexProblem{
                    number,
                    QStringLiteral("data for 0x%1 again (records overlap)").arg(hex(address, 5))};
            written[address] = true;
        }
    }
    if (walk.endOfFileSeen()) return std::nullopt;
    return HexProblem{number + 1, QStringLiteral("no end-of-file record")};
}
