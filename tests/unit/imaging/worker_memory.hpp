#pragma once
// The peak resident memory of this process together with its worker processes.
#include <sys/resource.h>

#include "engine/workers/worker_pool.hpp"

namespace dupliscope::testing {

// In KiB. The workers are ended first so that their peaks are known; each is counted at the
// largest one's peak, which bounds what they held together.
inline long peak_kib_with_workers() {
    auto& pool = workers::outside_file_pool();
    const long count = pool.size();
    pool.shut_down();
    rusage self{}, children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return self.ru_maxrss + count * children.ru_maxrss;
}

}  // namespace dupliscope::testing
