// Similarity grouping of 100,000 fingerprints: the in-memory search alone, and the whole run on
// a library (load, search, save). Fingerprints come in clusters of near-copies (a few flipped
// bits, quarter turns, shifted histograms, nearby dates), as a photo library's bursts and edits
// do, so the accepted-pair path is exercised as well as the rejecting one.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <random>

#include "app/command_context.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/hasher/distances.hpp"
#include "engine/similarity/similarity_grouping.hpp"
#include "engine/similarity/similarity_search.hpp"

using namespace dupliscope;

namespace {

// Generates repeatable fingerprints and measures grouping on them at two levels.
// clustered_fingerprints makes the photos for both benchmarks before their loops start. One
// benchmark prepares and searches them in memory; the other first stores them in a temporary
// library, then times opening it and running the whole grouping. Both report group counts, so a
// change in speed can be set against a change in the result.
std::string hex64(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// The fixed seed gives the same photos on every run, so times can be compared. n must be at least
// 10, since n / 10 clusters is used as a divisor below.
std::vector<HashedPhoto> clustered_fingerprints(size_t n) {
    std::mt19937_64 rng(42);
    const size_t clusters = n / 10;
    std::vector<uint64_t> base_hash(clusters), base_date(clusters);
    std::vector<std::array<uint8_t, 64>> base_hist(clusters);
    for (size_t c = 0; c < clusters; ++c) {
        base_hash[c] = rng();
        base_date[c] = 1'500'000'000 + rng() % 300'000'000;
        // A photo's histogram: most of the 255 units in a handful of bins.
        auto& h = base_hist[c];
        h.fill(0);
        uint32_t left = 255;
        while (left > 0) {
            // Takes 1 to 60 units but never more than are left, so the unsigned remainder ends at
            // exactly 0 instead of wrapping.
            const uint32_t take = std::min<uint32_t>(left, 1 + rng() % 60);
            h[rng() % 64] = static_cast<uint8_t>(std::min<uint32_t>(255, h[rng() % 64] + take));
            left -= take;
        }
    }
    std::vector<HashedPhoto> out(n);
    for (size_t k = 0; k < n; ++k) {
        // Clusters are drawn at random: they average ten photos, but their sizes vary.
        const size_t c = rng() % clusters;
        uint64_t h = base_hash[c];
        // Flips 0 to 7 bits; a bit drawn twice flips back. Before any turn, two photos of a
        // cluster can therefore be up to 14 bits apart, so not every pair in it is close.
        for (uint64_t flips = rng() % 8; flips > 0; --flips) h ^= uint64_t{1} << (rng() % 64);
        if (rng() % 10 == 0) h = rotate_ahash_90(h);
        std::string hist;
        for (uint8_t v : base_hist[c]) {
            char pair[3];
            // Empty bins stay empty and the others grow by 0 or 1. The cap at 255 keeps each bin
            // to two hex digits, 128 characters for the 64 bins.
            std::snprintf(pair, sizeof pair, "%02x", std::min<uint32_t>(255, v + (v > 0 ? rng() % 2 : 0)));
            hist += pair;
        }
        HashedPhoto& p = out[k];
        p.path = "/photos/library/" + std::to_string(c) + "/IMG_" + std::to_string(k) + ".JPG";
        p.ahash_hex = hex64(h);
        p.histogram = std::move(hist);
        p.metadata.path = p.path;
        p.metadata.name = "IMG_" + std::to_string(k) + ".JPG";
        // About a quarter of the photos get no date. The others lie less than 1200 after their
        // cluster's base date.
        if (rng() % 4 != 0) p.metadata.date_taken = base_date[c] + rng() % 1200;
    }
    return out;
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports KiB. The peak belongs to the whole process, so it includes generating the
    // photos and any benchmark that ran earlier.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_SearchInMemory(benchmark::State& state) {
    const auto photos = clustered_fingerprints(static_cast<size_t>(state.range(0)));
    uint64_t pairs = 0, groups = 0;
    for (auto _ : state) {
        // Preparing the input is timed together with the search.
        const SimilarityInput input = prepare_similarity_input(photos);
        const SimilaritySearch s = search_similar_groups(input, 10, nullptr);
        pairs = s.pairs_found;
        groups = s.groups.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["peak_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_SearchInMemory)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Drops every event, so delivering progress adds no output to the measured run.
class NullEmitter : public EventEmitter {
  public:
    void emit(std::string_view, const Json&) override {}
};

void BM_GroupLibrary(benchmark::State& state) {
    const auto photos = clustered_fingerprints(static_cast<size_t>(state.range(0)));
    char dir_template[] = "/tmp/dupliscope-bench-XXXXXX";
    // mkdtemp fills in the X characters of the array, which is why it is not a string literal.
    const std::filesystem::path dir = mkdtemp(dir_template);
    NullEmitter emitter;
    CommandContext ctx{emitter, nullptr,
                       [dir]() -> std::expected<std::filesystem::path, std::string> { return dir; }};
    {
        // Filling the library happens once, in a block of its own, so this handle is closed before
        // timing starts.
        auto db = open_library(ctx).value();
        std::vector<ImageMetadata> rows;
        std::vector<HashResult> hashes;
        for (const auto& p : photos) {
            rows.push_back(p.metadata);
            hashes.push_back({p.path, "1-x", p.ahash_hex, p.histogram});
        }
        (void)upsert_photos(db, rows).value();
        (void)update_hashes_batch(db, hashes).value();
    }
    uint64_t groups = 0;
    for (auto _ : state) {
        // Opening is part of the measured time. From the second iteration on, the library already
        // holds the groups saved by the one before.
        auto db = open_library(ctx).value();
        groups = group_similar_photos(db, 10, [&](const SimilarityProgress& p) {
                     ctx.emit("similarity-progress", p);
                 }).value();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.counters["groups"] = static_cast<double>(groups);
    state.counters["peak_MiB"] = peak_rss_mib();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GroupLibrary)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// Expands to main, so it must stand outside the anonymous namespace.
BENCHMARK_MAIN();
