/*
 * Turns a path into a photo record in two steps: read_file_facts settles what the path names, then
 * make_file_record adds the name, the date taken and the pixel size. scan_photo_file joins them
 * and drops special files. The date and size readers get the path, not the open descriptor, so
 * they look at the file anew.
 */
#include "engine/scanner/file_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/os_file.hpp"
#include "engine/core/utf8.hpp"
#include "engine/scanner/date_taken.hpp"
#include "engine/scanner/file_types.hpp"
#include "engine/scanner/image_dimensions.hpp"

namespace dupliscope {

namespace {

// With an empty path and AT_EMPTY_PATH, statx describes the open descriptor itself; otherwise it
// looks the path up.
std::optional<uint64_t> birth_time(int dirfd, const char* path, int flags) {
    struct statx sx {};
    // statx can succeed on a filesystem that keeps no birth time, so the returned mask has to be
    // checked as well.
    if (::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) != 0 ||
        !(sx.stx_mask & STATX_BTIME))
        return std::nullopt;
    return unix_seconds_since_epoch(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
}

FileFacts regular_facts(const struct stat& info, std::optional<uint64_t> created) {
    FileFacts facts;
    facts.kind = FileFacts::Kind::regular;
    facts.identity = identity_of(info);
    facts.metadata.size = static_cast<uint64_t>(info.st_size);
    facts.metadata.created = created;
    return facts;
}

}  // namespace

FileFacts read_file_facts(const std::string& path) {
    // The metadata comes from the very file that was opened, so what was checked is what is read.
    if (auto file = open_regular_file(path))
        return regular_facts(file->info, birth_time(file->fd.get(), "", AT_EMPTY_PATH));

    struct stat st {};
    // stat follows links, so a dangling link counts as missing, as does a path that fails for
    // another reason.
    if (::stat(path.c_str(), &st) != 0) return FileFacts{FileFacts::Kind::missing, {}, {}};
    // A regular file this process may not open (no permission) is still the user's photo.
    if (S_ISREG(st.st_mode)) return regular_facts(st, birth_time(AT_FDCWD, path.c_str(), 0));
    return FileFacts{FileFacts::Kind::special, {}, {}};
}

ImageMetadata make_file_record(const std::string& path, const std::optional<FileMetadata>& metadata) {
    ImageMetadata record;
    record.path = path;
    auto name = file_name_of(path);
    // Only the shown name falls back to "unknown"; record.path keeps the original bytes, so the
    // file can still be opened.
    record.name = name && is_valid_utf8(*name) ? std::string(*name) : std::string("unknown");
    if (metadata) {
        record.size = metadata->size;
        record.date_created = metadata->created;
    }
    record.date_taken = read_date_taken(path);
    const auto [width, height] = read_image_dimensions(path);
    record.width = width;
    record.height = height;
    record.selected = false;
    return record;
}

std::optional<PhotoFile> scan_photo_file(const std::string& path, const std::atomic<bool>& cancel) {
    // The flag is looked at once, before any file access here; setting it later doesn't make this
    // function drop the record.
    if (cancel.load(std::memory_order_relaxed)) return std::nullopt;
    const FileFacts facts = read_file_facts(path);
    switch (facts.kind) {
        case FileFacts::Kind::special:
            return std::nullopt;
        case FileFacts::Kind::missing:
            return PhotoFile{make_file_record(path, std::nullopt), std::nullopt};
        case FileFacts::Kind::regular:
            return PhotoFile{make_file_record(path, facts.metadata), facts.identity};
    }
    return std::nullopt;
}

std::optional<ImageMetadata> scan_file_record(const std::string& path, const std::atomic<bool>& cancel) {
    auto file = scan_photo_file(path, cancel);
    if (!file) return std::nullopt;
    return std::move(file->record);
}

}  // namespace dupliscope
