#include "engine/workers/worker_pool.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cstring>
#include <string>
#include <thread>

#include "engine/core/file_work_limit.hpp"
#include "engine/core/scan_cancel.hpp"
#include "platform/os_file.hpp"

extern char** environ;

namespace dupliscope::workers {

namespace {

// Why the caller gives the job up, or nullptr: its file's cancel where that work honours it (a
// thumbnail's does not) or, outside any file's scope, the scan's cancel flag rising after the job
// began; or its file's allowance used up.
const char* caller_gives_up(bool caller_scoped, bool cancel_at_start) {
    if (caller_scoped ? file_work_cancelled() : !cancel_at_start && is_scan_cancelled()) return kJobCancelled;
    if (stop_file_work()) return kJobOverAllowance;
    return nullptr;
}

// The CPU time a worker process has used, all its threads and kernel time included (any process's
// CPU clock may be read). Nothing once the process is gone.
std::optional<std::chrono::nanoseconds> process_cpu_time(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return std::nullopt;
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// A job's CPU time as it runs: what its worker used since the job was sent.
class JobCpu {
public:
    explicit JobCpu(pid_t worker) : worker_(worker), start_(process_cpu_time(worker).value_or(Nanos{})) {}
    std::chrono::nanoseconds used() {
        if (worker_ > 0)
            if (const auto now = process_cpu_time(worker_)) used_ = std::max(used_, *now - start_);
        return used_;
    }
    // Reads the last figure before the worker is killed: its process id may be reused.
    void final_reading() {
        used();
        worker_ = -1;
    }

private:
    using Nanos = std::chrono::nanoseconds;
    pid_t worker_;
    Nanos start_;
    Nanos used_{};
};

std::expected<JobAnswer, std::string> parse_answer(FieldReader in, UniqueFd attached) {
    JobAnswer answer;
    const auto count = in.u32();
    if (!count || *count > 64) return std::unexpected(std::string("worker: malformed answer"));
    for (uint32_t i = 0; i < *count; ++i) {
        const auto n = in.u32();
        if (!n) return std::unexpected(std::string("worker: malformed answer"));
        answer.numbers.push_back(*n);
    }
    const auto size = in.u64();
    const auto in_memfd = in.u8();
    if (!size || !in_memfd) return std::unexpected(std::string("worker: malformed answer"));
    if (*in_memfd == 0) {
        const auto rest = in.rest();
        if (rest.size() != *size) return std::unexpected(std::string("worker: malformed answer"));
        answer.bytes.assign(rest.begin(), rest.end());
        return answer;
    }
    struct stat info {};
    if (!attached || ::fstat(attached.get(), &info) != 0 || static_cast<uint64_t>(info.st_size) != *size)
        return std::unexpected(std::string("worker: malformed answer"));
    answer.bytes.resize(*size);
    const auto got = pread_fully(attached.get(), answer.bytes, 0);
    if (!got || *got != *size) return std::unexpected(std::string("worker: malformed answer"));
    return answer;
}

}  // namespace

struct WorkerPool::Slot {
    std::atomic<pid_t> pid{-1};  // read by worker_ids() while a job runs
    UniqueFd socket;
    bool busy = false;

    bool alive() const { return pid > 0; }

