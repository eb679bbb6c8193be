#pragma once
// Runs command tasks. A task never waits behind another: when no worker is idle a new one is
// started, and idle workers retire after a while. Tasks may block (SQLite waits, HTTP calls).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace dupliscope {

class TaskRuntime {
public:
    explicit TaskRuntime(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~TaskRuntime();  // waits for every started task to finish
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    void spawn(std::function<void()> task);

    size_t worker_count() const;

private:
    void worker_loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_done_;
    std::deque<std::function<void()>> queue_;
    size_t workers_ = 0;
    size_t idle_ = 0;
    bool stopping_ = false;
    std::chrono::milliseconds idle_timeout_;
};

}  // namespace dupliscope
