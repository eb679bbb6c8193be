#include "engine/scanner/catalog_paths.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "engine/core/parallel.hpp"
#include "engine/core/utf8.hpp"
#include "engine/scanner/file_record.hpp"
#include "platform/cloud_files.hpp"

namespace dupliscope {

namespace {
constexpr size_t kCatalogChunk = 500;
}  // namespace

std::optional<PhotoFile> catalog_file_record(const std::string& path, std::atomic<uint64_t>& missing,
                                             std::atomic<uint64_t>& cloud) {
    // Looked at without opening first: a cloud placeholder is not to be fetched by opening it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        missing.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    if (!is_locally_available(path)) {
        cloud.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    // Opened without blocking: the path may name a FIFO by now.
    const FileFacts facts = read_file_facts(path);
    if (facts.kind != FileFacts::Kind::regular) {
        missing.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }
    return PhotoFile{make_file_record(path, facts.metadata), facts.identity};
}

CatalogVerification verify_catalog_paths(const std::vector<std::string>& paths,
                                         const std::atomic<bool>& cancel) {
    std::atomic<uint64_t> missing{0}, cloud{0}, invalid{0};
    CatalogVerification result;
    SeenFiles seen;
    std::vector<std::optional<PhotoFile>> chunk;
    for (size_t begin = 0; begin < paths.size(); begin += kCatalogChunk) {
        if (cancel.load(std::memory_order_relaxed)) return {};
        const size_t count = std::min(kCatalogChunk, paths.size() - begin);
        chunk.assign(count, std::nullopt);
        parallel_chunks(count, 1, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) {
                const std::string& path = paths[begin + i];
                // A NUL would end the name the file system sees before the text ends.
                if (!is_valid_utf8(path) || path.find('\0') != std::string::npos) {
                    invalid.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                chunk[i] = catalog_file_record(path, missing, cloud);
            }
        });
        // Merged in input order, so of two paths to one file the first one listed is kept.
        for (auto& file : chunk) {
            if (!file) continue;
            if (file->identity && !seen.first_visit(*file->identity)) {
                ++result.duplicate_skipped;
                continue;
            }
            result.photos.push_back(std::move(file->record));
        }
    }
    result.verified = result.photos.size();
    result.missing = missing.load();
    result.cloud_skipped = cloud.load();
    result.invalid_path_skipped = invalid.load();
    return result;
}

}  // namespace dupliscope