    // Kills and reaps the worker (it is ours: we spawned it).
    void stop() {
        if (const pid_t worker = pid.exchange(-1); worker > 0) {
            ::kill(worker, SIGKILL);
            while (::waitpid(worker, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        socket = UniqueFd();
    }

    std::expected<void, std::string> spawn(const std::filesystem::path& executable) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return std::unexpected("worker: " + os_error_text(errno));
        UniqueFd ours(fds[0]), theirs(fds[1]);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
        ::posix_spawn_file_actions_addclosefrom_np(&actions, 4);
        const std::string program = executable.native();
        std::string socket_arg = "--job-socket=3";
        char* argv[] = {const_cast<char*>(program.c_str()), socket_arg.data(), nullptr};
        pid_t child = -1;
        const int err = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        if (err != 0)
            return std::unexpected(std::string(kWorkerNotStarted) + program + " could not be started: " + os_error_text(err));
        // A worker that stops in the middle of a message must not hold the caller.
        const timeval timeout{1, 0};
        ::setsockopt(ours.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        pid = child;
        socket = std::move(ours);
        return {};
    }
};

WorkerPool::WorkerPool(PoolOptions options) : options_(std::move(options)), owner_(::getpid()) {
    if (options_.executable.empty()) options_.executable = worker_executable();
    unsigned count = options_.workers;
    if (count == 0) count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    for (unsigned i = 0; i < count; ++i) slots_.push_back(std::make_unique<Slot>());
}

WorkerPool::~WorkerPool() { shut_down(); }

void WorkerPool::shut_down() {
    std::unique_lock lock(mutex_);
    forget_inherited();
    for (auto& slot : slots_) {
        idle_.wait(lock, [&] { return !slot->busy; });
        slot->stop();
    }
}

void WorkerPool::forget_inherited() {
    // A forked copy of this process shares the sockets but not the children: it starts its own.
    if (owner_ == ::getpid()) return;
    for (auto& slot : slots_) {
        slot->pid = -1;
        slot->socket = UniqueFd();
        slot->busy = false;
    }
    owner_ = ::getpid();
}

std::vector<int> WorkerPool::worker_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<int> ids;
    for (const auto& slot : slots_)
        if (slot->alive()) ids.push_back(slot->pid);
    return ids;
}

JobResult WorkerPool::run(const Job& job, const ReserveMemory& reserve) {
    const bool cancel_at_start = is_scan_cancelled();
    // Outside any file's scope the job is one file's work of its own.
    const bool caller_scoped = file_work_scoped();
    std::optional<FileWorkScope> own_scope;
    if (!caller_scoped) own_scope.emplace(FileWorkScope::Cancel::ignored);
    Slot* slot = nullptr;
    {
        std::unique_lock lock(mutex_);
        forget_inherited();
        for (;;) {
            for (auto& s : slots_)
                if (!s->busy) {
                    slot = s.get();
                    break;
                }
            if (slot != nullptr) break;
            if (const char* reason = caller_gives_up(caller_scoped, cancel_at_start))
                return std::unexpected(std::string(reason));
            idle_.wait_for(lock, std::chrono::milliseconds(100));
        }
        slot->busy = true;
    }
    JobResult result = run_on(*slot, job, reserve, caller_scoped, cancel_at_start);
    {
        std::lock_guard lock(mutex_);
        slot->busy = false;
    }
    idle_.notify_all();
    return result;
}

JobResult WorkerPool::run_on(Slot& slot, const Job& job, const ReserveMemory& reserve, bool caller_scoped,
                             bool cancel_at_start) {
    if (!slot.alive()) {
        if (auto spawned = slot.spawn(options_.executable); !spawned) return std::unexpected(spawned.error());
    }
    // libheif may hold a whole extent of the file while it parses (the image data of a large photo
    // is one extent of tens of megabytes): the allowance grows by the bytes the file really holds on
    // its disk, which a sparse file declaring gigabytes of extent does not.
    struct stat file {};
    const uint64_t file_bytes =
        ::stat(job.path.c_str(), &file) == 0
            ? std::min<uint64_t>(static_cast<uint64_t>(file.st_size), static_cast<uint64_t>(file.st_blocks) * 512)
            : 0;
    const uint64_t allowance = options_.job_allowance + file_bytes;
    if (!reserve(allowance)) return std::unexpected(std::string("worker: out of memory"));
    JobCpu cpu(slot.pid);
    // Whatever the outcome, the worker's CPU time was spent on the caller's file.
    struct Charge {
        JobCpu& cpu;
        ~Charge() { charge_file_work(cpu.used()); }
    } charge{cpu};
    auto fail = [&](const char* text) -> JobResult {
        cpu.final_reading();
        slot.stop();
        return std::unexpected(std::string(text));
    };
    if (!send_frame(slot.socket.get(), job_message(job, allowance))) return fail(kWorkerDied);
    for (;;) {
        const auto left = file_work_left() - cpu.used();
        if (left.count() <= 0) return fail(kJobOverAllowance);
        // Short waits, so a cancel is seen within a tenth of a second; shorter near the end of the
        // allowance, which a decode on several threads uses up several times as fast as time passes.
        const auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left / 4),
                                     std::chrono::milliseconds(1), std::chrono::milliseconds(100));
        pollfd ready{slot.socket.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
        if (const char* reason = caller_gives_up(caller_scoped, cancel_at_start)) return fail(reason);
        if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
        auto frame = polled > 0 ? receive_frame(slot.socket.get()) : std::unexpected(std::string("poll"));
        if (!frame || frame->bytes.empty()) return fail(kWorkerDied);
        FieldReader in{frame->bytes};
        const auto type = static_cast<MessageType>(*in.u8());
        if (type == MessageType::failure) {
            const auto text = in.rest();
            return std::unexpected(std::string(text.begin(), text.end()));
        }
        if (type == MessageType::answer) {
            auto answer = parse_answer(in, std::move(frame->attached));
            if (!answer) slot.stop();
            return answer;
        }
        if (type == MessageType::picture) {
            const auto width = in.u32();
            const auto height = in.u32();
            if (!width || !height) return fail(kWorkerDied);
            declare_file_picture(*width, *height, job.work_per_megapixel);
            continue;
        }
        if (type != MessageType::need_memory) return fail(kWorkerDied);
        // Waiting for others to give memory back costs the job no CPU time.
        const auto bytes = in.u64();
        const bool granted = bytes && reserve(*bytes);
        const uint8_t reply[] = {static_cast<uint8_t>(MessageType::grant), static_cast<uint8_t>(granted ? 1 : 0)};
        if (!send_frame(slot.socket.get(), reply)) return fail(kWorkerDied);
    }
}

std::filesystem::path worker_executable() {
    constexpr const char* kName = "dupliscope-worker";
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path() / kName;
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    return DUPLISCOPE_WORKER_BUILD_PATH;
}

WorkerPool& outside_file_pool() {
    static WorkerPool pool;
    return pool;
}

}  // namespace dupliscope::workers
