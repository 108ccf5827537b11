// The registered-device file: a grid written and read back gives every row
// its own comment, whatever the comments and the receiver's cells hold (line
// ends, ",MEM", brackets); and any bytes read as a file give 128 comments,
// none holding a line end.
//
// Input: the bytes read as a file; the same bytes also make up the grid,
// as cells separated by 0xFF bytes, four to a row, the first byte of each
// row choosing its row number and condition.
#include <QByteArray>
#include <QList>

#include "FuzzCheck.h"
#include "core/files/DeviceFile.h"

namespace {

// What the file keeps of a comment: each line end (CR LF, or a lone CR or
// LF) as one blank.
QByteArray keptComment(const QByteArray& comment) {
    QByteArray out;
    for (qsizetype i = 0; i < comment.size(); ++i) {
        const char c = comment[i];
        if (c == '\r' && i + 1 < comment.size() && comment[i + 1] == '\n') ++i;
        out += c == '\r' || c == '\n' ? ' ' : c;
    }
    return out;
}

QList<DeviceRow> gridFrom(const QByteArray& bytes) {
    static const QByteArray kConditions[] = {"", "\x81\x5a", "\x8b\x78\x8e\x7e", "x"};
    QList<DeviceRow> rows(kDeviceSlots);
    const QList<QByteArray> cells = bytes.split('\xff');
    for (qsizetype i = 0; i + 3 < cells.size(); i += 4) {
        const QByteArray& first = cells[i];
        const uint8_t pick = first.isEmpty() ? 0 : uint8_t(first[0]);
        DeviceRow& row = rows[pick % kDeviceSlots];
        row.condition = (pick & 0x80) ? first.mid(1) : kConditions[(pick >> 5) & 3];
        row.deviceId = cells[i + 1];
        row.channel = cells[i + 2];
        row.comment = cells[i + 3];
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));

    // Any file.
    const QList<QByteArray> any = ParseDeviceFile(content);
    FUZZ_CHECK(any.size() == kDeviceSlots);
    for (const QByteArray& comment : any)
        FUZZ_CHECK(!comment.contains('\r') && !comment.contains('\n'));

    // A grid written and read back.
    const QList<DeviceRow> grid = gridFrom(content);
    const QByteArray file = FormatDeviceFile(grid);
    int last = 0;
    for (int r = 1; r <= kDeviceSlots; ++r)
        if (!grid[r - 1].condition.isEmpty()) last = r;
    // One line per row up to the last device, and no line end elsewhere.
    FUZZ_CHECK(file.count("\r\n") == last);
    FUZZ_CHECK(file.count('\r') == last && file.count('\n') == last);
    const QList<QByteArray> back = ParseDeviceFile(file);
    for (int r = 1; r <= kDeviceSlots; ++r) {
        const DeviceRow& row = grid[r - 1];
        FUZZ_CHECK(back[r - 1] ==
                   (row.condition.isEmpty() ? QByteArray() : keptComment(row.comment)));
    }
    return 0;
}
