#include "app/commands_hashing.hpp"

#include <sys/stat.h>
#include <tbb/task_group.h>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/command_args.hpp"
#include "engine/core/parallel.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/database/group_queries.hpp"
#include "engine/database/grouped_writes.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/hasher/exact_confirmation.hpp"
#include "engine/hasher/perceptual_hash.hpp"
#include "engine/hasher/quick_hash.hpp"
#include "engine/similarity/similarity_grouping.hpp"

namespace dupliscope {

namespace {

constexpr size_t kHashBatch = 50;
constexpr uint32_t kDefaultThreshold = 10;
constexpr const char* kCancelled = "CANCELLED";

struct HashingArgs {
    bool similar = false;
    uint32_t threshold = kDefaultThreshold;
    std::string scan_type;
    std::string scan_mode;
};

int64_t now_unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

// One file's hashes, and the file's identity when its head was read (for the comparison, which
// does not read another name of a file it has read already).
struct HashedFile {
    HashResult result;
    std::string identity;
};

// One file's hashes; nothing once the run is cancelled (the file is then left out of its batch).
// A file whose first KiB cannot be read (a vanished file, a FIFO or device swapped in after the
// scan) gets no fingerprint either: it is left unhashed and listed again by the next run.
std::optional<HashedFile> hash_one_file(const std::string& path, bool similar) {
    if (is_scan_cancelled()) return std::nullopt;
    HashedFile hashed;
    hashed.result.path = path;
    struct stat info {};
    auto quick = quick_file_hash(path, &info);
    if (!quick) return hashed;
    hashed.result.file_hash = std::move(*quick);
    hashed.identity = file_identity(info);
    if (similar) {
        if (auto fp = compute_perceptual_hash(path)) {
            hashed.result.ahash_hex = std::move(fp->ahash_hex);
            hashed.result.histogram = std::move(fp->histogram);
        }
    }
    return hashed;
}

// Hashes the paths ahead of the batch being stored. The exact mode's quick hash is cheap next to a
// fork and join of the worker pool, so it hashes many batches in one parallel loop, and the next
// ones in the background while these are stored (a cancel leaves the files hashed ahead
// unstored). The similar mode's fingerprints are costly and hold decoder memory, so it hashes one
// batch at a time, when the batch is due.
class HashAhead {
  public:
    HashAhead(std::span<const std::string> paths, bool similar)
        : paths_(paths), similar_(similar), round_(similar ? kHashBatch : kHashBatch * 20) {}
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;
    ~HashAhead() {
        if (!background_running_) return;
        background_.cancel();
        try {
            background_.wait();
        } catch (...) {
        }
    }

    // The hashes of the paths [begin, end), a batch that follows the one taken before, in order;
    // nothing for a file left out by a cancel.
    std::vector<HashedFile> take(size_t begin, size_t end) {
        if (end > current_begin_ + current_.size()) {
            if (background_running_ && next_begin_ == begin) {
                background_.wait();
                background_running_ = false;
                current_.swap(next_);
            } else {
                current_ = hash_round(begin);
            }
            current_begin_ = begin;
            if (!similar_ && begin + current_.size() < paths_.size()) {
                next_begin_ = begin + current_.size();
                background_running_ = true;
                background_.run([this] { next_ = hash_round(next_begin_); });
            }
        }
        std::vector<HashedFile> out;
        out.reserve(end - begin);
        for (size_t k = begin; k < end; ++k)
            if (auto& hashed = current_[k - current_begin_]) out.push_back(std::move(*hashed));
        return out;
    }

  private:
    std::vector<std::optional<HashedFile>> hash_round(size_t begin) const {
        const auto paths = paths_.subspan(begin, std::min(round_, paths_.size() - begin));
        std::vector<std::optional<HashedFile>> out(paths.size());
        parallel_chunks(paths.size(), similar_ ? 1 : 8, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) out[i] = hash_one_file(paths[i], similar_);
        });
        return out;
    }

    std::span<const std::string> paths_;
    bool similar_;
    size_t round_;  // paths hashed in one parallel loop
    std::vector<std::optional<HashedFile>> current_, next_;
    size_t current_begin_ = 0, next_begin_ = 0;
    bool background_running_ = false;
    tbb::task_group background_;
};

