#pragma once
// Holds one direction of the line to its speed. A pseudo-terminal moves bytes
// as fast as they come; a serial line moves one byte per byte time. The pacer
// keeps the time at which the line has finished its last byte and lets bytes
// pass only as that time catches up with the clock, in batches of a few
// milliseconds so that the substitute wakes a few hundred times a second at
// most. Because it counts from its own time and not from the moment it is
// asked, a late wake-up is made up by a larger batch and the rate over any
// longer stretch stays exact.
#include <algorithm>
#include <chrono>
#include <cstddef>

namespace sim {

class Pacer {
  public:
    using Clock = std::chrono::steady_clock;

    void setByteTime(Clock::duration byteTime) {
        byte_ = std::max<Clock::duration>(byteTime, std::chrono::nanoseconds(1));
        batch_ = std::max<Clock::rep>(1, (kWake + byte_ - Clock::duration(1)) / byte_);
    }
    Clock::duration byteTime() const { return byte_; }

    // Bytes that may pass now. After the line has been idle it does not save
    // up time: it may carry one batch at once and then runs at its speed.
    size_t allowance(Clock::time_point now, bool idle) {
        if (idle) free_ = std::max(free_, now - batch_ * byte_);
        if (now <= free_) return 0;
        return static_cast<size_t>((now - free_) / byte_);
    }
    void consumed(size_t bytes) { free_ += static_cast<Clock::rep>(bytes) * byte_; }

    // When a whole batch may pass, counted from the last byte carried.
    Clock::time_point readyAt() const { return free_ + batch_ * byte_; }

  private:
    static constexpr Clock::duration kWake = std::chrono::milliseconds(4);
    Clock::duration byte_ = std::chrono::microseconds(87);
    Clock::rep batch_ = 1;
    Clock::time_point free_{};
};

}  // namespace sim
