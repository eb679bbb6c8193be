/*
 * Scans one root in two phases. The walk only collects paths, dropping excluded, non-photo, badly
 * encoded and cloud-only entries; the paths are then turned into records in parallel, chunk by
 * chunk, and each chunk is merged in order before the next begins. Both phases share seen_files:
 * the walk receives it, and the merge asks it about file identities. Cancellation found in either
 * phase discards what was gathered.
 */
#include "engine/scanner/scan_directory.hpp"

#include <algorithm>
#include <optional>

#include "engine/core/parallel.hpp"
#include "engine/core/utf8.hpp"
#include "engine/scanner/directory_walk.hpp"
#include "engine/scanner/exclusions.hpp"
#include "engine/scanner/file_record.hpp"
#include "engine/scanner/file_types.hpp"
#include "platform/cloud_files.hpp"

namespace dupliscope {

namespace {

bool is_photo_candidate(const WalkEntry& entry) {
    if (entry.kind != EntryKind::regular_file) return false;
    auto name = file_name_of(entry.path);
    if (!name) return false;
    auto extension = file_extension(*name);
    return extension && is_supported_extension(*extension);
}

}  // namespace

DirectoryScan scan_directory(const std::string& root, const std::atomic<bool>& cancel,
                             const std::vector<std::string>& exclusions, SeenFiles* seen) {
    SeenFiles own_seen;
    SeenFiles& seen_files = seen != nullptr ? *seen : own_seen;
    const auto cancelled = [&] { return cancel.load(std::memory_order_relaxed); };
    DirectoryScan scan;
    std::vector<std::string> candidates;
    uint64_t entries = 0;
    bool stopped = false;

    walk_directory_tree(
        root,
        [&](const WalkEntry& entry) {
            // An excluded directory is never read, so nothing below it is even listed.
            if (is_excluded(entry.path, exclusions)) return WalkControl::skip_subtree;
            // Excluded entries have already returned, so they do not advance this counter.
            if (++entries % kWalkCancelCheckInterval == 0 && cancelled()) {
                stopped = true;
                return WalkControl::stop;
            }
            if (is_photo_candidate(entry)) {
                // The UTF-8 test comes first, so a badly encoded path is counted once, as invalid,
                // whether or not its file is in the cloud.
                if (!is_valid_utf8(entry.path))
                    ++scan.invalid_path_skipped;
                else if (is_locally_available(std::string(entry.path)))
                    candidates.emplace_back(entry.path);
                else
                    ++scan.cloud_skipped;
            }
            return WalkControl::proceed;
        },
        kMaxOpenDirectories, &seen_files);
    // The second test catches a flag set after the walk's last periodic check.
    if (stopped || cancelled()) return {};

    scan.photos.reserve(candidates.size());
    std::vector<std::optional<PhotoFile>> chunk;
    for (size_t begin = 0; begin < candidates.size(); begin += kFileRecordChunk) {
        if (cancelled()) return {};
        const size_t count = std::min(kFileRecordChunk, candidates.size() - begin);
        // Clears the previous chunk's results; 250 candidates make chunks of 100, 100 and 50.
        chunk.assign(count, std::nullopt);
        parallel_chunks(count, 1, [&](size_t b, size_t e) {
            // Each index writes only its own slot, so the workers need no lock around chunk.
            for (size_t i = b; i < e; ++i) chunk[i] = scan_photo_file(candidates[begin + i], cancel);
        });
        // Merged in walk order, so of two paths to one file the first one walked is kept.
        for (auto& file : chunk) {
            if (!file) continue;
            // A file without an identity cannot be compared, so it is kept.
            if (file->identity && !seen_files.first_visit(*file->identity)) {
                ++scan.duplicate_skipped;
                continue;
            }
            scan.photos.push_back(std::move(file->record));
        }
    }
    return scan;
}

}  // namespace dupliscope
