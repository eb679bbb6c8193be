// Times the folder scan end to end: scan_folders on a tree of photos, library writes included.
// Usage: bench_scan TREE [RUNS]   (the first run warms the page cache and is not counted)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/commands_scan.hpp"
#include "app/testing_context.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/scanner/scan_directory.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Clock is steady, so setting the system time during a run cannot distort the difference. A
// duration of double counts in seconds and keeps the fraction without a cast.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the whole process (all threads), to tell the work done from waiting on a busy machine.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // A timeval splits the time into whole seconds and microseconds: 2 s and 500000 us add up to
    // 2.5. User and system time are summed, so work done in the kernel counts too.
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dupliscope;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string tree = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    // mkdtemp writes the chosen name over the X's, so this must be a writable array, and the path
    // below is built only after the call.
    char pattern[] = "/tmp/bench-scan-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path data = pattern;
    TestingContext t{data};
    const Json args = {{"folders", Json::array({tree})}};

    // Start values far above a real measurement, so the first counted run replaces them.
    double best_command = 1e9, best_walk = 1e9, best_cpu = 1e9;
    uint64_t files = 0;
    // Run 0 is extra: the default of 5 makes six passes, five of them counted.
    for (int run = 0; run <= runs; ++run) {
        auto start = Clock::now();
        const double cpu_before = process_cpu_seconds();
        auto answer = cmd_scan_folders(args, t.ctx);
        const double command = seconds_since(start);
        const double cpu = process_cpu_seconds() - cpu_before;
        if (!answer) {
            std::fprintf(stderr, "scan_folders failed: %s\n", answer.error().c_str());
            return 1;
        }
        files = (*answer)["images_found"].get<uint64_t>();

        // The bare walk follows the command on the same tree in each pass, so the gap between the
        // two times shows what the command adds to walking.
        start = Clock::now();
        const auto scan = scan_directory(tree, scan_cancelled, {});
        const double walk = seconds_since(start);
        if (run == 0) continue;  // warm-up
        // Other load on the machine mostly adds time, so the smallest value is the steadiest. Each
        // minimum is taken on its own: the best wall time and the best CPU time may come from
        // different runs.
        best_command = std::min(best_command, command);
        best_walk = std::min(best_walk, walk);
        best_cpu = std::min(best_cpu, cpu);
        std::printf("run %d: scan_folders %.3f s (%.3f s CPU), scan_directory %.3f s (%zu records)\n", run, command,
                    cpu, walk, scan.photos.size());
    }
    std::printf("%llu files; best scan_folders %.3f s = %.0f files/s; best scan_directory %.3f s = %.0f files/s\n",
                static_cast<unsigned long long>(files), best_command, double(files) / best_command, best_walk,
                double(files) / best_walk);
    // CPU time sums over threads, so this can exceed the wall time per file. For example, 3 s of
    // CPU over 10000 files prints 300.0 us.
    std::printf("scan_folders CPU per file: %.1f us\n", best_cpu / double(files) * 1e6);
    std::filesystem::remove_all(data);
    return 0;
}
