#pragma once
// The shared state of one delete or move call and the delete worker. Workers run on the pool in
// chunks, gather their outcome locally and merge it into the shared state once per chunk.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/file_ops/file_ops_targets.hpp"
#include "engine/file_ops/spare_removal.hpp"

namespace dupliscope {

inline constexpr size_t kFileOpChunk = 50;

// An operating-system error as the page sees it: "No such file or directory (os error 2)".
std::string io_error_text(int error_number);

// The failure line of one path: "{path}: {error}".
std::string failure_line(const std::string& path, const std::string& error);

struct FileOpState {
    std::atomic<size_t> processed{0};
    std::atomic<size_t> succeeded{0};
    std::atomic<bool> done{false};

    std::mutex handled_mutex;
    std::vector<std::string> handled;  // paths whose library rows are to go
    std::mutex failures_mutex;
    std::vector<std::string> failures;

    std::vector<std::string> handled_copy();
    std::vector<std::string> failures_copy();
    void add_failure(std::string line);
};

// What one chunk did, merged into the shared state at the chunk's end.
struct ChunkOutcome {
    std::vector<std::string> handled;
    std::vector<std::string> failures;
    size_t succeeded = 0;
};

// Appends the chunk's lists (handled first, then failures, never both locks at once) and adds
// its successes.
void merge_chunk(FileOpState& state, ChunkOutcome&& outcome);

// Recycles (permanent = false) or deletes each path of the chunk in order, each only once
// `check_target` lets it go, a spare in two steps (see spare_removal.hpp). A path that is gone
// already is handled (its rows go) without counting as a success or a failure.
void delete_files_chunk(std::span<const std::string> paths, bool permanent, const TrashOps& trash,
                        const CallTargets& targets, FileOpState& state);

// Runs `chunk_worker` over consecutive slices of `kFileOpChunk` paths on the worker pool and
// returns when every slice is done.
void run_in_chunks(std::span<const std::string> paths,
                   const std::function<void(std::span<const std::string>)>& chunk_worker);

}  // namespace dupliscope
