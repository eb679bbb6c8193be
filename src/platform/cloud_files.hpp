#pragma once
// Whether a file's content is on this machine, or only a placeholder of a cloud-synchronised
// folder that would be downloaded when opened. Scans skip placeholders rather than trigger that.
#include <string>

namespace dupliscope {

// Linux file systems have no placeholder attribute, so every file counts as available unless a
// probe was installed.
bool is_locally_available(const std::string& path);

using LocalAvailabilityProbe = bool (*)(const std::string& path);

// Replaces the answer of is_locally_available (tests stand in cloud-only files this way);
// nullptr restores the platform's own answer. Install it before a scan starts.
void set_local_availability_probe(LocalAvailabilityProbe probe);

}  // namespace dupliscope
