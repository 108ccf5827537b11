#pragma once
// Intel HEX firmware images: the scan that finds how much flash the boot
// loader must erase, the check of a whole image before it is sent, and the
// cutting of an image into the lines that go to the boot loader.
//
// An image is held as the file's bytes; nothing here reads past them.
#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <cstdint>
#include <optional>

// The boot loader erases whole 1 KiB pages of a 128 KiB flash.
inline constexpr int kFlashPageSize = 1024;
inline constexpr uint32_t kFlashWindow = 0x20000;
inline constexpr int kFlashPages = kFlashWindow / kFlashPageSize;

struct HexScan {
    uint16_t upperAddress = 0;  // the last extended linear address value seen
    uint16_t lowerAddress = 0;  // the load offset of the last data record seen
    int erasePages = 1;         // pages 0 .. erasePages-1 cover every byte written
};

// Walks the records up to the first one with byte count 00. Each data record
// counts with every page it writes to (its address taken in the low 17 bits),
// so records out of order or across a page boundary are erased too.
HexScan ScanHexImage(const QByteArray& image);
// "LastAdrs[0x%04X:%04X] ErasePage:%03d".
QByteArray ScanSummary(const HexScan& scan);

// Reads the whole file; nullopt when it cannot be opened or read (an empty
// path included).
std::optional<QByteArray> ReadImageFile(const QByteArray& path);
// Scans the file; an unreadable one scans as an image without records.
HexScan ScanHexFile(const QByteArray& path);

// The first thing wrong with an image, by its line (counted from 1).
struct HexProblem {
    int line = 0;
    QString reason;
    bool operator==(const HexProblem&) const = default;
};
// "Line 12: checksum 5F, expected 5E".
QString ProblemText(const HexProblem& problem);

// Checks record syntax, byte counts, checksums, record types, the
// end-of-file record and that no data lies beyond the 128 KiB flash. Empty
// lines are allowed (they are sent as empty lines); lines after the
// end-of-file record are never sent and not looked at.
std::optional<HexProblem> CheckHexImage(const QByteArray& image);

// Cuts an image into lines the way they go to the boot loader: a line ends
// at CR LF, at a lone CR or at a lone LF; the end is not part of the line.
// An empty line between two ends is a line of its own; the end of the last
// line is optional.
class ImageLines {
  public:
    explicit ImageLines(const QByteArray& image) : image_(image) {}
    // The next line, or false at the end of the image. `end` is the offset
    // just after the line's last byte (before its line end).
    bool next(QByteArray* line, qsizetype* end);

  private:
    const QByteArray& image_;
    qsizetype pos_ = 0;
};
QByteArrayList SplitImageLines(const QByteArray& image);
