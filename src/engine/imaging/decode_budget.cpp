#include "engine/imaging/decode_budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "engine/core/file_work_limit.hpp"
#include "engine/imaging/memory_figures.hpp"
#include "engine/imaging/memory_room.hpp"

namespace dupliscope::imaging {

namespace {
// How often a decode waiting for memory looks at its file's cancel: a decode running alone may
// hold the budget for many seconds, and a cancel is answered within a second.
constexpr std::chrono::milliseconds kCancelLook{50};
}  // namespace

DecodeBudget::DecodeBudget(uint64_t shared, uint64_t most_for_one, Room room)
    : capacity_ceiling_(shared),
      most_for_one_ceiling_(std::max(shared, most_for_one)),
      room_(std::move(room)),
      capacity_(capacity_ceiling_),
      most_for_one_(most_for_one_ceiling_) {}

uint64_t DecodeBudget::capacity() const {
    std::lock_guard lock(mutex_);
    return capacity_;
}

uint64_t DecodeBudget::most_for_one() const {
    std::lock_guard lock(mutex_);
    return most_for_one_;
}

void DecodeBudget::look_at_memory() {
    if (!room_) return;
    const uint64_t room = room_();
    std::lock_guard lock(mutex_);
    // What other decodes hold is not given back to this figure: part of it may not be in the
    // usage yet (a worker's grant, bytes reserved before they are allocated), and a decode that
    // waits to run alone would then take it once more on top of what the process already uses.
    most_for_one_ = std::min(most_for_one_ceiling_, room);
    capacity_ = std::min(capacity_ceiling_, most_for_one_);
}

uint64_t DecodeBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return in_use_;
}

bool DecodeBudget::take(std::unique_lock<std::mutex>& lock, uint64_t bytes) {
    const bool large = bytes > capacity_;
    // A large request goes first once the decodes holding memory are done; until then nothing
    // new starts beside them.
    if (large) ++large_waiting_;
    auto admitted = [&] {
        if (alone_) return false;
        return large ? in_use_ == 0 : large_waiting_ == 0 && in_use_ + bytes <= capacity_;
    };
    // Other photos' decodes hold the memory: waiting costs the file no CPU time, so none of its
    // allowance; only a cancel ends the wait.
    while (!admitted()) {
        if (stop_file_work()) {
            if (large && --large_waiting_ == 0) freed_.notify_all();
            return false;
        }
        freed_.wait_for(lock, kCancelLook);
    }
    if (large) {
        --large_waiting_;
        alone_ = true;
    }
    in_use_ += bytes;
    return true;
}

void DecodeBudget::give_back(uint64_t bytes) {
    in_use_ -= std::min(bytes, in_use_);
    if (in_use_ == 0) alone_ = false;
}

bool DecodeBudget::acquire(uint64_t bytes) {
    std::unique_lock lock(mutex_);
    if (bytes > most_for_one_) return false;
    return take(lock, bytes);
}

void DecodeBudget::release(uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        give_back(bytes);
    }
    freed_.notify_all();
}

bool DecodeBudget::regrow(uint64_t held, uint64_t total) {
    std::unique_lock lock(mutex_);
    if (total > most_for_one_) return false;
    const uint64_t extra = total - held;
    // Running alone, nothing else holds memory: the decode grows at once.
    const bool grows_now = alone_ || (large_waiting_ == 0 && (total <= capacity_ ? in_use_ + extra <= capacity_
                                                                                  : in_use_ == held));
    if (grows_now) {
        if (total > capacity_) alone_ = true;
        in_use_ += extra;
        return true;
    }
    give_back(held);
    freed_.notify_all();
    return take(lock, total);
}

uint64_t default_decode_budget_bytes(uint64_t physical_memory) {
    constexpr uint64_t kFloor = uint64_t{256} << 20;
    constexpr uint64_t kCeiling = uint64_t{1} << 30;
    return std::clamp(physical_memory / 4, kFloor, kCeiling);
}

uint64_t default_most_for_one_decode(uint64_t physical_memory) {
    return std::max(physical_memory / 2, default_decode_budget_bytes(physical_memory));
}

DecodeBudget& decode_budget() {
    static DecodeBudget budget = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page_size = ::sysconf(_SC_PAGESIZE);
        const uint64_t physical = pages > 0 && page_size > 0 ? uint64_t(pages) * uint64_t(page_size) : 0;
        return DecodeBudget(default_decode_budget_bytes(physical), default_most_for_one_decode(physical),
                            [] { return decode_room(read_memory_figures()); });
    }();
    return budget;
}

bool BudgetHold::prepay(uint64_t bytes) {
    if (!grow(bytes)) return false;
    prepaid_ += bytes;
    return true;
}

uint64_t BudgetHold::most_for_one() {
    if (held_ == 0) budget_.look_at_memory();
    return budget_.most_for_one();
}

bool BudgetHold::grow(uint64_t bytes) {
    if (held_ == 0) budget_.look_at_memory();
    const uint64_t drawn = std::min(bytes, prepaid_);
    prepaid_ -= drawn;
    bytes -= drawn;
    if (bytes == 0) return true;
    const uint64_t total = held_ + bytes;
    if (total > budget_.most_for_one() || total < held_) return false;
    // Holding something, a grow that must wait gives it back and waits for the whole amount.
    const bool got = held_ == 0 ? budget_.acquire(total) : budget_.regrow(held_, total);
    if (!got) {
        // Stopped while waiting: what was held has been given back.
        held_ = 0;
        prepaid_ = 0;
        return false;
    }
    held_ = total;
    return true;
}

void BudgetHold::release() {
    prepaid_ = 0;
    if (held_ == 0) return;
    budget_.release(held_);
    held_ = 0;
}

}  // namespace dupliscope::imaging
