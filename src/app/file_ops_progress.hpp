#pragma once
// The reporter thread of one delete or move call: it watches the processed count and sends
// "file-op-progress" whenever the count has changed, at most once per 50 ms.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "app/command_context.hpp"
#include "app/file_ops.hpp"

namespace dupliscope {

inline constexpr const char* kFileOpProgressEvent = "file-op-progress";
inline constexpr const char* kFileOpCompleteEvent = "file-op-complete";
inline constexpr std::chrono::milliseconds kProgressPollInterval{50};

enum class FileAction { delete_files, move_files };

// "Processing {n} files..." (recycle and delete alike) or "Moving {n} files...".
std::string status_line(FileAction action, uint64_t processed);

// Sends one "file-op-progress" for the count `processed`.
void emit_file_progress(CommandContext& ctx, FileAction action, uint64_t processed, uint64_t total);

class ProgressReporter {
  public:
    ProgressReporter(CommandContext& ctx, FileAction action, const FileOpState& state, uint64_t total);
    ~ProgressReporter() { stop(); }
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // Ends the thread and waits for it; nothing is sent once this returns.
    void stop();

  private:
    void run();

    CommandContext& ctx_;
    FileAction action_;
    const FileOpState& state_;
    uint64_t total_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace dupliscope
