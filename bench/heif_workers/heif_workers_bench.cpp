// What running HEIF work in worker processes costs: each HEIF step timed in this process (libheif
// called directly, as before the pool) and through the pool, on 8 threads, over a folder of HEICs.
//   bench_heif_workers [FOLDER [RUNS]]
// Without FOLDER, 32 HEICs of 1600 x 1200 are written once to build/heif-corpus.
#include <libheif/heif.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/imaging/decode_budget.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/imaging/heif_direct.hpp"
#include "engine/workers/worker_pool.hpp"

namespace fs = std::filesystem;
using namespace dupliscope;

namespace {

// Compares the same HEIF steps run directly in this process and through the worker pool. main
// collects the files, generating them if no folder is given, and times one pool job by itself. It
// then hands both variants of each step to on_eight_threads and prints the best times and the
// extra cost per file. The generated pictures are colour gradients shifted by the seed, so that
// the files differ from each other.
void write_heic(const fs::path& path, uint32_t w, uint32_t h, uint32_t seed) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 85);
    heif_image* image = nullptr;
    heif_image_create(int(w), int(h), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, int(w), int(h), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Rows are addressed by the stride libheif returns, which may exceed three bytes per
            // pixel times the width.
            uint8_t* p = plane + size_t(y) * stride + x * 3;
            // The mask wraps the sum: with seed 1 and width 1600, red starts at 37 and at x = 1599
            // is 254 + 37 = 291, stored as 35.
            p[0] = uint8_t((x * 255 / w + seed * 37) & 255);
            p[1] = uint8_t((y * 255 / h + (x / 40) * 9) & 255);
            p[2] = uint8_t(((x + y) / 3 + seed) & 255);
        }
    heif_context_encode_image(ctx, image, encoder, nullptr, nullptr);
    heif_context_write_to_file(ctx, path.c_str());
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
}

// Threads take the next index from a shared counter, so no file is handled twice and a slow file
// does not hold up the others. The time includes starting and joining the threads.
double on_eight_threads(const std::vector<fs::path>& files, const std::function<bool(const fs::path&)>& step,
                        int& failed) {
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // The increment returns the old value. Each thread stops on its first index past the
            // end, so 32 files leave the counter at 40.
            for (size_t i; (i = next++) < files.size();)
                if (!step(files[i])) ++failures;
        });
    for (auto& t : threads) t.join();
    // Read after the joins, when no thread can still add a failure.
    failed = failures;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path("build/heif-corpus");
    // Zero, a negative number or text that is not a number becomes one run, so the best times
    // below are always measured.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (argc <= 1) {
        fs::create_directories(folder);
        for (uint32_t i = 0; i < 32; ++i) {
            const auto path = folder / ("photo" + std::to_string(i) + ".heic");
            // Existing files are kept, so later runs use the same corpus without encoding it
            // again.
            if (!fs::exists(path)) write_heic(path, 1600, 1200, i);
        }
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".heic") files.push_back(entry.path());
    // Directory order is unspecified; sorting makes the order, and the file used for the first
    // job, repeatable.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no .heic files in %s\n", folder.c_str());
        return 1;
    }

    // Wraps a hold as the callback the direct decoder takes. It keeps a reference, so the hold
    // must outlive the decode.
    const auto grow = [](imaging::BudgetHold& hold) { return [&hold](uint64_t b) { return hold.grow(b); }; };
    // Must come before any other use of the pool, or the cost of starting a worker would not be in
    // this figure.
    const auto first_start = std::chrono::steady_clock::now();
    (void)read_heif_size(files[0]);
    const double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - first_start).count();
    std::printf("%zu files; first pool job (spawns a worker): %.1f ms; pool of %u workers\n", files.size(),
                first * 1000, workers::outside_file_pool().size());

    struct Step {
        const char* name;
        std::function<bool(const fs::path&)> here, pooled;
    };
    const Step steps[] = {
        {"size read",
         [](const fs::path& p) { return read_heif_size_here(p).has_value(); },
         [](const fs::path& p) { return read_heif_size(p).has_value(); }},
        {"thumbnail (160)",
         [&](const fs::path& p) {
             // Each call has its own hold, as eight threads run this step at once.
             imaging::BudgetHold hold;
             return decode_heif_here(p, 160, grow(hold)).has_value();
         },
         [](const fs::path& p) { return heif_decode_rgb(p, 160).has_value(); }},
        {"full decode",
         [&](const fs::path& p) {
             imaging::BudgetHold hold;
             return decode_heif_here(p, 0, grow(hold)).has_value();
         },
         [](const fs::path& p) { return decode_heif_file(p).has_value(); }},
    };
    std::printf("%-16s %14s %14s %10s\n", "step", "in process", "in workers", "per file");
    for (const auto& step : steps) {
        double best_here = 1e9, best_pooled = 1e9;
        int failed_here = 0, failed_pooled = 0;
        for (int r = 0; r < runs; ++r) {
            // The two variants alternate within each round, so a change in machine load tends to
            // affect both. Keeping the minimum discards rounds slowed by other work.
            best_here = std::min(best_here, on_eight_threads(files, step.here, failed_here));
            best_pooled = std::min(best_pooled, on_eight_threads(files, step.pooled, failed_pooled));
        }
        // Multiplying by the 8 threads turns elapsed time into time per file as one thread sees
        // it. With 32 files, 400 ms in process and 480 ms in workers, this is 80 * 8 / 32 = +20
        // ms; a negative figure means the pool was faster.
        std::printf("%-16s %11.1f ms %11.1f ms %+7.2f ms%s\n", step.name, best_here * 1000, best_pooled * 1000,
                    (best_pooled - best_here) * 1000 * 8 / double(files.size()),
                    failed_here + failed_pooled > 0 ? "  (failures!)" : "");
    }
}
