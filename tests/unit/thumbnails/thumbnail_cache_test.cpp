/*
 * Exercises the thumbnail cache by filling it past its capacity, checking which paths survive, and
 * then using the process-wide instance from several threads. Each value is built from an integer,
 * so a lookup shows which insert wrote it. Statement order matters: a lookup that finds an entry
 * also refreshes it, so an assertion can change what the next insert drops.
 */
#include "engine/thumbnails/thumbnail_cache.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace dupliscope {
namespace {

// The low 16 bits of n are kept, low byte first, so values from 0 to 65535 stay distinct: 9999
// (0x270F) gives 0F 27 D9.
ThumbnailBytes bytes_of(int n) { return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0xD9}; }
std::string key(int n) { return "/p/" + std::to_string(n) + ".jpg"; }

TEST(ThumbnailCache, DropsTheLeastRecentlyUsedEntryWhenFull) {
    ThumbnailCache cache;
    for (int i = 0; i < 200; ++i) cache.insert(key(i), bytes_of(i));
    EXPECT_EQ(cache.size(), 200u);

    // A lookup makes key 0 the most recently used, so key 1 is dropped by the 201st path.
    EXPECT_EQ(cache.lookup(key(0)), bytes_of(0));
    cache.insert(key(200), bytes_of(200));
    EXPECT_EQ(cache.size(), 200u);
    EXPECT_EQ(cache.lookup(key(1)), std::nullopt);
    EXPECT_EQ(cache.lookup(key(0)), bytes_of(0));
    EXPECT_EQ(cache.lookup(key(200)), bytes_of(200));

    // Replacing a present key neither grows the cache nor drops anything, and refreshes it.
    cache.insert(key(2), bytes_of(9999));
    EXPECT_EQ(cache.size(), 200u);
    // Key 2 was the oldest entry until its replacement refreshed it, so key 3 is now the one to
    // go.
    cache.insert(key(201), bytes_of(201));
    EXPECT_EQ(cache.lookup(key(2)), bytes_of(9999));
    EXPECT_EQ(cache.lookup(key(3)), std::nullopt);
}

TEST(ThumbnailCache, KeysAreTheExactPathTextAndClearingKeepsTheCapacity) {
    ThumbnailCache cache;
    cache.insert("/Photos/a.jpg", bytes_of(1));
    EXPECT_EQ(cache.lookup("/photos/a.jpg"), std::nullopt);
    EXPECT_EQ(cache.lookup("/Photos//a.jpg"), std::nullopt);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.lookup("/Photos/a.jpg"), std::nullopt);
    // Keys 50 to 249 should remain.
    for (int i = 0; i < 250; ++i) cache.insert(key(i), bytes_of(i));
    EXPECT_EQ(cache.size(), 200u);
}

TEST(ThumbnailCache, BatchFormsKeepTheGivenOrder) {
    ThumbnailCache cache(3);
    cache.insert("a", bytes_of(1));
    cache.insert("b", bytes_of(2));
    // Hits and misses alternate, and b precedes a against insertion order, so sorted or
    // insertion-ordered results would fail.
    const std::string asked[] = {"b", "x", "a", "y"};
    auto lookups = cache.lookup_all(asked);
    ASSERT_EQ(lookups.found.size(), 2u);
    EXPECT_EQ(lookups.found[0], std::make_pair(std::string("b"), bytes_of(2)));
    EXPECT_EQ(lookups.found[1], std::make_pair(std::string("a"), bytes_of(1)));
    EXPECT_EQ(lookups.missing, (std::vector<std::string>{"x", "y"}));

    // More new entries than room: the later ones of the same call push the earlier ones out.
    const std::vector<std::pair<std::string, ThumbnailBytes>> made = {
        {"x", bytes_of(3)}, {"y", bytes_of(4)}, {"z", bytes_of(5)}};
    // With room for three, a and b leave while x, y and z stay.
    cache.insert_all(made);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.lookup("a"), std::nullopt);
    EXPECT_EQ(cache.lookup("x"), bytes_of(3));
    EXPECT_EQ(cache.lookup("z"), bytes_of(5));
}

TEST(ThumbnailCache, ProcessWideCacheIsSharedAcrossThreads) {
    ThumbnailCache& shared = thumbnail_cache();
    EXPECT_EQ(&shared, &thumbnail_cache());
    EXPECT_EQ(shared.capacity(), 200u);
    shared.clear();
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([t, &shared] {
            for (int i = 0; i < 500; ++i) {
                // Threads write disjoint key ranges (0-499, 1000-1499 and so on). Lookup results
                // are ignored because another thread may already have cleared or displaced the
                // entry.
                shared.insert(key(t * 1000 + i), bytes_of(i));
                (void)shared.lookup(key(t * 1000 + i / 2));
                if (i % 97 == 0) shared.clear();
            }
        });
    for (auto& w : workers) w.join();
    // The interleaving decides the final count, so only the upper bound can be asserted.
    EXPECT_LE(shared.size(), 200u);
    shared.clear();
}

}  // namespace
}  // namespace dupliscope
