/*
 * Splits a list of paths into slices for the worker pool and removes the files of one slice in
 * order. A worker gathers its results in a local ChunkOutcome, so it takes the mutexes of the
 * shared FileOpState once at the slice's end and not for each file. The processed counter is the
 * exception: it rises after each path, so a reader can follow progress while the shared lists
 * still lag behind.
 */
#include "engine/file_ops/file_ops.hpp"

#include <cerrno>
#include <cstring>

#include "engine/core/parallel.hpp"

namespace dupliscope {

std::string io_error_text(int error_number) {
    return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string failure_line(const std::string& path, const std::string& error) {
    return path + ": " + error;
}

// Answers a copy made under the lock, since a reference would let the caller read the vector while
// a worker's merge reallocates it.
std::vector<std::string> FileOpState::handled_copy() {
    std::lock_guard lock(handled_mutex);
    return handled;
}

std::vector<std::string> FileOpState::failures_copy() {
    std::lock_guard lock(failures_mutex);
    return failures;
}

void FileOpState::add_failure(std::string line) {
    std::lock_guard lock(failures_mutex);
    failures.push_back(std::move(line));
}

void merge_chunk(FileOpState& state, ChunkOutcome&& outcome) {
    if (!outcome.handled.empty()) {
        std::lock_guard lock(state.handled_mutex);
        state.handled.insert(state.handled.end(), std::make_move_iterator(outcome.handled.begin()),
                             std::make_move_iterator(outcome.handled.end()));
    }
    if (!outcome.failures.empty()) {
        std::lock_guard lock(state.failures_mutex);
        state.failures.insert(state.failures.end(), std::make_move_iterator(outcome.failures.begin()),
                              std::make_move_iterator(outcome.failures.end()));
    }
    state.succeeded.fetch_add(outcome.succeeded);
}

void delete_files_chunk(std::span<const std::string> paths, bool permanent, const TrashOps& trash,
                        const CallTargets& targets, FileOpState& state) {
    ChunkOutcome outcome;
    for (const auto& path : paths) {
        const TargetCheck check = check_target(path, targets);
        if (check.state == TargetState::gone) {
            // Gone since the scan: nothing to do on disk, but its rows must go.
            outcome.handled.push_back(path);
        } else if (check.state == TargetState::refused) {
            outcome.failures.push_back(failure_line(path, check.error));
        } else if (auto removed = permanent ? delete_spare(path, *check.guard)
                                            : recycle_spare(path, *check.guard, trash)) {
            // Handled can outnumber succeeded, as paths already gone are listed but not counted:
            // of 50 paths with 3 gone and 2 failing, 48 are handled and 45 succeed.
            outcome.handled.push_back(path);
            ++outcome.succeeded;
        } else {
            outcome.failures.push_back(failure_line(path, removed.error()));
        }
        state.processed.fetch_add(1);
    }
    merge_chunk(state, std::move(outcome));
}

void run_in_chunks(std::span<const std::string> paths,
                   const std::function<void(std::span<const std::string>)>& chunk_worker) {
    // One pool task per slice of 50, so the slices are exactly those of the list.
    const size_t chunks = (paths.size() + kFileOpChunk - 1) / kFileOpChunk;
    // The count is rounded up so that a short last slice gets its own task: 120 paths give (120 +
    // 49) / 50 = 3 slices of 50, 50 and 20, and an empty list gives none.
    parallel_chunks(chunks, 1, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
            const size_t first = c * kFileOpChunk;
            chunk_worker(paths.subspan(first, std::min(kFileOpChunk, paths.size() - first)));
        }
    });
}

}  // namespace dupliscope
