#pragma once
// Work on outside files that a library cannot bound runs here, in worker processes of our own.
//
// libheif parses every item of a file and reads whole extents, and sizes AV1 and in-band HEVC
// pictures only while decoding, so a few kilobytes can make it allocate gigabytes or parse for
// minutes, and it offers no limit and no cancel. In a worker such a file costs one process:
// - memory: a job is charged to the caller's decode budget (job_allowance, plus what the worker
//   asks for once it knows the picture's size) and the worker's address space is limited to what
//   was charged, so all workers together stay inside the same budget as in-process decodes;
// - work: a job counts against the caller's file the way the caller's own decodes do
//   (file_work_limit.hpp), in CPU time: the worker process's CPU time for the job, which is
//   killed once that passes what the file's allowance still holds. The worker tells the picture's
//   size as soon as it knows it, which raises the allowance as a decoder's header read does.
//   Waiting for an idle worker or for memory costs no CPU time, so neither a queue of large photos
//   nor a busy machine cuts a job off; a job outside any file's scope has one file's allowance;
// - cancel: a job is killed within 0.1 s when the caller gives its file up (its FileWorkScope's
//   cancel), or, outside any such scope, when the scan's cancel flag rises while it runs.
// A job whose worker died or was killed is a failed read, the caller goes on, and the next job
// gets a new worker.
//
// Workers are spawned (never forked: this process is multi-threaded) from the worker executable
// beside this program, or from the build tree, and are kept: a job costs two messages on a
// socket, not a process start. The pool is not tied to one library: a job names its kind.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/core/file_work_limit.hpp"
#include "engine/workers/job_messages.hpp"

namespace dupliscope::workers {

struct PoolOptions {
    unsigned workers = 0;  // 0: as many as the machine has cores, at most 8
    // Address space a job may take before it asks for more: parsing, the decoder's own state and
    // the threads' stacks. Charged to the budget like a grant.
    uint64_t job_allowance = uint64_t{64} << 20;
    std::filesystem::path executable;  // empty: worker_executable()
};

// Grows what the calling job holds of the program's memory budget by `bytes`; false: refused.
// It may wait for others to give memory back.
using ReserveMemory = std::function<bool(uint64_t bytes)>;

// The failure texts of jobs that did not finish.
inline constexpr const char* kJobOverAllowance = "worker: the file needs more work than a picture of its size";
inline constexpr const char* kJobCancelled = "worker: cancelled";
inline constexpr const char* kWorkerDied = "worker: died";
// The failure text of a job whose worker executable could not be started begins with this, and
// goes on "<path> could not be started: <reason>".
inline constexpr std::string_view kWorkerNotStarted = "the helper program ";

class WorkerPool {
public:
    explicit WorkerPool(PoolOptions options = {});
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `job` on an idle worker (waiting for one), charging its memory through `reserve` and its
    // worker's CPU time to the calling thread's file (file_work_limit.hpp). Returns early with
    // kJobCancelled when the caller's file is cancelled (outside a file's scope: when the scan's
    // cancel flag rises after the call began), with kJobOverAllowance past the file's allowance.
    JobResult run(const Job& job, const ReserveMemory& reserve);

    unsigned size() const { return static_cast<unsigned>(slots_.size()); }
    // Process ids of the live workers (for tests that watch them).
    std::vector<int> worker_ids() const;
    // Waits for running jobs, then ends and reaps every worker; the next job starts new ones.
    void shut_down();

private:
    struct Slot;
    JobResult run_on(Slot& slot, const Job& job, const ReserveMemory& reserve, bool caller_scoped,
                     bool cancel_at_start);
    void forget_inherited();

    PoolOptions options_;
    int owner_;
    std::vector<std::unique_ptr<Slot>> slots_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
};

// The worker executable: "dupliscope-worker" beside this program's own executable, else the one
// in the build tree.
std::filesystem::path worker_executable();

// The pool for outside-file work, started on first use.
WorkerPool& outside_file_pool();

}  // namespace dupliscope::workers
