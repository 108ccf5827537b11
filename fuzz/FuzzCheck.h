#pragma once
// Shared by the fuzz targets: a property that does not hold stops the run
// with the input saved by libFuzzer, like any crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, \
                         #cond);                                                            \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

// Chunk sizes drawn from a seed, so that one input byte chooses how the rest
// of the input is cut into pieces.
class Chunker {
  public:
    explicit Chunker(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
    // The next piece length, 1 to `max`.
    size_t next(size_t max) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return 1 + state_ % max;
    }

  private:
    uint32_t state_;
};
