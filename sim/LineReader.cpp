#include "LineReader.h"

namespace sim {

namespace {
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kCr = 0x0D;
constexpr char kLf = 0x0A;
}  // namespace

void LineReader::feed(std::string_view bytes, std::vector<ReceivedLine>& out) {
    for (char c : bytes) {
        if (framing_ == Framing::Bcc)
            feedBcc(c, out);
        else
            feedText(c, out);
    }
}

void LineReader::append(char c, std::vector<ReceivedLine>& out) {
    if (overlong_) return;
    if (line_.size() >= kMaxLine) {
        out.push_back({std::move(line_), "line longer than 4096 bytes"});
        line_.clear();
        sum_ = 0;
        overlong_ = true;
        return;
    }
    line_ += c;
    sum_ += static_cast<unsigned char>(c);
}

void LineReader::finish(std::vector<ReceivedLine>& out) {
    if (!overlong_) out.push_back({std::move(line_), {}});
    line_.clear();
    sum_ = 0;
    overlong_ = false;
}

void LineReader::feedText(char c, std::vector<ReceivedLine>& out) {
    bool crBefore = afterCr_;
    afterCr_ = false;
    switch (c) {
        case kLf:
            if (!crBefore) finish(out);  // a lone LF ends a line; after CR it is part of CR LF
            break;
        case kCr:
            finish(out);
            afterCr_ = true;
            break;
        case kEtx:
            finish(out);
            break;
        case kStx:
            // A header starts a new line: bytes before it without a line end
            // are noise on the line, not a command.
            line_.clear();
            sum_ = 0;
            overlong_ = false;
            break;
        default:
            append(c, out);
    }
}

void LineReader::feedBcc(char c, std::vector<ReceivedLine>& out) {
    if (c != kCr || overlong_) {
        if (c == kCr)
            finish(out);
        else
            append(c, out);
        return;
    }
    // A CR ends the line when the byte before it is the sum of the bytes
    // before that. Otherwise it may be the checksum byte itself (a line whose
    // sum is 0x0D); both cannot hold at once, since the sum of the line with
    // its checksum byte is even in the first case and 0x0D in the second.
    if (!line_.empty()) {
        unsigned last = static_cast<unsigned char>(line_.back());
        if (((sum_ - last) & 0xFF) == last) {
            line_.pop_back();
            finish(out);
            return;
        }
    }
    if ((sum_ & 0xFF) == static_cast<unsigned char>(kCr)) {
        append(c, out);
        return;
    }
    out.push_back({std::move(line_), "checksum does not match"});
    line_.clear();
    sum_ = 0;
}

}  // namespace sim
