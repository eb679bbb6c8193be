#pragma once
// One process-wide budget for the memory that decodes hold while they run. Every worker thread
// decodes at once; without a bound, a handful of huge (or hostile) images would together take
// more memory than the machine has. A decode reserves what it is about to allocate and waits
// while others hold the budget; a request larger than the whole budget can never be met and
// fails at once, which the decoder reports as a failed decode.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace dupliscope::imaging {

class DecodeBudget {
public:
    explicit DecodeBudget(uint64_t capacity) : capacity_(capacity) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    uint64_t capacity() const { return capacity_; }
    uint64_t in_use() const;

    // Waits until `bytes` fit beside what others hold, then takes them. False (nothing taken)
    // when they exceed the whole capacity.
    bool acquire(uint64_t bytes);
    void release(uint64_t bytes);

private:
    const uint64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    uint64_t in_use_ = 0;
};

// The budget every decode in the process shares: a quarter of the physical memory, at least
// 256 MiB and at most 1 GiB (enough for one image at the largest decodable size).
DecodeBudget& decode_budget();
uint64_t default_decode_budget_bytes(uint64_t physical_memory);

// What one decode holds. Growing while holding never waits with something held: when the extra
// bytes do not fit at once, the hold is given back and the whole amount is waited for anew, so
// two decodes that each hold part of the budget can never wait on each other.
class BudgetHold {
public:
    explicit BudgetHold(DecodeBudget& budget = decode_budget()) : budget_(budget) {}
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;
    ~BudgetHold() { release(); }

    // False when the total would exceed the budget's capacity (the hold is then unchanged).
    bool grow(uint64_t bytes);
    // Grows now for the grows to come, which draw on it before taking more: a decode that knows
    // its whole need before it allocates anything waits for it once, with nothing in hand (a
    // grow that waits gives back what it holds while its buffers still exist).
    bool prepay(uint64_t bytes);
    void release();
    uint64_t held() const { return held_; }

private:
    DecodeBudget& budget_;
    uint64_t held_ = 0;
    uint64_t prepaid_ = 0;
};

}  // namespace dupliscope::imaging
