// Fingerprint throughput on a corpus of real photos (bench/README.md says how to build it), the
// way compute_hashes runs it: batches of 50 paths, one path per task on the worker pool.
//
//   DUPLISCOPE_BENCH_CORPUS=/path/to/corpus bench_fingerprint [--drift] [benchmark flags]
//
// --drift compares, photo by photo, the fingerprints of whole JPEG decodes at reduced DCT
// scales with those of the full-scale decode, and prints how far they move and the CPU time of
// one fingerprint on one thread (a figure that other work on the machine hardly disturbs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/parallel.hpp"
#include "engine/hasher/distances.hpp"
#include "engine/hasher/perceptual_hash.hpp"

namespace fs = std::filesystem;
using namespace dupliscope;

namespace {

fs::path corpus_root() {
    const char* env = std::getenv("DUPLISCOPE_BENCH_CORPUS");
    return env != nullptr ? fs::path(env) : fs::path("/tmp/dupliscope-bench-corpus");
}

std::vector<std::string> files_in(const std::string& sub) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(corpus_root() / sub, ec))
        if (e.is_regular_file()) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

void BM_Fingerprint(benchmark::State& state, const std::string& sub) {
    const auto files = files_in(sub);
    if (files.empty()) {
        state.SkipWithError(("no files in " + (corpus_root() / sub).string()).c_str());
        return;
    }
    const FingerprintOptions options{static_cast<uint32_t>(state.range(0))};
    // Several passes over the folder per iteration, so every batch is a full one of 50.
    std::vector<std::string> paths;
    while (paths.size() < 300) paths.insert(paths.end(), files.begin(), files.end());
    size_t empty = 0;
    for (auto _ : state) {
        for (size_t begin = 0; begin < paths.size(); begin += 50) {
            const std::vector<std::string> batch(paths.begin() + begin, paths.begin() + std::min(paths.size(), begin + 50));
            auto fps = parallel_map(batch, 1, [&](const std::string& p) { return compute_perceptual_hash(p, options); });
            for (const auto& fp : fps) empty += (!fp || fp->ahash_hex.empty()) ? 1 : 0;
            benchmark::DoNotOptimize(fps);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
    state.counters["empty"] = static_cast<double>(empty);
}

// The reduced-scale cover factors measured: 0 is the full-scale decode.
BENCHMARK_CAPTURE(BM_Fingerprint, camera, std::string("camera"))->Arg(kFingerprintJpegScaleCover)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fingerprint, plain, std::string("plain"))->Arg(0)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

uint64_t parse(const std::string& hex) { return parse_ahash(hex); }

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// CPU milliseconds per fingerprint on this thread, over a few passes of the folder.
double cpu_ms_per_fingerprint(const std::vector<std::string>& files, uint32_t cover) {
    for (const auto& f : files) (void)compute_perceptual_hash(f, FingerprintOptions{cover});  // warm up
    const double start = thread_cpu_ms();
    constexpr int kPasses = 3;
    for (int pass = 0; pass < kPasses; ++pass)
        for (const auto& f : files) benchmark::DoNotOptimize(compute_perceptual_hash(f, FingerprintOptions{cover}));
    return (thread_cpu_ms() - start) / (kPasses * static_cast<double>(files.size()));
}

int drift_report(const std::string& sub) {
    const auto files = files_in(sub);
    if (files.empty()) {
        std::fprintf(stderr, "no files in %s\n", (corpus_root() / sub).c_str());
        return 1;
    }
    std::printf("%zu whole-decode JPEGs; drift against the full-scale decode\n", files.size());
    std::printf("cover  max_bits  mean_bits  photos>2bits  max_hist  mean_hist  cpu_ms\n");
    std::printf("%5u  %8d  %9.2f  %12d  %8.4f  %9.4f  %6.2f\n", 0u, 0, 0.0, 0, 0.0, 0.0, cpu_ms_per_fingerprint(files, 0));
    std::vector<PerceptualHash> full;
    for (const auto& f : files) full.push_back(compute_perceptual_hash(f, FingerprintOptions{0}).value());
    for (uint32_t cover : {1u, 2u, 4u}) {
        int max_bits = 0, over = 0;
        double sum_bits = 0, sum_hist = 0, max_hist = 0;
        for (size_t k = 0; k < files.size(); ++k) {
            const auto fp = compute_perceptual_hash(files[k], FingerprintOptions{cover}).value();
            const int bits = std::popcount(parse(fp.ahash_hex) ^ parse(full[k].ahash_hex));
            const double hist = histogram_distance(fp.histogram, full[k].histogram);
            max_bits = std::max(max_bits, bits);
            over += bits > 2 ? 1 : 0;
            sum_bits += bits;
            sum_hist += hist;
            max_hist = std::max(max_hist, hist);
        }
        std::printf("%5u  %8d  %9.2f  %12d  %8.4f  %9.4f  %6.2f\n", cover, max_bits, sum_bits / files.size(), over,
                    max_hist, sum_hist / files.size(), cpu_ms_per_fingerprint(files, cover));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--drift") == 0) return drift_report("plain");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
