#pragma once
// The one road from worker threads to the GTK main thread. Command answers and events both
// travel it, in the order they were posted, so an event emitted before an answer reaches the
// page first.
#include <deque>
#include <functional>
#include <mutex>

namespace dupliscope {

// It must outlive the GTK main loop's last iteration (the program keeps it for the whole process).
class MainQueue {
  public:
    // Runs `task` on the main thread after every task posted before it. Safe from any thread.
    // False once the queue is closed (the event loop has ended); the task is then dropped.
    bool post(std::function<void()> task);

    // Refuses new tasks and drops the pending ones, releasing what they captured.
    void close();

  private:
    static int run_one(void* self);

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool closed_ = false;
};

}  // namespace dupliscope
