// Reads every photo of a folder the four ways the program does (the scan's size read, the
// similar-mode fingerprint, a thumbnail, a preview) and prints, per photo and reader, whether it
// read, the wall time, and the CPU time spent on it: the reading thread's and its worker
// processes'. One reader at a time on one thread gives the CPU cost per megapixel that a file's
// work allowance is calibrated on; with THREADS > 1 (and the program pinned to a few busy cores,
// say) it shows whether large photos still read when their share of the machine is small.
// Usage: bench_photo_reads FOLDER [THREADS] [--unbounded]   (--unbounded: no work allowance, to
// measure what the slowest photos cost)
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_work_limit.hpp"
#include "engine/hasher/perceptual_hash.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/scanner/image_dimensions.hpp"
#include "engine/thumbnails/preview.hpp"
#include "engine/thumbnails/thumbnails.hpp"
#include "engine/workers/worker_pool.hpp"

namespace {

using namespace dupliscope;
using Clock = std::chrono::steady_clock;

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU time of the live workers, from /proc (user and system time, in clock ticks).
double workers_cpu_ms() {
    double total = 0;
    const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (int pid : workers::outside_file_pool().worker_ids()) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::vector<std::string> fields;
        size_t at = close + 2;
        while (at < text.size()) {
            const size_t end = text.find(' ', at);
            fields.push_back(text.substr(at, end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        if (fields.size() > 12) total += (std::stod(fields[11]) + std::stod(fields[12])) * tick_ms;
    }
    return total;
}

const char* kReaders[] = {"size", "fingerprint", "thumbnail", "preview"};

// Empty when the reader gave something, else its error text (or a word for a reader that has none).
std::string read_with(int reader, const std::filesystem::path& path) {
    switch (reader) {
        case 0: {
            if (read_image_dimensions(path.string()) != std::pair<uint32_t, uint32_t>{0, 0}) return "";
            // The scan keeps no text: the HEIF reader's own says why.
            if (auto heif = read_heif_size(path); !heif) return heif.error();
            return "no size";
        }
        case 1: {
            auto hash = compute_perceptual_hash(path);
            if (!hash) return hash.error();
            return hash->ahash_hex.empty() ? "no fingerprint" : "";
        }
        case 2: {
            auto thumbnail = generate_thumbnail(path);
            return thumbnail ? "" : thumbnail.error();
        }
        default: {
            auto preview = load_full_image(path);
            return preview ? "" : preview.error();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [THREADS] [--unbounded]\n", argv[0]);
        return 2;
    }
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    const bool unbounded = argc > 3 && std::string(argv[3]) == "--unbounded";
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());

    std::mutex print;
    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t task; (task = next++) < paths.size() * 4;) {
                const auto& path = paths[task / 4];
                const int reader = static_cast<int>(task % 4);
                const auto size = read_image_dimensions(path.string());
                const double megapixels = double(size.first) * size.second / 1e6;
                // Worker CPU is attributed to this reader only when one thread reads.
                const double workers_before = threads == 1 ? workers_cpu_ms() : 0;
                const double cpu_before = thread_cpu_ms();
                const auto start = Clock::now();
                const std::string error = [&] {
                    if (!unbounded) return read_with(reader, path);
                    const FileWorkScope measured(FileWorkScope::Cancel::ignored,
                                                 FileWorkAllowance::fixed(std::chrono::hours(1)));
                    return read_with(reader, path);
                }();
                const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                const double cpu = thread_cpu_ms() - cpu_before + (threads == 1 ? workers_cpu_ms() - workers_before : 0);
                if (!error.empty()) ++failed;
                std::lock_guard lock(print);
                std::printf("%-28s %6.1f MP %-11s %-4s wall %7.0f ms  cpu %7.0f ms  %5.1f ms/MP  %s\n",
                            path.filename().c_str(), megapixels, kReaders[reader], error.empty() ? "ok" : "FAIL",
                            wall, cpu, megapixels > 0 ? cpu / megapixels : 0.0, error.c_str());
                std::fflush(stdout);
            }
        });
    for (auto& t : pool) t.join();
    std::printf("%d of %zu reads failed\n", failed.load(), paths.size() * 4);
    return 0;
}
