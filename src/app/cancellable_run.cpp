#include "app/cancellable_run.hpp"

#include <unistd.h>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "app/task_runtime.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

namespace dupliscope {

namespace {

// A pool thread blocked in a read of a stalled share holds its place in the pool until the read
// returns, which may take minutes or never happen. Each abandoned run may hold every pool thread,
// so the pool may grow by its full size per run still going; the threads blocked in reads use no
// processor, and the pool is back to its size once those runs ended.
constexpr size_t kMaxWidening = 8;

std::mutex widening_mutex;
size_t running_abandoned = 0;
std::optional<tbb::global_control> widened_pool;

void widen_pool() {
    widened_pool.reset();
    if (running_abandoned == 0) return;
    const auto size = static_cast<size_t>(std::max(1, tbb::info::default_concurrency()));
    widened_pool.emplace(tbb::global_control::max_allowed_parallelism,
                         size * (1 + std::min(running_abandoned, kMaxWidening)));
}

}  // namespace

size_t abandoned_runs() {
    std::lock_guard lock(widening_mutex);
    return running_abandoned;
}

namespace cancellable_run_detail {

void start(std::function<void()> task) {
    // Never destroyed: at exit a thread may still be blocked in a read, and nothing waits for it.
    // A forked child has none of its parent's threads, so it starts a runtime of its own.
    static std::mutex mutex;
    static TaskRuntime* runs = nullptr;
    static pid_t owner = 0;
    std::lock_guard lock(mutex);
    if (runs == nullptr || owner != ::getpid()) {
        runs = new TaskRuntime();
        owner = ::getpid();
    }
    runs->spawn(std::move(task));
}

void run_abandoned() {
    std::lock_guard lock(widening_mutex);
    ++running_abandoned;
    widen_pool();
}

void abandoned_run_ended() {
    std::lock_guard lock(widening_mutex);
    --running_abandoned;
    widen_pool();
}

}  // namespace cancellable_run_detail

}  // namespace dupliscope
