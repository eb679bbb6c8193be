// The folder scan as the catalog fuzzer links it: a catalog may name any folder ("/" included),
// and walking it would measure the disk, not the reader. Every named folder reads as empty.
#include "engine/scanner/scan_directory.hpp"

namespace dupliscope {

DirectoryScan scan_directory(const std::string&, const std::atomic<bool>&, const std::vector<std::string>&, SeenFiles*) {
    return {};
}

}  // namespace dupliscope
