// Firmware images: the line cutting, the scan, the check and the sender's
// walk over the lines.
//
// Input: read twice. As an image file: nothing reads past its bytes, and the
// lines with their line ends give the file back. As a stream of choices that
// makes an image whose facts are known from its making (support/HexRecords.h:
// where each data byte lands, where the end record is): every data byte's
// page is erased, the check takes the image exactly when it is whole and
// fits the flash, and every line up to the end record is sent.
#include <QByteArray>
#include <QByteArrayList>
#include <cstdlib>
#include <cstring>

#include "FuzzCheck.h"
#include "core/files/HexImage.h"
#include "support/HexRecords.h"

namespace {

void asFile(const uint8_t* data, size_t size) {
    // The bytes in a buffer of exactly their size (no terminating zero), so
    // that a read past them is a fault the address sanitizer reports.
    char* copy = static_cast<char*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    const QByteArray file = QByteArray::fromRawData(copy, qsizetype(size));

    ImageLines lines(file);
    QByteArray line, rebuilt;
    qsizetype end = 0, start = 0;
    QByteArrayList cut;
    while (lines.next(&line, &end)) {
        FUZZ_CHECK(!line.contains('\r') && !line.contains('\n'));
        FUZZ_CHECK(end == start + line.size());
        const QByteArray lineEnd = file.mid(end, lines.position() - end);
        // One line end, and none only at the end of the file.
        FUZZ_CHECK(lineEnd == "\r\n" || lineEnd == "\r" || lineEnd == "\n" ||
                   (lineEnd.isEmpty() && lines.position() == file.size()));
        rebuilt += line + lineEnd;
        cut << line;
        start = lines.position();
    }
    FUZZ_CHECK(rebuilt == file);

    // The sender's walk gives the lines in order, and stops only at an end
    // record or at the end of the file.
    ImageRecords walk(file);
    ImageLine given;
    int n = 0;
    while (walk.next(&given)) {
        FUZZ_CHECK(n < cut.size() && given.text == cut[n]);
        ++n;
    }
    FUZZ_CHECK(n == cut.size() || walk.endOfFileSeen());

    const HexScan scan = ScanHexImage(file);
    FUZZ_CHECK(scan.erasePages >= 1 && scan.erasePages <= kFlashPages);
    (void)CheckHexImage(file);
    std::free(copy);
}

void asChoices(const uint8_t* data, size_t size) {
    size_t at = 0;
    const hexrec::PlacedImage made = hexrec::PlaceImage(
        [&] { return at < size ? data[at++] : uint8_t(0); }, [&] { return at < size; });

    // Every data byte before the end record lies in a page that is erased.
    const int erased = ScanHexImage(made.image).erasePages;
    if (!made.pages.empty()) FUZZ_CHECK(*made.pages.rbegin() < erased);
    // And no more than those (unless data beyond the flash wraps round).
    if (!made.beyondFlash)
        FUZZ_CHECK(erased == (made.pages.empty() ? 1 : *made.pages.rbegin() + 1));

    // The check takes exactly the images that are whole and fit.
    FUZZ_CHECK(!CheckHexImage(made.image) == made.wellFormed());

    // Every line before the end record is sent, and the end record too.
    ImageRecords walk(made.image);
    ImageLine line;
    QByteArrayList sent;
    while (walk.next(&line)) sent << line.text;
    FUZZ_CHECK(sent == (made.endLine ? made.lines.mid(0, made.endLine) : made.lines));
    FUZZ_CHECK(walk.endOfFileSeen() == (made.endLine > 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    asFile(data, size);
    asChoices(data, size);
    return 0;
}