DbStatus write_pairs(GroupedWrites& writes, LibraryDb& db,
                     const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (pairs.empty()) return {};
    return writes.write([&]() -> DbStatus {
        if (auto written = store_file_hashes(db, pairs); !written) return std::unexpected(written.error());
        return {};
    });
}

// Writes what the mode stores of `results`; a result without it is skipped by the write.
DbStatus write_results(GroupedWrites& writes, LibraryDb& db, const std::vector<HashResult>& results,
                       bool similar) {
    if (results.empty()) return {};
    if (similar)
        return writes.write([&]() -> DbStatus {
            if (auto written = store_hashes(db, results); !written) return std::unexpected(written.error());
            return {};
        });
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(results.size());
    for (const auto& r : results) pairs.emplace_back(r.path, r.file_hash);
    return write_pairs(writes, db, pairs);
}

DbStatus write_keys(GroupedWrites& writes, LibraryDb& db, const std::vector<KeyedFile>& keys) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(keys.size());
    for (const auto& k : keys) pairs.emplace_back(k.path, k.file_hash);
    return write_pairs(writes, db, pairs);
}

DbResult<ExactKeyIndex> load_key_index(LibraryDb& db) {
    auto stored = load_file_hashes(db);
    if (!stored) return std::unexpected(stored.error());
    std::vector<KeyedFile> files;
    files.reserve(stored->size());
    for (auto& [path, hash] : *stored) files.push_back({std::move(path), std::move(hash)});
    return ExactKeyIndex(files);
}

void emit_progress(CommandContext& ctx, uint64_t processed, uint64_t total) {
    ctx.emit(
        "hash-progress",
        HashProgress{processed, total, static_cast<double>(processed) / static_cast<double>(total) * 100.0});
}

// Stores one hashed batch. A file whose quick hash no other file holds is stored at once; files
// whose quick hashes collide are stored only after the whole-content comparison decided their
// keys, so the library never holds a shared key that was not confirmed. Answers false when a
// cancel stopped the comparison (those files stay unhashed for the next run).
std::expected<bool, std::string> store_batch(CommandContext& ctx, LibraryDb& db, GroupedWrites& writes,
                                             ExactKeyIndex& keys, std::vector<HashedFile> hashed,
                                             size_t batch_size, bool similar, uint64_t processed,
                                             uint64_t total) {
    // The keys this batch stores: those of results the mode writes. A key held by no other file
    // is stored at once; the others wait for the comparison.
    std::vector<KeyedFile> fresh;
    std::vector<size_t> hashed_of;  // fresh file -> its entry in `hashed`
    for (size_t k = 0; k < hashed.size(); ++k) {
        const HashResult& r = hashed[k].result;
        if (!r.file_hash.empty() && (!similar || !r.ahash_hex.empty())) {
            fresh.push_back({r.path, r.file_hash});
            hashed_of.push_back(k);
        }
    }
    const std::vector<bool> colliding = keys.colliding(fresh);
    std::vector<bool> compared(hashed.size(), false);
    std::vector<KeyedFile> now_keys, later_keys;
    std::vector<std::string> later_identities;
    for (size_t f = 0; f < fresh.size(); ++f) {
        if (colliding[f]) {
            compared[hashed_of[f]] = true;
            later_identities.push_back(std::move(hashed[hashed_of[f]].identity));
        }
        (colliding[f] ? later_keys : now_keys).push_back(std::move(fresh[f]));
    }
    std::vector<HashResult> now, later;
    for (size_t k = 0; k < hashed.size(); ++k)
        (compared[k] ? later : now).push_back(std::move(hashed[k].result));

    if (auto written = write_results(writes, db, now, similar); !written)
        return std::unexpected(written.error());
    keys.record(now_keys);
    if (later.empty()) return true;

    // The comparison reads whole files: the files settled so far are reported before it starts.
    emit_progress(ctx, processed + batch_size - later.size(), total);
    const KeyAssignment decided = keys.confirm(later_keys, later_identities);
    if (decided.cut_short) return false;
    // Earlier files first: if the second write fails, no key is shared that should not be.
    if (auto written = write_keys(writes, db, decided.stored_changes); !written)
        return std::unexpected(written.error());
    keys.record(decided.stored_changes);
    // The decided keys come in the order of later_keys, which is the order of `later`.
    for (size_t k = 0; k < later.size(); ++k) later[k].file_hash = decided.keys[k].file_hash;
    if (auto written = write_results(writes, db, later, similar); !written)
        return std::unexpected(written.error());
    keys.record(decided.keys);
    return true;
}

