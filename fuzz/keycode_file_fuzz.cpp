// The key-code table file: reading gives the same table whether the file's
// bytes come whole or in any chunking; and a table written and read back
// keeps every field the format can hold.
//
// Input: chunk seed (byte 0), largest chunk (byte 1), then the bytes that are
// read as a file; the same bytes also make up the cells of a table that is
// written and read back.
#include <QByteArray>
#include <QList>

#include "FuzzCheck.h"
#include "core/files/KeyCodeFile.h"

namespace {

QList<KeyCodeRow> readChunked(const QByteArray& content, uint8_t seed, size_t maxChunk,
                              bool* endedEarly) {
    KeyCodeFileReader reader;
    Chunker chunks(seed);
    *endedEarly = false;
    for (qsizetype at = 0; at < content.size();) {
        const qsizetype n = qMin<qsizetype>(chunks.next(maxChunk), content.size() - at);
        if (!reader.feed(content.mid(at, n))) {
            *endedEarly = true;
            break;
        }
        at += n;
    }
    reader.finish();
    return reader.rows();
}

// What a code cell may hold and still come back: no line end, no quote
// before a comma (that closes the code), no field marker (markers are found
// anywhere in the line), and no comma first (it would close an empty code).
QByteArray holdableCode(QByteArray code) {
    code.replace('\r', ' ').replace('\n', ' ');
    code.replace("\",", "'");
    code.replace("DLM:", "DLM;").replace("REP:", "REP;").replace("CMT:", "CMT;");
    if (code.startsWith(',')) code[0] = ';';
    return code;
}

// A comment runs to the end of its line.
QByteArray holdableComment(QByteArray comment) {
    return comment.replace('\r', ' ').replace('\n', ' ');
}

// What a cell comes back as: the four delimiters the file knows, the two
// repeat texts, and nothing at all for a key without a code.
KeyCodeRow expectedBack(const KeyCodeRow& row) {
    if (row.txCode.isEmpty()) return {};
    KeyCodeRow back = row;
    back.delimit = DelimiterName(DelimiterCode(row.delimit));
    back.repeat = RepeatName(RepeatCode(row.repeat));
    return back;
}

// Cuts the input into cells, separated by 0xFF bytes; a table of rows from them.
QList<KeyCodeRow> tableFrom(const QByteArray& bytes) {
    static const QByteArray kDelimitTexts[] = {"CRLF", "CR", "LF", "ETX", "NONE", "", "cr"};
    static const QByteArray kRepeatTexts[] = {" - ", "Rep", "", "rep"};
    QList<QByteArray> cells = bytes.split('\xff');
    QList<KeyCodeRow> rows = EmptyKeyCodeRows();
    for (qsizetype i = 0; i + 1 < cells.size() && i / 2 < kKeyCount; i += 2) {
        KeyCodeRow& row = rows[i / 2];
        QByteArray code = cells[i];
        // The first byte of a code picks the row's delimiter and repeat.
        const uint8_t pick = code.isEmpty() ? 0 : uint8_t(code.at(0));
        row.txCode = holdableCode(code.mid(1));
        row.delimit = kDelimitTexts[pick % 7];
        row.repeat = kRepeatTexts[(pick / 7) % 4];
        row.comment = holdableComment(cells[i + 1]);
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const QByteArray content(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));

    // Whole or chunked, the same rows.
    const QList<KeyCodeRow> whole = ParseKeyCodeFile(content);
    FUZZ_CHECK(whole.size() == kKeyCount);
    bool ended = false;
    FUZZ_CHECK(readChunked(content, data[0], 1 + data[1], &ended) == whole);
    FUZZ_CHECK(readChunked(content, 0, 1, &ended) == whole);

    // A table written and read back.
    QList<KeyCodeRow> table = tableFrom(content);
    QList<KeyCodeRow> cleaned = table;
    const int last = CleanKeyCodeRows(cleaned);
    const QByteArray file = FormatKeyCodeFile(cleaned, last);
    FUZZ_CHECK(file.count("\r\n") == last);
    const QList<KeyCodeRow> back = ParseKeyCodeFile(file);
    for (int r = 0; r < kKeyCount; ++r) FUZZ_CHECK(back[r] == expectedBack(table[r]));
    // And written again, byte for byte the same file.
    QList<KeyCodeRow> again = back;
    FUZZ_CHECK(FormatKeyCodeFile(again, CleanKeyCodeRows(again)) == file);
    return 0;
}
