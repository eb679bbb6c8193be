// HEIF work runs in worker processes: genuine files decode as they did in this process, and files
// built to cost libheif gigabytes or minutes cost one worker, bounded in memory and time, and a
// cancel ends them at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "engine/core/file_work_limit.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/imaging/decode_budget.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/imaging/heif_direct.hpp"
#include "engine/workers/worker_pool.hpp"
#include "platform/os_file.hpp"
#include "support/test_support.hpp"
#include "support/fresh_process.hpp"
#include "unit/imaging/heif_hostile_fixtures.hpp"
#include "unit/imaging/worker_memory.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The CPU time of this process's reaped children: a worker killed by the pool is reaped at once.
double reaped_workers_cpu() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Small answers come back through the socket, large ones in a memfd: both give the very pixels
// that libheif gives in this process, and every byte charged to the budget is given back.
TEST(HeifWorkers, GenuineFilesDecodeAsTheyDoInProcess) {
    TempDir dir;
    const struct {
        uint32_t width, height;
    } cases[] = {{64, 48}, {33, 17}, {300, 200}, {17, 301}};
    const auto any_memory = [](uint64_t) { return true; };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto path = dir.path() / "genuine.heic";
        write_heic(path, pattern_image(c.width, c.height));
        const auto size = read_heif_size(path);
        ASSERT_TRUE(size) << size.error();
        EXPECT_EQ(*size, (ImageSize{c.width, c.height}));
        for (uint32_t long_side : {0u, 160u}) {
            const auto here = decode_heif_here(path, long_side, any_memory);
            ASSERT_TRUE(here) << here.error();
            const auto there = long_side == 0 ? decode_heif_file(path) : heif_decode_rgb(path, long_side);
            ASSERT_TRUE(there) << there.error();
            EXPECT_EQ(there->width, here->width);
            EXPECT_EQ(there->height, here->height);
            EXPECT_TRUE(there->pixels == here->pixels);
        }
    }
    EXPECT_EQ(imaging::decode_budget().in_use(), 0u);
    const auto missing = heif_decode_rgb(dir.path() / "missing.heic", 160);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("HEIF open: ", 0), 0u) << missing.error();
}

// Each shape took gigabytes in this process: four sparse files whose image extent is 496 MiB of
// zeros, a stream whose parameter sets (in-band, with an empty 'hvcC') code 12000 x 12000, and
// sixteen AV1 files whose 64 x 64 hides 8192 x 4608 frames. Here every decode fails within the
// worker's limits, decoded the ways hashing, thumbnails, previews and the scan do, four at once.
TEST(HeifWorkers, FilesThatDeclareSmallPicturesAndAllocateHugeOnesFailInBoundedMemory) {
    TempDir dir;
    const std::string small = small_heic_bytes(dir.path() / "small.heic");
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(dir.path() / ("stretched" + std::to_string(i) + ".heic"));
        write_stretched_extent_heic(files.back(), small, uint64_t{496} << 20);
    }
    files.push_back(dir.path() / "in-band.heic");
    write_text(files.back(), heic_with_parameter_sets_in_band(small, 12000));
    ASSERT_LT(std::filesystem::file_size(files.back()), 1024u);
    for (int i = 0; i < 16; ++i) {
        files.push_back(dir.path() / ("av1-" + std::to_string(i) + ".heic"));
        write_text(files.back(), av1_heic_of_a_large_frame());
    }
    const auto declared = read_heif_size(files.back());
    ASSERT_TRUE(declared) << declared.error();
    EXPECT_EQ(*declared, (ImageSize{64, 64}));

    const std::string report = in_fresh_process([&] {
        WorkerMemoryWatch watch;
        std::atomic<size_t> next{0};
        std::atomic<int> decoded{0};
        const auto started = Clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (size_t task; (task = next++) < files.size() * 2;) {
                    const auto& path = files[task % files.size()];
                    const auto image = task < files.size() ? decode_heif_file(path) : heif_decode_rgb(path, 160);
                    (void)read_heif_size(path);
                    if (image) ++decoded;
                }
            });
        for (auto& t : threads) t.join();
        const double took = seconds_since(started);
        return std::to_string(watch.peak_kib()) + " " + std::to_string(decoded.load()) + " " +
               std::to_string(took);
    });
    long peak_kib = 0;
    int decoded = -1;
    double seconds = 0;
    std::istringstream(report) >> peak_kib >> decoded >> seconds;
    EXPECT_EQ(decoded, 0);
    EXPECT_LT(peak_kib, 1024L * 1024) << "peak resident memory in KiB, workers included";
    EXPECT_LT(seconds, 8.0);
}

