#include "engine/file_ops/file_ops_progress.hpp"

#include <system_error>
#include <utility>

namespace dupliscope {

std::string status_line(FileAction action, uint64_t processed) {
    const char* verb = action == FileAction::move_files ? "Moving " : "Processing ";
    return verb + std::to_string(processed) + " files...";
}

FileOpProgress file_progress(FileAction action, uint64_t processed, uint64_t total) {
    return FileOpProgress{processed, total, status_line(action, processed)};
}

ProgressReporter::ProgressReporter(FileOpProgressSink sink, FileAction action, const FileOpState& state,
                                   uint64_t total)
    : sink_(std::move(sink)), action_(action), state_(state), total_(total) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // Without a reporter the operation still runs; the page then sees only the final count.
    }
}

void ProgressReporter::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ProgressReporter::run() {
    uint64_t last = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_ || state_.done.load()) return;
        const uint64_t n = state_.processed.load();
        if (n != last) {
            lock.unlock();
            sink_(file_progress(action_, n, total_));
            lock.lock();
            last = n;
        }
        // Woken early when the command stops us, so the call does not wait out a full interval.
        wake_.wait_for(lock, kProgressPollInterval, [this] { return stopping_; });
    }
}

}  // namespace dupliscope
