#pragma once
// Shared by the fuzz targets that build a value from the input and check
// what a parser gives back for it: the input read as a stream of choices.
#include <QByteArray>
#include <cstddef>
#include <cstdint>

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    // The next byte, 0 once the input is used up.
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // `n` bytes (fewer once the input is used up), each mapped by `map`.
    template <typename Map>
    QByteArray bytes(qsizetype n, Map map) {
        QByteArray out;
        while (n-- > 0 && !empty()) out += char(map(byte()));
        return out;
    }
    QByteArray bytes(qsizetype n) {
        return bytes(n, [](uint8_t b) { return b; });
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
