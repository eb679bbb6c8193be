#pragma once
// Work that may block in a read (a share that stops answering, a disk that spins up) runs on a
// thread of its own while the command waits for it watching the cancel flag, so that a cancel is
// answered at once even while a read blocks and no system call can be interrupted.
//
// Work left behind by a cancel ends by itself when its reads return: it owns everything it touches
// (the work object holds its inputs), sees its own stop flag set (the process-wide flag is cleared
// by the next command, possibly long before), and its result is dropped. It must neither write
// the library nor emit events: the command does both with the result, on its own thread, so
// nothing reaches the library or the page after the command answered.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace dupliscope {

// How often a waiting command looks at the cancel flag.
inline constexpr std::chrono::milliseconds kCancelPollInterval{20};

// Pieces of work left behind by a cancel that have not ended yet.
size_t abandoned_runs();

namespace cancellable_run_detail {
// Starts `task` on one of the threads kept for such work: a thread is reused while it is warm (its
// thread-local buffers and its place in the data-parallel pool), and one blocked in a read is
// replaced by a new one.
void start(std::function<void()> task);

// While work left behind by a cancel runs, the data-parallel pool may start further threads:
// its threads blocked in that work's reads would otherwise leave the next command's loops to
// run on one thread.
void run_abandoned();
void abandoned_run_ended();
}  // namespace cancellable_run_detail

// Calls work(stop) on a new thread and answers its result, or nothing as soon as `cancel` is
// seen set. `stop` is set when the work is left behind; loops inside it should read that flag
// rather than the process-wide one.
template <class Work>
auto run_unless_cancelled(Work work, const std::atomic<bool>& cancel)
    -> std::optional<std::invoke_result_t<Work&, const std::atomic<bool>&>> {
    using Result = std::invoke_result_t<Work&, const std::atomic<bool>&>;
    struct Shared {
        std::mutex mutex;
        std::condition_variable finished;
        std::optional<Result> result;
        std::exception_ptr failure;
        bool done = false;
        bool abandoned = false;
        std::atomic<bool> stop{false};
    };
    auto shared = std::make_shared<Shared>();
    cancellable_run_detail::start([shared, work = std::move(work)]() mutable {
        std::optional<Result> result;
        std::exception_ptr failure;
        try {
            result.emplace(work(shared->stop));
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(shared->mutex);
        if (shared->abandoned) {
            cancellable_run_detail::abandoned_run_ended();
        } else {
            shared->result = std::move(result);
            shared->failure = failure;
        }
        shared->done = true;
        shared->finished.notify_one();
    });

    std::unique_lock lock(shared->mutex);
    while (!shared->done) {
        if (cancel.load(std::memory_order_relaxed)) {
            shared->abandoned = true;
            shared->stop.store(true, std::memory_order_relaxed);
            cancellable_run_detail::run_abandoned();
            return std::nullopt;
        }
        shared->finished.wait_for(lock, kCancelPollInterval);
    }
    if (shared->failure) std::rethrow_exception(shared->failure);
    return std::move(shared->result);
}

}  // namespace dupliscope
