#include "engine/imaging/decode_budget.hpp"

#include <unistd.h>

#include <algorithm>


namespace dupliscope::imaging {

uint64_t DecodeBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return in_use_;
}

bool DecodeBudget::acquire(uint64_t bytes) {
    if (bytes > capacity_) return false;
    std::unique_lock lock(mutex_);
    // Other photos' decodes hold the memory: waiting costs the file no CPU time, so none of its
    // allowance.
    freed_.wait(lock, [&] { return in_use_ + bytes <= capacity_; });
    in_use_ += bytes;
    return true;
}

void DecodeBudget::release(uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        in_use_ -= std::min(bytes, in_use_);
    }
    freed_.notify_all();
}

uint64_t default_decode_budget_bytes(uint64_t physical_memory) {
    constexpr uint64_t kFloor = uint64_t{256} << 20;
    constexpr uint64_t kCeiling = uint64_t{1} << 30;
    return std::clamp(physical_memory / 4, kFloor, kCeiling);
}

DecodeBudget& decode_budget() {
    static DecodeBudget budget([] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long page_size = ::sysconf(_SC_PAGESIZE);
        const uint64_t physical = pages > 0 && page_size > 0 ? uint64_t(pages) * uint64_t(page_size) : 0;
        return default_decode_budget_bytes(physical);
    }());
    return budget;
}

bool BudgetHold::prepay(uint64_t bytes) {
    if (!grow(bytes)) return false;
    prepaid_ += bytes;
    return true;
}

bool BudgetHold::grow(uint64_t bytes) {
    const uint64_t drawn = std::min(bytes, prepaid_);
    prepaid_ -= drawn;
    bytes -= drawn;
    if (bytes == 0) return true;
    const uint64_t total = held_ + bytes;
    if (total > budget_.capacity() || total < held_) return false;
    // Holding something, never wait for more: give it back and wait for the whole amount.
    if (held_ > 0) {
        budget_.release(held_);
        held_ = 0;
    }
    if (!budget_.acquire(total)) return false;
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