// libheif parses a grid of 19,881 tiles that share one coded picture for tens of seconds, before
// it has told anything of the picture. The job ends when its worker's CPU time passes the file's
// allowance, when the cancel flag rises, or when its worker is killed; the worker is then gone
// (reaped) and the next job gets a new one.
TEST(HeifWorkers, ALongParseEndsPastItsAllowanceOnCancelOrWhenItsWorkerIsKilled) {
    TempDir dir;
    const std::string small = small_heic_bytes(dir.path() / "small.heic");
    const auto slow = dir.path() / "shared-tile.heic";
    write_text(slow, heic_of_items_sharing_one_tile(small, 141, 141));
    const auto genuine = dir.path() / "genuine.heic";
    write_heic(genuine, pattern_image(40, 30));

    workers::WorkerPool pool({.workers = 1, .executable = {}});
    const auto any_memory = [](uint64_t) { return true; };
    const workers::Job parse{workers::JobKind::heif_size, slow, {}};
    enum class Stop { allowance, cancel, kill };
    for (Stop stop : {Stop::allowance, Stop::cancel, Stop::kill}) {
        SCOPED_TRACE(static_cast<int>(stop));
        set_scan_cancelled(false);
        std::jthread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (stop == Stop::cancel) set_scan_cancelled(true);
            if (stop == Stop::kill)
                for (int pid : pool.worker_ids()) ::kill(pid, SIGKILL);
        });
        const auto ids_before = pool.worker_ids();
        const auto started = Clock::now();
        const auto result = [&] {
            if (stop != Stop::allowance) return pool.run(parse, any_memory);
            const FileWorkScope file(FileWorkScope::Cancel::honoured,
                                     FileWorkAllowance::fixed(std::chrono::milliseconds(500)));
            return pool.run(parse, any_memory);
        }();
        const double took = seconds_since(started);
        ASSERT_FALSE(result);
        const char* expected = stop == Stop::allowance ? workers::kJobOverAllowance
                               : stop == Stop::cancel  ? workers::kJobCancelled
                                                       : workers::kWorkerDied;
        EXPECT_EQ(result.error(), expected);
        // Half a second of CPU time takes longer on a busy machine; a cancel or kill is seen at once.
        EXPECT_LT(took, stop == Stop::allowance ? 10.0 : 1.0);
        stopper.join();
        EXPECT_TRUE(pool.worker_ids().empty());
        for (int pid : ids_before) EXPECT_TRUE(process_gone(pid)) << pid;

        // A cancel raised before a job began does not stop it: the flag stays up until the next scan.
        const auto next = pool.run({workers::JobKind::heif_size, genuine, {}}, any_memory);
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(next->numbers, (std::vector<uint32_t>{40, 30}));
    }
    set_scan_cancelled(false);

    // The scan's size read on the program's own pool is answered within a second of a cancel.
    std::jthread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        set_scan_cancelled(true);
    });
    const auto started = Clock::now();
    EXPECT_FALSE(read_heif_size(slow));
    EXPECT_LT(seconds_since(started), 1.3);
    canceller.join();
    set_scan_cancelled(false);

    // Work on one file follows that file's bound: a thumbnail's decode ignores a scan's cancel (a
    // cancelled scan must not cost the thumbnails on screen), and with the allowance of a file that
    // declares no picture ends once the worker has spent it, saying so.
    {
        const FileWorkScope thumbnail(FileWorkScope::Cancel::ignored);
        std::jthread scan_cancel([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            set_scan_cancelled(true);
        });
        const auto begun = Clock::now();
        const auto worker_cpu_before = reaped_workers_cpu();
        const auto size = read_heif_size(slow);
        ASSERT_FALSE(size);
        EXPECT_EQ(size.error(), std::string("HEIF: ") + workers::kJobOverAllowance);
        const double cpu = reaped_workers_cpu() - worker_cpu_before;
        const double base = std::chrono::duration<double>(kFileWorkBase).count();
        EXPECT_GT(cpu, base * 0.9);
        EXPECT_LT(cpu, base * 1.5);
        EXPECT_GT(seconds_since(begun), base * 0.9);
    }
    set_scan_cancelled(false);
}

