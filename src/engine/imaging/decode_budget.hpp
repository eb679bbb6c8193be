#pragma once
// One process-wide budget for the memory that decodes hold while they run. Every worker thread
// decodes at once; without a bound, a handful of huge (or hostile) images would together take
// more memory than the machine has. A decode reserves what it is about to allocate and waits
// while others hold the budget.
//
// Decodes share `shared` bytes. One decode that needs more than that (a 250 MP progressive JPEG
// without chroma subsampling needs about 1.6 GB) still runs when the process can have it: it
// waits until no other decode holds anything and then runs alone, up to `most_for_one` bytes.
// While it waits or runs, new decodes, small ones included, wait behind it, so a stream of small
// photos cannot starve it. Only a request past `most_for_one` fails, at once; the decoder then
// reports kNeedsMoreMemoryText.
//
// The process-wide budget looks at what the process can really have whenever a decode starts
// (decode_room(): its memory control groups, the memory available now): both figures are never
// more than that, so a decode that the process could not hold is refused rather than have the
// kernel kill the whole program in the middle of it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace dupliscope::imaging {

// What a decoder reports (after its usual prefix) when a picture needs more memory than one
// decode may ever hold on this machine.
inline constexpr const char* kNeedsMoreMemoryText = "the picture needs more memory than this machine can give";

class DecodeBudget {
public:
    // What the process can give one decode now, beside what decodes already hold.
    using Room = std::function<uint64_t()>;

    // Without `room`, the two figures are fixed; with it, they are at most those it tells.
    DecodeBudget(uint64_t shared, uint64_t most_for_one, Room room = {});
    explicit DecodeBudget(uint64_t capacity) : DecodeBudget(capacity, capacity) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // What decodes hold together.
    uint64_t capacity() const;
    // What one decode running alone may hold; at least capacity().
    uint64_t most_for_one() const;
    uint64_t in_use() const;

    // Asks `room` (when given) what the process can have now, beside what it already uses, and
    // bounds both figures by it. Done as each decode starts (BudgetHold::grow).
    void look_at_memory();

    // Waits until `bytes` can be had (beside what others hold; past capacity(), once nothing else
    // is held), then takes them. False (nothing taken) when they exceed most_for_one(), or when
    // the waiting thread's file work is stopped (a cancel) before they could be had.
    bool acquire(uint64_t bytes);
    void release(uint64_t bytes);
    // Trades `held` bytes for `total` (> held): at once when that fits now (always, for a decode
    // running alone); otherwise gives `held` back and waits for `total` as acquire() does. False
    // when `total` exceeds most_for_one() (`held` kept) or the wait was stopped (`held` given back).
    bool regrow(uint64_t held, uint64_t total);

private:
    // Both with the mutex held: waits for `bytes` and takes them (false: the file's work was
    // stopped meanwhile), and gives bytes back.
    bool take(std::unique_lock<std::mutex>& lock, uint64_t bytes);
    void give_back(uint64_t bytes);

    const uint64_t capacity_ceiling_;
    const uint64_t most_for_one_ceiling_;
    const Room room_;
    mutable std::mutex mutex_;
    uint64_t capacity_;
    uint64_t most_for_one_;
    std::condition_variable freed_;
    uint64_t in_use_ = 0;
    bool alone_ = false;        // a decode past capacity() holds the budget
    unsigned large_waiting_ = 0;  // decodes past capacity() waiting for their turn
};

// The budget every decode in the process shares: a quarter of the physical memory, at least
// 256 MiB and at most 1 GiB (enough for one image at the largest decodable size in most formats);
// one decode alone may hold half of the physical memory. Both are bounded, as each decode starts,
// by what decode_room() finds the process can have.
DecodeBudget& decode_budget();
uint64_t default_decode_budget_bytes(uint64_t physical_memory);
uint64_t default_most_for_one_decode(uint64_t physical_memory);

// What one decode holds. Growing while holding never waits with something held: when the extra
// bytes do not fit at once, the hold is given back and the whole amount is waited for anew, so
// two decodes that each hold part of the budget can never wait on each other.
class BudgetHold {
public:
    explicit BudgetHold(DecodeBudget& budget = decode_budget()) : budget_(budget) {}
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;
    ~BudgetHold() { release(); }

    // False when the total would exceed what one decode may hold (the hold is then unchanged), or
    // when the file's work was stopped while it waited (the hold is then empty). The first grow of
    // a hold that holds nothing is a decode starting: the budget first looks at the memory the
    // process can have now.
    bool grow(uint64_t bytes);
    // What this decode may hold in all, looked at afresh while it holds nothing yet.
    uint64_t most_for_one();
    // Grows now for the grows to come, which draw on it before taking more: a decode that knows
    // its whole need before it allocates anything waits for it once, with nothing in hand (a
    // grow that waits gives back what it holds while its buffers still exist).
    bool prepay(uint64_t bytes);
    void release();
    uint64_t held() const { return held_; }
    DecodeBudget& budget() const { return budget_; }

private:
    DecodeBudget& budget_;
    uint64_t held_ = 0;
    uint64_t prepaid_ = 0;
};

}  // namespace dupliscope::imaging
