// A file's work is counted in CPU time, so a large genuine photo reads however small the share of
// the machine it gets: here a 48-megapixel progressive JPEG of grain (decoded at full scale: it
// has no scale that skips its coefficients), previewed on one core shared with two busy loops,
// takes several times its CPU time in wall time, more than any wall-time bound meant for hostile
// files would allow.
#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine/core/file_work_limit.hpp"
#include "engine/thumbnails/preview.hpp"
#include "support/test_support.hpp"
#include "support/fresh_process.hpp"
#include "unit/imaging/grainy_jpeg.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;

double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// In a child pinned to one core beside `busy_loops` threads that never sleep: the preview of
// `path` under the default allowance, as "<read 0/1> <wall s> <cpu s> <error>".
std::string preview_on_a_shared_core(const std::filesystem::path& path, int busy_loops) {
    return in_fresh_process([&] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::string("0 0 0 no affinity");
        int core = 0;
        while (!CPU_ISSET(core, &allowed)) ++core;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        ::sched_setaffinity(0, sizeof one, &one);  // inherited by the busy threads made below
        std::atomic<bool> stop{false};
        std::vector<std::thread> busy;
        for (int i = 0; i < busy_loops; ++i)
            busy.emplace_back([&stop] {
                while (!stop.load(std::memory_order_relaxed)) {
                }
            });
        const auto started = std::chrono::steady_clock::now();
        const double cpu_before = thread_cpu_seconds();
        const auto preview = load_full_image(path);
        const double cpu = thread_cpu_seconds() - cpu_before;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        stop = true;
        for (auto& t : busy) t.join();
        char text[96];
        std::snprintf(text, sizeof text, "%d %.2f %.2f ", preview.has_value() ? 1 : 0, wall, cpu);
        return std::string(text) + (preview ? "" : preview.error());
    });
}

TEST(LargePhotoCpuShare, ALargePhotoReadsOnACoreSharedWithBusyLoops) {
    TempDir dir;
    const auto bytes = grainy_progressive_jpeg(8000, 6000, TJSAMP_420, 92, 63);
    ASSERT_FALSE(bytes.empty());
    const auto photo = dir.write("large.jpg", bytes);

    const std::string report = preview_on_a_shared_core(photo, 2);
    int read = 0;
    double wall = 0, cpu = 0;
    std::sscanf(report.c_str(), "%d %lf %lf", &read, &wall, &cpu);
    EXPECT_EQ(read, 1) << report;
    // The share was small: most of the wall time went to the busy loops, none of it was charged.
    EXPECT_GT(wall, 2 * cpu) << report;
    std::printf("preview of 48 MP on a shared core: %.1f s wall, %.1f s CPU\n", wall, cpu);
}

}  // namespace
}  // namespace dupliscope
