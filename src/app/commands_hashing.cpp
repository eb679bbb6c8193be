// compute_hashes: the quick hash (and, in the similar mode, the fingerprint) of every listed photo
// that lacks it, then the similarity grouping.
//
// Writes are grouped. Several batches of fifty are hashed at a time (a chunk: twenty batches in
// the exact mode, in the similar mode as many as take about half a second); their writes share one
// transaction, each batch in a savepoint of its own, committed at most every half second, at each
// chunk's end and on every way out. There is still one "hash-progress" per batch, and no event
// counts ahead of a later one, so `processed` never goes back. A cancel is honoured before each
// batch's write; batches hashed but not written are simply done again by the next run. The keys
// that a chunk's comparison changes on files already keyed are written together, before its
// batches, so no cancel splits one content over two keys.
//
// Byte copies share one decode per run, but only copies that would be decoded the same way: the
// shared fingerprint is keyed by the content's digest and the route that the file's name chooses
// for its decode (see fingerprint_route.hpp), so a PNG and its byte copy named .jpg are each
// decoded as their own names say.
#include "app/commands_hashing.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/command_args.hpp"
#include "app/cancellable_run.hpp"
#include "engine/core/parallel.hpp"
#include "engine/core/records.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/database/group_queries.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/database/write_group.hpp"
#include "engine/hasher/exact_confirmation.hpp"
#include "engine/hasher/fingerprint_route.hpp"
#include "engine/hasher/perceptual_hash.hpp"
#include "engine/hasher/quick_hash.hpp"
#include "engine/similarity/similarity_grouping.hpp"

namespace dupliscope {

namespace {

constexpr size_t kHashBatch = 50;
// How long the batches' writes may stay uncommitted: a commit costs a few milliseconds of disk
// syncs, far more than writing one batch of fifty rows.
constexpr std::chrono::milliseconds kCommitSpan{500};
constexpr size_t kExactBatchesPerChunk = 20;
constexpr std::chrono::milliseconds kSimilarChunkTime{500};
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

// Every read of the photos' files runs through this: a file on a share that stopped answering
// blocks its read for as long as the share likes, and the command must still answer a cancel at
// once. Nothing when the cancel came first.
template <class Work>
auto read_files(Work work) {
    return run_unless_cancelled(std::move(work), scan_cancelled);
}

bool stopped(const std::atomic<bool>& stop) {
    return stop.load(std::memory_order_relaxed) || is_scan_cancelled();
}

// One file's quick hash; nothing once the run is cancelled (the file is then left out of its batch).
// A file whose first KiB cannot be read (a vanished file, a FIFO or device swapped in after the
// scan) keeps an empty hash and gets no fingerprint either: it is left unhashed and listed again
// by the next run.
std::optional<HashResult> hash_one_file(const std::string& path, const std::atomic<bool>& stop) {
    if (stopped(stop)) return std::nullopt;
    HashResult result;
    result.path = path;
    if (auto quick = quick_file_hash(path)) result.file_hash = std::move(*quick);
    return result;
}

// The key under which byte copies share one decode: the whole-content digest and the route that
// the file's name gives its decode. A fingerprint depends on the bytes and on that route (a JPEG
// named .png is decoded as a PNG, and fails), so a copy under another kind of name decodes again.
std::string shared_decode_key(const std::string& digest, const std::string& path) {
    return digest + "/" + std::to_string(static_cast<int>(fingerprint_route(path)));
}

// The fingerprints of this run. Files found equal byte for byte (by the whole-content comparison)
// and routed alike need one decode between them, whichever of them came first.
struct RunFingerprints {
    // By shared_decode_key; an empty fingerprint (nothing could be decoded) is kept too.
    std::unordered_map<std::string, PerceptualHash> by_content;
    // Files fingerprinted before any comparison read their content, until one does.
    std::unordered_map<std::string, PerceptualHash> by_path;

