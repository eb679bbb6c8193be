#pragma once
// The reporter thread of one delete or move call: it watches the processed count and reports it
// whenever it has changed, at most once per 50 ms.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/records.hpp"
#include "engine/file_ops/file_ops.hpp"

namespace dupliscope {

inline constexpr std::chrono::milliseconds kProgressPollInterval{50};

enum class FileAction { delete_files, move_files };

// "Processing {n} files..." (recycle and delete alike) or "Moving {n} files...".
std::string status_line(FileAction action, uint64_t processed);

// The progress of the count `processed`, with its status line.
FileOpProgress file_progress(FileAction action, uint64_t processed, uint64_t total);

// Receives the counts from the reporter's own thread.
using FileOpProgressSink = std::function<void(const FileOpProgress&)>;

class ProgressReporter {
  public:
    ProgressReporter(FileOpProgressSink sink, FileAction action, const FileOpState& state, uint64_t total);
    ~ProgressReporter() { stop(); }
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // Ends the thread and waits for it; nothing is reported once this returns.
    void stop();

  private:
    void run();

    FileOpProgressSink sink_;
    FileAction action_;
    const FileOpState& state_;
    uint64_t total_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace dupliscope
