#pragma once
// A file's identity on this machine (device and inode): the same for every path that reaches it,
// whether through a symbolic link, a bind mount or a hard link.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <unordered_set>

namespace dupliscope {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

struct FileIdentityHash {
    size_t operator()(const FileIdentity& id) const {
        return std::hash<uint64_t>{}(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
    }
};

// The files and folders one scan has met so far, so that each is taken once, under the first path
// that reached it. Not thread-safe: the walk and the in-order merge of records use it.
class SeenFiles {
  public:
    // True the first time an identity is offered.
    bool first_visit(const FileIdentity& id) { return seen_.insert(id).second; }
    size_t size() const { return seen_.size(); }

  private:
    std::unordered_set<FileIdentity, FileIdentityHash> seen_;
};

}  // namespace dupliscope
