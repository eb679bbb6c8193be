#pragma once
// The bound on the work that one file's outside bytes can cause: the command's cancel flag and a
// deadline, both read through one call, stop_file_work(), that every decode loop, library
// progress hook and embedded-image search asks between steps. Whatever asks it gives up the way
// an unreadable file does.
//
// The caller that works on one file (one scan entry, one fingerprint, one thumbnail or preview)
// opens a FileWorkScope on its thread for that file, so the file's every decode attempt (400
// embedded copies included) shares one budget; each decoder opens one too, which bounds a decode
// called outside any file's scope. An inner scope keeps the enclosing scope's deadline, and by
// default its answer to a cancel (a thumbnail's decode ignores a scan's cancel).
//
// The deadline runs on this thread's work clock: wall time less the time spent waiting on the
// file's real bytes or on memory that other decodes hold (UnchargedWait), so neither a slow disk
// nor a queue of large photos cuts off a file that is merely large.
#include <algorithm>
#include <chrono>

#include "engine/core/scan_cancel.hpp"

namespace dupliscope {

// The most wall time one file's decode and metadata work may take beyond reading its bytes. A
// file must never hold a command 10 s; the rest is left for what follows the last check (the
// output's allocation, the final resize and encode) on a loaded machine.
inline constexpr std::chrono::milliseconds kFileWorkBudget{6'000};

namespace detail {
struct FileWorkState {
    bool active = false;
    bool honours_cancel = false;
    std::chrono::steady_clock::time_point deadline{};  // on the work clock
};
inline thread_local FileWorkState file_work_state;
inline thread_local std::chrono::steady_clock::duration uncharged_wait{};

inline std::chrono::steady_clock::time_point work_clock() {
    return std::chrono::steady_clock::now() - uncharged_wait;
}
}  // namespace detail

class FileWorkScope {
public:
    // Whether the process-wide cancel flag ends this work too (thumbnails and previews have no
    // cancel; their deadline is their bound). as_enclosing: as the enclosing scope does, and
    // honoured without one.
    enum class Cancel { honoured, ignored, as_enclosing };

    explicit FileWorkScope(Cancel cancel = Cancel::as_enclosing,
                           std::chrono::steady_clock::duration budget = kFileWorkBudget)
        : enclosing_(detail::file_work_state) {
        auto deadline = detail::work_clock() + budget;
        bool honours_cancel = cancel != Cancel::ignored;
        if (enclosing_.active) {
            deadline = enclosing_.deadline;
            if (cancel == Cancel::as_enclosing) honours_cancel = enclosing_.honours_cancel;
        }
        detail::file_work_state = {true, honours_cancel, deadline};
    }
    ~FileWorkScope() { detail::file_work_state = enclosing_; }
    FileWorkScope(const FileWorkScope&) = delete;
    FileWorkScope& operator=(const FileWorkScope&) = delete;

private:
    detail::FileWorkState enclosing_;
};

// Whether this thread works on one file under a FileWorkScope now.
inline bool file_work_scoped() { return detail::file_work_state.active; }

// True when the file's work must stop now: the command was cancelled, or the deadline passed.
inline bool stop_file_work() {
    const auto& state = detail::file_work_state;
    if (!state.active) return false;
    if (state.honours_cancel && is_scan_cancelled()) return true;
    return detail::work_clock() > state.deadline;
}

// Times a wait that is not the file's own work (a read of its bytes, memory that other decodes
// hold): it does not count against the deadline.
class UnchargedWait {
public:
    UnchargedWait() : start_(std::chrono::steady_clock::now()) {}
    ~UnchargedWait() { detail::uncharged_wait += std::chrono::steady_clock::now() - start_; }
    UnchargedWait(const UnchargedWait&) = delete;
    UnchargedWait& operator=(const UnchargedWait&) = delete;

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace dupliscope
