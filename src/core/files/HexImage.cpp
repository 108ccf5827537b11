#include "core/files/HexImage.h"

#include <QFile>
#include <algorithm>

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The hexadecimal number in image[from, from + count), cut at the end of the
// image. Text that is not hexadecimal (or nothing at all) reads as 0.
uint32_t hexField(const QByteArray& image, qsizetype from, int count) {
    const qsizetype end = std::min<qsizetype>(image.size(), from + count);
    if (from >= end) return 0;
    uint32_t value = 0;
    for (qsizetype i = from; i < end; ++i) {
        const int d = hexDigit(image[i]);
        if (d < 0) return 0;
        value = value * 16 + uint32_t(d);
    }
    return value;
}

char at(const QByteArray& image, qsizetype i) {
    return i < image.size() ? image[i] : '\0';
}

// The highest flash page that `length` bytes from `address` write to.
int lastPageWritten(uint32_t address, uint32_t length) {
    const uint32_t first = address & (kFlashWindow - 1);
    const uint32_t last = (address + std::max<uint32_t>(length, 1) - 1) & (kFlashWindow - 1);
    // A record that runs over the end of the window writes its top page.
    if (last < first) return kFlashPages - 1;
    return int(last / kFlashPageSize);
}

}  // namespace

HexScan ScanHexImage(const QByteArray& image) {
    HexScan scan;
    int highestPage = 0;
    for (qsizetype i = 0; i < image.size(); ++i) {
        if (image[i] != ':') continue;
        if (at(image, i + 1) == '0' && at(image, i + 2) == '0') break;  // the end record
        const char type = at(image, i + 8);
        if (type == '4') {
            scan.upperAddress = uint16_t(hexField(image, i + 9, 4));
            i += 11;  // the walk goes on at the record's position 12
        } else if (type == '0') {
            scan.lowerAddress = uint16_t(hexField(image, i + 3, 4));
            const uint32_t length = hexField(image, i + 1, 2);
            highestPage = std::max(
                highestPage,
                lastPageWritten((uint32_t(scan.upperAddress) << 16) | scan.lowerAddress, length));
            i += 5;  // position 6
        }
    }
    scan.erasePages = highestPage + 1;
    return scan;
}

QByteArray ScanSummary(const HexScan& scan) {
    return QString::asprintf("LastAdrs[0x%04X:%04X] ErasePage:%03d", scan.upperAddress,
                             scan.lowerAddress, scan.erasePages)
        .toLatin1();
}

std::optional<QByteArray> ReadImageFile(const QByteArray& path) {
    if (path.isEmpty()) return std::nullopt;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

HexScan ScanHexFile(const QByteArray& path) {
    return ScanHexImage(ReadImageFile(path).value_or(QByteArray()));
}

// ---- Lines ---------------------------------------------------------------------

bool ImageLines::next(QByteArray* line, qsizetype* end) {
    if (pos_ >= image_.size()) return false;
    qsizetype stop = pos_;
    while (stop < image_.size() && image_[stop] != '\r' && image_[stop] != '\n') ++stop;
    *line = image_.mid(pos_, stop - pos_);
    *end = stop;
    pos_ = stop;
    if (pos_ < image_.size()) {
        // One line end: CR LF together, or a lone CR or LF.
        if (image_[pos_] == '\r' && pos_ + 1 < image_.size() && image_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
    }
    return true;
}

QByteArrayList SplitImageLines(const QByteArray& image) {
    QByteArrayList lines;
    ImageLines walk(image);
    QByteArray line;
    qsizetype end;
    while (walk.next(&line, &end)) lines << line;
    return lines;
}

// ---- The check -----------------------------------------------------------------

QString ProblemText(const HexProblem& problem) {
    return QStringLiteral("Line %1: %2").arg(problem.line).arg(problem.reason);
}

namespace {

QString hex(qulonglong value, int width) {
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

std::optional<QString> recordProblem(const QByteArray& line, uint32_t* base, bool* end) {
    if (line[0] != ':') return QStringLiteral("no record (does not start with ':')");
    const qsizetype digits = line.size() - 1;
    for (qsizetype i = 1; i < line.size(); ++i)
        if (hexDigit(line[i]) < 0) return QStringLiteral("character not hexadecimal at %1").arg(i);
    if (digits % 2 != 0) return QStringLiteral("odd number of digits");
    if (digits < 10) return QStringLiteral("record too short");
    QByteArray bytes = QByteArray::fromHex(line.mid(1));
    const int count = uint8_t(bytes[0]);
    if (bytes.size() != count + 5)
        return QStringLiteral("byte count %1 but %2 data bytes")
            .arg(hex(count, 2))
            .arg(bytes.size() - 5);
    unsigned sum = 0;
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) sum += uint8_t(bytes[i]);
    const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
    const unsigned given = uint8_t(bytes[bytes.size() - 1]);
    if (given != expected)
        return QStringLiteral("checksum %1, expected %2").arg(hex(given, 2), hex(expected, 2));
    const int type = uint8_t(bytes[3]);
    const uint32_t offset = (uint32_t(uint8_t(bytes[1])) << 8) | uint8_t(bytes[2]);
    const auto value16 = [&] { return (uint32_t(uint8_t(bytes[4])) << 8) | uint8_t(bytes[5]); };
    static constexpr int kLength[] = {-1, 0, 2, 4, 2, 4};  // by type; -1: any
    if (type > 5) return QStringLiteral("unknown record type %1").arg(hex(type, 2));
    if (kLength[type] >= 0 && count != kLength[type])
        return QStringLiteral("record type %1 with %2 data bytes")
            .arg(type, 2, 10, QLatin1Char('0'))
            .arg(count);
    switch (type) {
        case 0: {
            const uint64_t last = uint64_t(*base) + offset + std::max(count, 1) - 1;
            if (last >= kFlashWindow)
                return QStringLiteral("data beyond 128 KiB (up to 0x%1)").arg(hex(last, 5));
            break;
        }
        case 1:
            *end = true;
            break;
        case 2:
            *base = value16() << 4;
            break;
        case 4:
            *base = value16() << 16;
            break;
        default:
            break;  // start addresses: nothing written
    }
    return std::nullopt;
}

}  // namespace

std::optional<HexProblem> CheckHexImage(const QByteArray& image) {
    ImageLines walk(image);
    QByteArray line;
    qsizetype end;
    int number = 0;
    uint32_t base = 0;
    bool endRecord = false;
    while (walk.next(&line, &end)) {
        ++number;
        if (line.isEmpty()) continue;
        if (auto reason = recordProblem(line, &base, &endRecord))
            return HexProblem{number, *reason};
        if (endRecord) return std::nullopt;
    }
    return HexProblem{number + 1, QStringLiteral("no end-of-file record")};
}
