#include "shell/main_queue.hpp"

#include <glib.h>

namespace dupliscope {

bool MainQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        tasks_.push_back(std::move(task));
    }
    // Idle sources of one priority run in the order they were added: one source per task keeps
    // the queue's order. (g_main_context_invoke would run the task on the caller's thread when
    // the loop is not running yet.)
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::run_one, this, nullptr);
    return true;
}

void MainQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    // `dropped` is destroyed here, outside the lock: captured state may post in its destructor.
}

int MainQueue::run_one(void* self) {
    auto* queue = static_cast<MainQueue*>(self);
    std::function<void()> task;
    {
        std::lock_guard lock(queue->mutex_);
        if (queue->tasks_.empty()) return G_SOURCE_REMOVE;
        task = std::move(queue->tasks_.front());
        queue->tasks_.pop_front();
    }
    task();
    return G_SOURCE_REMOVE;
}

}  // namespace dupliscope
