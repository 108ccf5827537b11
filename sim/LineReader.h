#pragma once
// Cuts the bytes from the tool into command lines, removing the framing.
#include <string>
#include <string_view>
#include <vector>

#include "Options.h"

namespace sim {

struct ReceivedLine {
    std::string text;   // the line without header, delimiter or checksum
    std::string fault;  // why the framing is wrong; empty for a good line
};

class LineReader {
  public:
    explicit LineReader(Framing framing) : framing_(framing) {}

    // Takes the next bytes in order; appends every line they complete.
    void feed(std::string_view bytes, std::vector<ReceivedLine>& out);

    // Longer lines are refused: no command comes near it, an image record
    // holds at most 521 characters.
    static constexpr size_t kMaxLine = 4096;

  private:
    void feedText(char c, std::vector<ReceivedLine>& out);
    void feedBcc(char c, std::vector<ReceivedLine>& out);
    void append(char c, std::vector<ReceivedLine>& out);
    void finish(std::vector<ReceivedLine>& out);

    Framing framing_;
    std::string line_;
    unsigned sum_ = 0;       // byte sum of line_, for the checksum framing
    bool afterCr_ = false;   // an LF right after a CR belongs to that line end
    bool overlong_ = false;  // dropping the rest of an overlong line
};

}  // namespace sim
