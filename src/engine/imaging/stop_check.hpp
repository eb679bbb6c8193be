#pragma once
// Asks stop_file_work() once per so many units of work (pixels, samples, filter taps) rather than
// once per row: a row of a tall, narrow image is a few pixels, and a clock read per row would then
// cost more than the row.
#include <cstdint>

#include "engine/core/file_work_limit.hpp"

namespace dupliscope::imaging {

// About a millisecond of filtering or copying between two questions.
inline constexpr uint64_t kWorkUnitsBetweenChecks = uint64_t{1} << 20;

class StopCheck {
public:
    explicit StopCheck(uint64_t units_between_checks = kWorkUnitsBetweenChecks) : step_(units_between_checks) {}

    // Counts `units` of work about to be done; true when the file's work must stop instead.
    bool before(uint64_t units) {
        done_ += units;
        if (done_ < next_) return false;
        next_ = done_ + step_;
        return stop_file_work();
    }

private:
    uint64_t step_;
    uint64_t done_ = 0;
    uint64_t next_ = 0;  // the first call asks
};

}  // namespace dupliscope::imaging