// The CPU time the program's pool of workers spends on `work`: the pool is emptied before and after,
// so the workers that did it are reaped and counted.
double pool_cpu_of(const std::function<void()>& work) {
    workers::outside_file_pool().shut_down();
    const double before = reaped_workers_cpu();
    work();
    workers::outside_file_pool().shut_down();
    return reaped_workers_cpu() - before;
}

// A grid's tiles each cost libheif a decoder's set-up, whatever their size: tile items of a few
// dozen bytes that all name one 64 x 64 picture make a file of kilobytes that declares megapixels
// and costs set-up for each 4096 of them. Read as the program reads (each read its file's own
// allowance), such a file costs no more than about twice a genuine photo of its picture, whether
// it is read or stopped, and the genuine photo is read.
TEST(HeifWorkers, APictureOfManySmallTilesCostsAboutWhatAGenuinePhotoOfItsSizeCosts) {
    TempDir dir;
    constexpr uint32_t kColumns = 56, kRows = 42;  // 3584 x 2688, 9.6 MP in 2352 tiles
    const auto tiled = dir.path() / "tiled.heic";
    write_text(tiled, heic_of_items_sharing_one_tile(small_heic_bytes(dir.path() / "small.heic"), kColumns, kRows));
    ASSERT_LT(std::filesystem::file_size(tiled), 128u << 10);
    const auto genuine = dir.path() / "genuine.heic";
    // Grain, as a photo has, so the genuine picture costs its decoder what a photo does.
    write_heic(genuine, make_image(kColumns * 64, kRows * 64, [](uint32_t x, uint32_t y) {
                   const uint32_t grain = ((x * 2654435761u) ^ (y * 2246822519u)) * 3266489917u >> 26;
                   return std::array<uint8_t, 3>{static_cast<uint8_t>(x / 16 + grain), static_cast<uint8_t>(y / 12 + grain),
                                                 static_cast<uint8_t>((x + y) / 28 + grain)};
               }));

    const auto read = [](const std::filesystem::path& path, uint32_t long_side) {
        const FileWorkScope file(FileWorkScope::Cancel::ignored);
        return long_side == 0 ? decode_heif_file(path) : heif_decode_rgb(path, long_side);
    };
    for (uint32_t long_side : {160u, 0u}) {
        SCOPED_TRACE(long_side);
        ImageResult genuine_image, tiled_image;
        const double genuine_cpu = pool_cpu_of([&] { genuine_image = read(genuine, long_side); });
        const double tiled_cpu = pool_cpu_of([&] { tiled_image = read(tiled, long_side); });
        ASSERT_TRUE(genuine_image) << genuine_image.error();
        if (!tiled_image) {
            EXPECT_EQ(tiled_image.error(), std::string("HEIF: ") + workers::kJobOverAllowance);
        }
        // Twice, with room for a machine busy on all its cores (before: 2.75 to 3.1 times).
        EXPECT_LT(tiled_cpu, 2.4 * genuine_cpu) << "CPU seconds; the genuine photo took " << genuine_cpu;
    }
}

// Without its executable the pool fails each job with a reason instead of hanging or crashing.
TEST(HeifWorkers, APoolWhoseWorkerCannotStartFailsItsJobs) {
    TempDir dir;
    const auto missing = dir.path() / "no-such-worker";
    workers::WorkerPool pool({.workers = 2, .executable = missing});
    for (int i = 0; i < 3; ++i) {
        const auto result = pool.run({workers::JobKind::heif_size, dir.path() / "a.heic", {}},
                                     [](uint64_t) { return true; });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "the helper program " + missing.string() +
                                      " could not be started: " + os_error_text(ENOENT));
    }
    EXPECT_TRUE(pool.worker_ids().empty());
}

}  // namespace
}  // namespace dupliscope
