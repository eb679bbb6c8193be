#include "platform/file_times.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace dupliscope {

std::optional<uint64_t> unix_seconds_since_epoch(int64_t seconds, uint32_t /*nanoseconds*/) {
    // A negative second count with any fraction is still before the epoch; the fraction of a
    // later time only ever rounds down to the same whole second.
    if (seconds < 0) return std::nullopt;
    return static_cast<uint64_t>(seconds);
}

std::optional<FileMetadata> read_file_metadata(const std::string& path) {
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_SIZE | STATX_BTIME, &st) != 0)
        return std::nullopt;
    FileMetadata meta;
    meta.size = st.stx_size;
    // Not every file system records a birth time; the mask says whether this one did.
    if (st.stx_mask & STATX_BTIME) meta.created = unix_seconds_since_epoch(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
    return meta;
}

}  // namespace dupliscope
