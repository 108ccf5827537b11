#pragma once
// Intel HEX firmware images: the scan that finds how much flash the boot
// loader must erase, the check of a whole image before it is sent, and the
// cutting of an image into the lines that go to the boot loader.
//
// The three read an image through one record model (ReadRecord, the address
// records' HexAddressing and the walk ImageRecords), so that what the check
// accepts, what the scan erases and what the sender sends agree.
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

// No image for a 128 KiB flash comes near this as HEX text (one data byte
// per record makes about 1.7 MB); a larger file is refused before it is read.
inline constexpr qint64 kMaxImageFileSize = 4 * 1024 * 1024;

// Record types.
enum HexRecordType : int {
    kHexData = 0,
    kHexEndOfFile = 1,
    kHexSegmentAddress = 2,  // base = value x 16
    kHexStartSegment = 3,
    kHexLinearAddress = 4,  // base = value x 65536
    kHexStartLinear = 5,
};

// One record, its fields read by their positions counted from the colon
// (count 1-2, offset 3-6, type 7-8, first two data bytes 9-12). Read as far
// as the line goes: a field that is cut short or not hexadecimal reads as 0,
// a type that is not hexadecimal as -1. Whether the record is well formed is
// RecordProblem's question.
struct HexRecord {
    int count = 0;
    uint16_t offset = 0;
    int type = -1;
    uint16_t value = 0;  // the address records' value
};
// nullopt: the line is no record (it does not start with ':').
std::optional<HexRecord> ReadRecord(const QByteArray& line);
// What is wrong with a line as a record (syntax, count, checksum, type and
// its length); nullopt for a well-formed record.
std::optional<QString> RecordProblem(const QByteArray& line);

// Where data records land: the base the last address record set, and how
// offsets add to it (within the segment for type 02, as Intel HEX has it).
class HexAddressing {
  public:
    // Takes the base from an address record; other records change nothing.
    void apply(const HexRecord& record);
    // The address of data byte `i` of a data record (may lie beyond the flash).
    uint32_t address(const HexRecord& data, int i) const;
    // An address record has been seen.
    bool based() const { return based_; }

  private:
    uint32_t base_ = 0;
    bool segmented_ = false;
    bool based_ = false;
};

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
    // Where the next line starts (just after the last line's line end).
    qsizetype position() const { return pos_; }

  private:
    const QByteArray& image_;
    qsizetype pos_ = 0;
};

// One line of an image as the boot loader gets it.
struct ImageLine {
    int number = 0;  // counted from 1
    QByteArray text;
    qsizetype end = 0;                // offset just after the line's last byte
    std::optional<HexRecord> record;  // nullopt: not a record
    bool endOfFile() const { return record && record->type == kHexEndOfFile; }
};

// The lines of an image in order, up to and including the end-of-file
// record: what the sender sends, the scan reads and the check judges. Lines
// after the end record are never sent and not looked at.
class ImageRecords {
  public:
    explicit ImageRecords(const QByteArray& image) : lines_(image) {}
    // The next line; false once the end record has been given or the image
    // has ended.
    bool next(ImageLine* line);
    bool endOfFileSeen() const { return ended_; }
    // The addressing after the lines given so far.
    const HexAddressing& addressing() const { return addressing_; }

  private:
    ImageLines lines_;
    HexAddressing addressing_;
    int number_ = 0;
    bool ended_ = false;
};

struct HexScan {
    uint16_t upperAddress = 0;  // the upper address word of the last address record seen
    uint16_t lowerAddress = 0;  // the load offset of the last data record seen
    int erasePages = 1;         // pages 0 .. erasePages-1 cover every byte written
};

// Reads the records up to the end-of-file record. Every data byte counts with
// its page (its address taken in the low 17 bits), so records out of order,
// across a page boundary or placed by segment addresses are erased too. The
// address words shown are those of an extended linear address record; after
// a segment address record, those of the data record's address.
HexScan ScanHexImage(const QByteArray& image);
// "LastAdrs[0x%04X:%04X] ErasePage:%03d".
QByteArray ScanSummary(const HexScan& scan);

// Reads the whole file; nullopt when it cannot be opened or read (an empty
// path included) or is larger than kMaxImageFileSize, with the reason in
// `why` when given.
std::optional<QByteArray> ReadImageFile(const QByteArray& path, QString* why = nullptr);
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

// Checks every record up to the end-of-file record: syntax, byte counts,
// checksums, record types, that there is an end record, that no data lies
// beyond the 128 KiB flash and that no data record before the end is empty
// (a loader may take any count 00 for the end). Empty lines are allowed
// (they are sent as empty lines).
std::optional<HexProblem> CheckHexImage(const QByteArray& image);
