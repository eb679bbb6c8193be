/*
 * Runs tasks on detached threads fed from one queue; the mutex guards the queue and the counts,
 * and the destructor waits until no worker is left.
 */
#include "app/task_runtime.hpp"

#include <thread>

namespace dupliscope {

TaskRuntime::TaskRuntime(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

TaskRuntime::~TaskRuntime() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_done_.wait(lock, [&] { return workers_ == 0; });
}

void TaskRuntime::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Only reuse a worker that is idle and not already claimed by an earlier queued task.
    if (idle_ >= queue_.size()) {
        wake_.notify_one();
        return;
    }
    // Counted here and not in the new thread, so the destructor cannot see zero workers before
    // that thread starts.
    ++workers_;
    std::thread([this] { worker_loop(); }).detach();
}

size_t TaskRuntime::worker_count() const {
    std::lock_guard lock(mutex_);
    return workers_;
}

void TaskRuntime::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            // Looked at only when the queue is empty, so tasks queued before shutdown still run.
            if (stopping_) break;
            ++idle_;
            const bool woke = wake_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke) break;  // idle too long
            continue;
        }
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        // Destroys the task's captures while the mutex is free.
        task = nullptr;
        lock.lock();
    }
    // Notified under the lock, so the destructor cannot finish while this thread still uses the
    // members.
    if (--workers_ == 0) all_done_.notify_all();
}

}  // namespace dupliscope