    // Files whose content a comparison has just read lend their fingerprint to that content.
    void learn(const std::vector<KeyedFile>& contents_read) {
        for (const auto& [path, digest] : contents_read)
            if (auto known = by_path.find(path); known != by_path.end()) {
                by_content.emplace(shared_decode_key(digest, path), std::move(known->second));
                by_path.erase(known);
            }
    }
};

// The size a quick hash starts with, to start the largest decodes first.
uint64_t size_of_quick_hash(const std::string& quick) {
    return std::strtoull(quick.c_str(), nullptr, 10);
}

// Adds the fingerprints to the results that have a quick hash, one decode per content and route; a
// result whose file was not fingerprinted because the run was cancelled is dropped (left unhashed).
// Answers false when a cancel came while files were still being decoded.
bool add_fingerprints(std::vector<std::optional<HashResult>>& hashed, const ExactKeyIndex& keys,
                      RunFingerprints& known) {
    struct Decode {
        size_t result;
        uint64_t size;
        std::optional<std::string> shared;  // when a comparison of this run read the content
    };
    std::vector<Decode> to_decode;
    std::unordered_set<std::string> decoding;               // the shared keys in to_decode
    std::vector<std::pair<size_t, std::string>> followers;  // (result, shared key) taken from another file
    for (size_t k = 0; k < hashed.size(); ++k) {
        if (!hashed[k] || hashed[k]->file_hash.empty()) continue;
        std::optional<std::string> shared;
        if (auto digest = keys.content_digest(hashed[k]->path))
            shared = shared_decode_key(*digest, hashed[k]->path);
        if (shared && (known.by_content.contains(*shared) || decoding.contains(*shared))) {
            followers.emplace_back(k, std::move(*shared));
        } else {
            if (shared) decoding.insert(*shared);
            to_decode.push_back({k, size_of_quick_hash(hashed[k]->file_hash), std::move(shared)});
        }
    }
    // Largest first, so that one big picture does not decode alone at the end of the batch.
    std::stable_sort(to_decode.begin(), to_decode.end(),
                     [](const Decode& a, const Decode& b) { return a.size > b.size; });
    std::vector<std::string> paths;
    paths.reserve(to_decode.size());
    for (const auto& d : to_decode) paths.push_back(hashed[d.result]->path);
    auto fingerprinted = read_files([paths = std::move(paths)](const std::atomic<bool>& stop) {
        return parallel_map(paths, 1, [&](const std::string& path) -> std::optional<PerceptualHash> {
            if (stopped(stop)) return std::nullopt;
            return compute_perceptual_hash(path).value_or(PerceptualHash{});
        });
    });
    if (!fingerprinted) return false;
    const auto& decoded = *fingerprinted;
    auto take = [](HashResult& result, const PerceptualHash& fingerprint) {
        result.ahash_hex = fingerprint.ahash_hex;
        result.histogram = fingerprint.histogram;
    };
    for (size_t d = 0; d < to_decode.size(); ++d) {
        auto& result = hashed[to_decode[d].result];
        if (!decoded[d]) {
            result.reset();
            continue;
        }
        take(*result, *decoded[d]);
        if (to_decode[d].shared)
            known.by_content.emplace(*to_decode[d].shared, *decoded[d]);
        else
            known.by_path.emplace(result->path, *decoded[d]);
    }
    for (const auto& [k, shared] : followers) {
        if (auto fingerprint = known.by_content.find(shared); fingerprint != known.by_content.end())
            take(*hashed[k], fingerprint->second);
        else
            hashed[k].reset();
    }
    return true;
}

// Writes what the mode stores of `results`; a result without it is skipped by the write.
DbStatus write_results(LibraryDb& db, const std::vector<HashResult>& results, bool similar) {
    if (similar) {
        if (auto written = update_hashes_batch(db, results); !written)
            return std::unexpected(written.error());
        return {};
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(results.size());
    for (const auto& r : results) pairs.emplace_back(r.path, r.file_hash);
    if (auto written = update_file_hashes_batch(db, pairs); !written) return std::unexpected(written.error());
    return {};
}

DbStatus write_keys(LibraryDb& db, const std::vector<KeyedFile>& keys) {
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(keys.size());
    for (const auto& k : keys) pairs.emplace_back(k.path, k.file_hash);
    if (auto written = update_file_hashes_batch(db, pairs); !written) return std::unexpected(written.error());
    return {};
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

// Hashes a chunk of consecutive batches and stores it batch by batch, each batch followed by its
// event. A file whose quick hash no other file holds takes it as its key; files whose quick hashes
// collide get the keys the whole-content comparison decided, which runs before anything of the
// chunk is stored, so the library never holds a shared key that was not confirmed. Every key that
// the comparison changes on a file already keyed is written at once, before the first batch and
// in one write, so that a cancel between batches (or a file whose fingerprint fails and is
// therefore not written with its batch) never leaves one content under two keys; the files keyed
// for the first time follow in their batches, and those a cancel leaves out stay unkeyed. Answers
// false when a cancel stopped the run; the batches stored before it stay, and the files the
// comparison did not decide stay unhashed for the next run.
std::expected<bool, std::string> hash_chunk(CommandContext& ctx, LibraryDb& db, WriteGroup& writes,
                                            ExactKeyIndex& keys, RunFingerprints& fingerprints,
                                            const std::vector<std::string>& chunk, bool similar,
                                            uint64_t& processed, uint64_t total) {
    // A quick hash is a few microseconds of work: sixteen files per task.
    auto quick = read_files([chunk](const std::atomic<bool>& stop) {
        return parallel_map(chunk, 16, [&](const std::string& path) { return hash_one_file(path, stop); });
    });
    if (!quick) return false;
    auto& hashed = *quick;

    std::vector<KeyedFile> fresh;
    for (const auto& r : hashed)
        if (r && !r->file_hash.empty()) fresh.push_back({r->path, r->file_hash});
    const std::vector<bool> colliding = keys.colliding(fresh);
    std::vector<KeyedFile> compared;
    std::unordered_set<std::string> undecided;
    for (size_t f = 0; f < fresh.size(); ++f)
        if (colliding[f]) {
            undecided.insert(fresh[f].path);
            compared.push_back(std::move(fresh[f]));
        }

    std::unordered_map<std::string, std::string> decided_key;
    KeyAssignment decided;
    if (!compared.empty()) {
        // The comparison reads whole files: the first batch's files that need none are reported
        // before it starts. Only the first batch's: a count that took in later batches would run
        // ahead of the first batch's own event, and the bar would fall back.
        uint64_t settled_first = 0;
        for (size_t k = 0; k < std::min(chunk.size(), kHashBatch); ++k)
            settled_first += undecided.contains(chunk[k]) ? 0 : 1;
        emit_progress(ctx, processed + settled_first, total);
        decided = keys.confirm(compared, [](const std::vector<std::string>& paths) -> std::optional<ContentDigests> {
            if (paths.empty()) return ContentDigests{};
            auto read = read_files(
                [paths](const std::atomic<bool>& stop) { return read_whole_contents(paths, stop); });
            return read ? std::move(*read) : std::nullopt;
        });
        if (decided.cut_short) {
            // Keep what needed no comparison (the similar mode would still have to fingerprint it,
            // which the cancel stops).
            if (similar) return false;
            std::vector<HashResult> settled;
            for (auto& r : hashed)
                if (r && !undecided.contains(r->path)) settled.push_back(std::move(*r));
            if (auto written = write_results(db, settled, similar); !written)
                return std::unexpected(written.error());
            return false;
        }
        for (const auto& k : decided.keys) decided_key[k.path] = k.file_hash;
        if (similar) fingerprints.learn(decided.contents_read);
    }
    if (similar && !add_fingerprints(hashed, keys, fingerprints)) return false;

    // The library is held for writing only from here on: while files were read and decoded, other
    // writers were free to use it.
    if (auto opened = writes.open(); !opened) return std::unexpected(opened.error());
    // The changed keys of files already keyed first, all in one write: if a later write fails or a
    // cancel stops the chunk, no key is shared that should not be, and no content is split.
    if (auto written = write_keys(db, decided.stored_changes); !written)
        return std::unexpected(written.error());
    keys.record(decided.stored_changes);
    for (size_t begin = 0; begin < chunk.size(); begin += kHashBatch) {
        if (begin > 0 && is_scan_cancelled()) return false;
        const size_t end = std::min(chunk.size(), begin + kHashBatch);
        std::vector<HashResult> batch;
        std::vector<KeyedFile> batch_keys;
        for (size_t k = begin; k < end; ++k) {
            if (!hashed[k]) continue;
            HashResult& r = *hashed[k];
            if (auto key = decided_key.find(r.path); key != decided_key.end()) r.file_hash = key->second;
            if (!r.file_hash.empty() && (!similar || !r.ahash_hex.empty()))
                batch_keys.push_back({r.path, r.file_hash});
            batch.push_back(std::move(r));
        }
        if (auto written = write_results(db, batch, similar); !written)
            return std::unexpected(written.error());
        keys.record(batch_keys);
        processed += end - begin;
        // The chunk's last batch is committed before its event, so what the event counts is on disk
        // (and the library is free again before the next chunk's reading).
        const bool last = end == chunk.size();
        if (auto committed = last ? writes.commit() : writes.commit_if_due(); !committed)
            return std::unexpected(committed.error());
        emit_progress(ctx, processed, total);
        if (!last)
            if (auto opened = writes.open(); !opened) return std::unexpected(opened.error());
    }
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
    auto looked = read_files([listed = *listed](const std::atomic<bool>& stop) {
        // 2: not looked at, as the run was stopped; such a file is no ghost.
        return parallel_map(listed, 100, [&](const std::string& path) -> uint8_t {
            struct stat st {};
            if (stopped(stop)) return 2;
            return ::stat(path.c_str(), &st) == 0 ? 1 : 0;
        });
    });
    if (!looked || is_scan_cancelled() || std::ranges::find(*looked, 2) != looked->end())
        return std::unexpected(kCancelled);
    const auto& present = *looked;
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
        // Leaving this block by any road (an error, a cancel) commits the batches written so far.
        WriteGroup writes(db, kCommitSpan);
        RunFingerprints fingerprints;
        // Several batches are hashed at a time, their writes and events following one by one: a
        // batch of quick hashes is too little work to spread over the worker pool, and in a batch
        // of fingerprints the workers wait for its largest picture. The exact mode takes a fixed
        // number of batches; the similar mode as many as take about half a second, so that the
        // progress events keep coming.
        size_t batches = args.similar ? 1 : kExactBatchesPerChunk;
        for (size_t begin = 0, end = 0; begin < valid.size(); begin = end) {
            if (is_scan_cancelled()) return std::unexpected(kCancelled);
            end = std::min(valid.size(), begin + batches * kHashBatch);
            const std::vector<std::string> chunk(valid.begin() + static_cast<std::ptrdiff_t>(begin),
                                                 valid.begin() + static_cast<std::ptrdiff_t>(end));
            const auto started = std::chrono::steady_clock::now();
            auto done =
                hash_chunk(ctx, db, writes, *keys, fingerprints, chunk, args.similar, processed, total);
            if (args.similar) {
                const auto took = std::chrono::steady_clock::now() - started;
                if (took < kSimilarChunkTime / 2) batches = std::min(batches * 2, kExactBatchesPerChunk);
                if (took > kSimilarChunkTime * 2) batches = std::max<size_t>(batches / 2, 1);
            }
            if (!done) return std::unexpected(done.error());
            if (!*done) return std::unexpected(kCancelled);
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
    // A run of thousands of decodes on every worker leaves freed memory in the allocator's
    // per-thread pools; the program stays open afterwards, so it goes back to the system now.
    ::malloc_trim(0);
    if (!answer) return std::unexpected(answer.error());
    return Json(*answer);
}

}  // namespace dupliscope
