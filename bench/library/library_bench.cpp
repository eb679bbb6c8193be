// Times a whole library through the command bodies: scan_folders, compute_hashes in the exact
// mode, get_exact_duplicates, compute_hashes in the similar mode at level 9, get_similar_photos.
// Each step reports wall time, the CPU time of the whole process and its peak resident memory
// (and the resident memory it started from).
// Usage: bench_library TREE [EXACT_RUNS] [--exact-only | --similar-only] [--threads N]
//   EXACT_RUNS (default 3): further exact-mode runs, each on a fresh library (scan untimed), for a
//   best and median figure; --exact-only skips the similar mode, --similar-only the exact mode (the
//   similar mode then starts right after the scan, as a user's similar scan does); --threads caps
//   the worker pool.
#include <malloc.h>
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands_hashing.hpp"
#include "app/commands_review.hpp"
#include "app/commands_scan.hpp"
#include "app/testing_context.hpp"

namespace {

using namespace dupliscope;
using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Peak resident memory of the whole process so far, in MB (getrusage).
double process_peak_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The kernel's high-water mark of resident memory, which can be reset per step. Freed heap is
// handed back first, so a step's peak is what is still live plus what the step itself needs.
void reset_step_peak() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}
// A memory figure of /proc/self/status ("VmHWM:", "VmRSS:"), in MB.
double status_mb(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key)) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
    return 0;
}

struct Step {
    double wall = 0, cpu = 0, peak_mb = 0;
};

Step timed(const char* name, const std::function<std::string()>& body) {
    reset_step_peak();
    const double start_mb = status_mb("VmRSS:");
    const double cpu_before = process_cpu_seconds();
    const auto start = Clock::now();
    const std::string said = body();
    Step step;
    step.wall = std::chrono::duration<double>(Clock::now() - start).count();
    step.cpu = process_cpu_seconds() - cpu_before;
    step.peak_mb = status_mb("VmHWM:");
    std::printf("%-28s %8.3f s wall %8.3f s CPU  peak %6.1f MB (from %6.1f)  %s\n", name, step.wall, step.cpu,
                step.peak_mb, start_mb, said.c_str());
    std::fflush(stdout);
    return step;
}

[[noreturn]] void fail(const char* what, const std::string& error) {
    std::fprintf(stderr, "%s failed: %s\n", what, error.c_str());
    std::exit(1);
}

std::string run_command(const char* what, CommandResult (*command)(const Json&, CommandContext&),
                        const Json& args, CommandContext& ctx) {
    auto answer = command(args, ctx);
    if (!answer) fail(what, answer.error());
    return answer->is_string() ? answer->get<std::string>() : answer->dump().substr(0, 80);
}

size_t occurrences(std::string_view text, std::string_view what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// Groups and photos in a group listing, and the size of its text, made as the dispatcher makes it
// (a quote inside a text member is always escaped, so these keys are only found as keys).
std::string list_groups(const char* what, CommandResult (*command)(const Json&, CommandContext&),
                        const Json& args, CommandContext& ctx) {
    auto answer = command(args, ctx);
    if (!answer) fail(what, answer.error());
    const std::string text = answer_json_text(*answer);
    return std::to_string(occurrences(text, R"({"hash_key":)")) + " groups, " +
           std::to_string(occurrences(text, R"({"path":)")) + " photos, " +
           std::to_string(text.size() / 1024) + " KiB of JSON";
}

struct Library {
    std::filesystem::path dir;
    TestingContext t;
    explicit Library(std::filesystem::path d) : dir(std::move(d)), t(dir) {}
    ~Library() { std::filesystem::remove_all(dir); }
};

std::filesystem::path fresh_data_dir() {
    char pattern[] = "/tmp/bench-library-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fail("mkdtemp", std::strerror(errno));
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [EXACT_RUNS] [--exact-only | --similar-only] [--threads N]\n",
                     argv[0]);
        return 2;
    }
    const std::string tree = argv[1];
    int exact_runs = 3;
    bool exact_only = false, similar_only = false;
    std::unique_ptr<tbb::global_control> threads;
    for (int k = 2; k < argc; ++k) {
        if (std::strcmp(argv[k], "--exact-only") == 0)
            exact_only = true;
        else if (std::strcmp(argv[k], "--similar-only") == 0)
            similar_only = true;
        else if (std::strcmp(argv[k], "--threads") == 0 && k + 1 < argc)
            threads = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                            std::atoi(argv[++k]));
        else
            exact_runs = std::atoi(argv[k]);
    }
    const Json scan_args = {{"folders", Json::array({tree})}};
    const Json exact_args = {{"similarityNeeded", false}, {"similarityThreshold", nullptr}};
    const Json similar_args = {{"similarityNeeded", true}, {"similarityThreshold", 9}};
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("tree %s; load average %.1f %.1f %.1f; %ld processors, %zu worker threads\n", tree.c_str(),
                load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN),
                tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));

    {
        Library lib(fresh_data_dir());
        auto& ctx = lib.t.ctx;
        timed("scan_folders", [&] { return run_command("scan_folders", cmd_scan_folders, scan_args, ctx); });
        if (!similar_only) {
            timed("compute_hashes exact",
                  [&] { return run_command("exact", cmd_compute_hashes, exact_args, ctx); });
            timed("get_exact_duplicates", [&] {
                return list_groups("get_exact_duplicates", cmd_get_exact_duplicates, Json::object(), ctx);
            });
        }
        if (!exact_only) {
            timed("compute_hashes similar 9",
                  [&] { return run_command("similar", cmd_compute_hashes, similar_args, ctx); });
            timed("get_similar_photos", [&] {
                return list_groups("get_similar_photos", cmd_get_similar_photos, {{"threshold", 9}}, ctx);
            });
        }
        std::printf("whole process: peak %.1f MB (getrusage)\n", process_peak_mb());
    }

    // The exact mode again on fresh libraries (the page cache now warm).
    std::vector<Step> runs;
    for (int run = 0; run < (similar_only ? 0 : exact_runs); ++run) {
        Library lib(fresh_data_dir());
        run_command("scan_folders", cmd_scan_folders, scan_args, lib.t.ctx);
        runs.push_back(timed("compute_hashes exact (again)", [&] {
            return run_command("exact", cmd_compute_hashes, exact_args, lib.t.ctx);
        }));
    }
    if (!runs.empty()) {
        std::sort(runs.begin(), runs.end(), [](const Step& a, const Step& b) { return a.wall < b.wall; });
        const Step& median = runs[runs.size() / 2];
        std::printf("exact mode over %zu runs: best %.3f s (%.3f s CPU), median %.3f s (%.3f s CPU)\n",
                    runs.size(), runs.front().wall, runs.front().cpu, median.wall, median.cpu);
    }
    getloadavg(load, 3);
    std::printf("load average at the end %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    return 0;
}
