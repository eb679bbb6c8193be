#pragma once
#include <atomic>

namespace dupliscope {

// The one process-wide cancel flag of the long operations (scan, catalog import, hashing,
// similarity search). It carries no data besides itself, so relaxed loads and stores suffice.
inline std::atomic<bool> scan_cancelled{false};

inline bool is_scan_cancelled() { return scan_cancelled.load(std::memory_order_relaxed); }
inline void set_scan_cancelled(bool value) { scan_cancelled.store(value, std::memory_order_relaxed); }

}  // namespace dupliscope
