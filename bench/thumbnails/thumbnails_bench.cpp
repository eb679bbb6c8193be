// Times get_thumbnails_batch on a cold thumbnail cache: 25 photos per batch, as the results view
// asks for them. Also times get_full_image per photo.
// Usage: bench_thumbnails FOLDER [RUNS]   (the first 25 *.jpg of FOLDER by name; the first run
// warms the page cache and is not counted)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands_thumbnails.hpp"
#include "app/testing_context.hpp"
#include "engine/thumbnails/thumbnail_cache.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (every thread), in milliseconds.
double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Both parts are brought to milliseconds: 1 s and 250000 us give 1250.
    auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Takes a copy, so sorting leaves the caller's vector in run order. With an even count it answers
// the upper of the two middle values: 1, 2, 3, 4 gives 3. An empty vector gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dupliscope;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.path().extension() == ".jpg") paths.push_back(entry.path().string());
    // A directory iterator promises no order, so sorting must come before the cut to 25; otherwise
    // different photos could be timed from one folder to its copy. The extension test above is
    // exact: .JPG and .jpeg are left out.
    std::sort(paths.begin(), paths.end());
    if (paths.size() > 25) paths.resize(25);

    char pattern[] = "/tmp/bench-thumbnails-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    TestingContext t{std::filesystem::path(pattern)};
    const Json args = {{"paths", paths}};

    std::vector<double> batch, cpu;
    size_t answered = 0, text_bytes = 0;
    for (int run = 0; run <= runs; ++run) {
        // Cleared before either clock is read, so each pass starts cold and the clearing itself is
        // not timed.
        thumbnail_cache().clear();
        const double cpu_start = cpu_ms();
        const auto start = Clock::now();
        auto answer = cmd_get_thumbnails_batch(args, t.ctx);
        const double ms = ms_since(start);
        // Read before the answer is turned into text below, so writing and parsing the JSON counts
        // in neither the CPU nor the wall figure.
        if (run > 0) cpu.push_back(cpu_ms() - cpu_start);
        if (!answer) return 1;
        // The text is parsed back to count the entries the page would receive, which is printed
        // beside the number of paths asked for. Both this count and the byte size are those of the
        // last pass.
        const Json sent = Json::parse(answer_json_text(*answer));
        answered = sent.size();
        text_bytes = answer_json_text(*answer).size();
        if (run > 0) batch.push_back(ms);
    }
    std::printf("thumbnail batch of %zu (%zu answered, %zu bytes of JSON): median %.1f ms, best %.1f ms; "
                "CPU %.1f ms per batch\n",
                paths.size(), answered, text_bytes, median(batch), *std::min_element(batch.begin(), batch.end()),
                median(cpu));

    // The last batch pass filled the cache, so it is emptied again for the cold loop. The warm
    // loop further down depends on the cold one: it asks for the same paths with no clearing
    // between.
    thumbnail_cache().clear();
    {
        const auto start = Clock::now();
        for (const auto& path : paths) (void)cmd_get_thumbnail({{"path", path}}, t.ctx);
        std::printf("get_thumbnail one by one, cold: %.1f ms per photo\n", ms_since(start) / paths.size());
        const auto warm = Clock::now();
        for (const auto& path : paths) (void)cmd_get_thumbnail({{"path", path}}, t.ctx);
        std::printf("get_thumbnail from the cache: %.3f ms per photo\n", ms_since(warm) / paths.size());
    }
    {
        // Each photo is timed separately so that a median can be taken, which a few very large
        // photos do not pull up as they would an average. With 25 photos it is the 13th smallest
        // time.
        std::vector<double> preview;
        for (const auto& path : paths) {
            const auto start = Clock::now();
            auto answer = cmd_get_full_image({{"path", path}}, t.ctx);
            preview.push_back(ms_since(start));
            if (!answer) return 1;
        }
        std::printf("get_full_image: median %.1f ms per photo\n", median(preview));
    }
    std::filesystem::remove_all(pattern);
    return 0;
}
