/*
 * Answers availability from a process-wide probe held in an atomic pointer, or yes for every path
 * while that pointer is null.
 */
#include "platform/cloud_files.hpp"

#include <atomic>

namespace dupliscope {

namespace {
std::atomic<LocalAvailabilityProbe> installed_probe{nullptr};
}  // namespace

bool is_locally_available(const std::string& path) {
    if (auto probe = installed_probe.load(std::memory_order_acquire)) return probe(path);
    return true;
}

void set_local_availability_probe(LocalAvailabilityProbe probe) {
    installed_probe.store(probe, std::memory_order_release);
}

}  // namespace dupliscope