std::expected<std::string, std::string> compute_hashes(CommandContext& ctx, const HashingArgs& args) {
    if (is_scan_cancelled()) return std::unexpected(kCancelled);
    auto opened = open_library(ctx);
    if (!opened) return std::unexpected(opened.error());
    LibraryDb& db = *opened;

    auto listed = get_unhashed_paths(db, args.similar);
    if (!listed) return std::unexpected(listed.error());
    const size_t n = listed->size();
    if (n == 0) return std::string("All photos already hashed.");

    // Rows whose files are gone (any metadata failure, links followed) are dropped first.
    const auto present = parallel_map(*listed, 100, [](const std::string& path) -> uint8_t {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? 1 : 0;
    });
    std::vector<std::string> valid, ghosts;
    for (size_t k = 0; k < n; ++k) ((present[k] != 0) ? valid : ghosts).push_back((*listed)[k]);
    if (!ghosts.empty())
        if (auto deleted = delete_photos_by_paths(db, ghosts); !deleted)
            return std::unexpected(deleted.error());
    if (valid.empty()) return std::string("No valid photos found to hash (ghost entries cleared).");

    auto keys = load_key_index(db);
    if (!keys) return std::unexpected(keys.error());
    const uint64_t total = valid.size();
    uint64_t processed = 0;
    {
        // The batches' writes share transactions; every way out of this loop commits what was
        // written (a cancel keeps the finished batches), and the last batch is committed before
        // its progress event reports the total.
        GroupedWrites writes(db);
        auto cancelled = [&]() -> std::expected<std::string, std::string> {
            if (auto committed = writes.commit(); !committed) return std::unexpected(committed.error());
            return std::unexpected(kCancelled);
        };
        HashAhead ahead(valid, args.similar);
        for (size_t begin = 0; begin < valid.size(); begin += kHashBatch) {
            if (is_scan_cancelled()) return cancelled();
            const size_t end = std::min(valid.size(), begin + kHashBatch);
            auto stored = store_batch(ctx, db, writes, *keys, ahead.take(begin, end), end - begin,
                                      args.similar, processed, total);
            if (!stored) return std::unexpected(stored.error());
            if (!*stored) return cancelled();
            processed += end - begin;
            if (auto committed = writes.commit_if_due(end == valid.size()); !committed)
                return std::unexpected(committed.error());
            emit_progress(ctx, processed, total);
        }
    }

    if (!args.similar) {
        if (!is_scan_cancelled())
            if (auto saved = save_scan_metadata(db, now_unix_seconds(), args.scan_type, args.scan_mode);
                !saved)
                return std::unexpected(saved.error());
        return "Hashed " + std::to_string(n) + " photos.";
    }
    if (is_scan_cancelled()) return std::unexpected(kCancelled);
    auto groups = group_similar_photos(
        db, args.threshold, [&](const SimilarityProgress& p) { ctx.emit("similarity-progress", p); });
    if (!groups) return std::unexpected(groups.error());
    if (!is_scan_cancelled())
        if (auto saved = save_scan_metadata(db, now_unix_seconds(), args.scan_type, args.scan_mode); !saved)
            return std::unexpected(saved.error());
    return "Hashed " + std::to_string(n) + " photos. Found " + std::to_string(*groups) +
           " similarity groups.";
}

}  // namespace

CommandResult cmd_compute_hashes(const Json& json, CommandContext& ctx) {
    const CommandArgs args("compute_hashes", json);
    HashingArgs decoded;
    decoded.similar = args.boolean("similarityNeeded");
    if (const Json* level = args.find("similarityThreshold"); level != nullptr && !level->is_null())
        decoded.threshold = args.u32("similarityThreshold");
    decoded.scan_type = args.optional_text("scanType").value_or("system_scan");
    decoded.scan_mode = args.optional_text("scanMode").value_or(decoded.similar ? "similar" : "exact");
    auto answer = compute_hashes(ctx, decoded);
    if (!answer) return std::unexpected(answer.error());
    return Json(*answer);
}

}  // namespace dupliscope
