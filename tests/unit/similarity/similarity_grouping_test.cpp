/*
 * Checks the similar-photo search at two depths. The search tests build photos in memory and
 * compare the fast, prepared search with a slow reference that reads the stored texts, both as
 * pair counts and as sets of paths, so group order does not matter. The library tests store photos
 * in a temporary database, run the whole grouping through a progress callback, and look at the
 * events, the returned count and what the library holds afterwards. Those runs share one cancel
 * flag outside the fixture, which therefore has to be cleared around each test.
 */
#include "engine/similarity/similarity_grouping.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>

#include "engine/core/scan_cancel.hpp"
#include "engine/database/group_queries.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/database/settings.hpp"
#include "engine/hasher/distances.hpp"
#include "engine/similarity/similarity_kernels.hpp"
#include "engine/similarity/similarity_search.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

using Groups = std::set<std::set<std::string>>;

// Fixed width with leading zeros: 0x3F becomes "000000000000003f". The 17 bytes hold 16 digits and
// the terminator.
std::string hex64(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// A histogram whose bins are filled 255 at a time from bin 0 until `sum` is spent; two such
// histograms differ by exactly the difference of their sums.
std::string histogram_with_sum(uint32_t sum) {
    // Always 64 bins of two hex digits. A sum of 300 gives "ff", "2d", then 62 times "00". The
    // bins hold at most 64 * 255 = 16,320; anything above that is dropped, so sums must stay below
    // it for the rule above to hold.
    std::string out;
    for (int k = 0; k < 64; ++k) {
        const uint32_t v = std::min<uint32_t>(sum, 255);
        sum -= v;
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", v);
        out += pair;
    }
    return out;
}

HashedPhoto photo(std::string path, std::string ahash, std::string histogram,
                  std::optional<uint64_t> date = {}) {
    HashedPhoto p;
    // Copied here because the same string is moved into the metadata below; swapping the two would
    // leave this path empty.
    p.path = path;
    p.ahash_hex = std::move(ahash);
    p.histogram = std::move(histogram);
    p.metadata.path = std::move(path);
    p.metadata.date_taken = date;
    return p;
}

// The grouping exactly as defined, on texts and paths: the fast search must agree with it.
struct Reference {
    Groups groups;
    uint64_t pairs = 0;
};

// One pass over all pairs for several levels at once: the distances of a pair are computed once
// from the texts, then every level's rules are applied to them.
std::map<uint32_t, Reference> reference_grouping(const std::vector<HashedPhoto>& photos,
                                                 const std::vector<uint32_t>& levels) {
    // Disjoint sets keyed by path. Only photos that took part in an accepted pair are ever
    // entered, so a photo without partners never shows up as a group.
    struct UnionFind {
        std::unordered_map<std::string, std::string> parent;
        std::unordered_map<std::string, uint32_t> rank;
        std::string find(const std::string& x) {
            auto it = parent.find(x);
            if (it == parent.end()) {
                parent[x] = x;
                rank[x] = 0;
                return x;
            }
            if (it->second == x) return x;
            // Every node on the way to the root is re-pointed at it, which keeps later lookups
            // short.
            const std::string root = find(it->second);
            parent[x] = root;
            return root;
        }
        void unite(const std::string& a, const std::string& b) {
            const std::string ra = find(a), rb = find(b);
            if (ra == rb) return;
            if (rank[ra] < rank[rb]) {
                parent[ra] = rb;
            } else if (rank[ra] > rank[rb]) {
                parent[rb] = ra;
            } else {
                parent[rb] = ra;
                ++rank[ra];
            }
        }
    };
    // Level 0 falls through to the last case, so it has the loosest histogram limit although it
    // demands equal hashes.
    auto limit_of = [](uint32_t level) {
        return level >= 1 && level <= 3     ? 0.01f
               : level >= 4 && level <= 6   ? 0.03f
               : level >= 7 && level <= 9   ? 0.05f
               : level >= 10 && level <= 12 ? 0.08f
                                            : 0.10f;
    };
    std::map<uint32_t, UnionFind> sets;
    std::map<uint32_t, Reference> refs;
    const size_t n = photos.size();
    // Rounded up: 2300 photos give 3 blocks. The block walk only changes the order in which pairs
    // are visited; neither the pair count nor the final groups depend on it.
    const size_t blocks = (n + 999) / 1000;
    for (size_t bi = 0; bi < blocks; ++bi)
        for (size_t bj = bi; bj < blocks; ++bj)
            for (size_t i = bi * 1000; i < std::min(n, bi * 1000 + 1000); ++i) {
                if (photos[i].ahash_hex.empty()) continue;
                // Inside one block j starts after i, and bj never lies before bi, so each
                // unordered pair is met exactly once.
                for (size_t j = bi == bj ? i + 1 : bj * 1000; j < std::min(n, bj * 1000 + 1000); ++j) {
                    if (photos[j].ahash_hex.empty()) continue;
                    const uint32_t d = ahash_distance(photos[i].ahash_hex, photos[j].ahash_hex);
                    // Filled by the first level whose hash limit lets the pair through, then
                    // reused by the other levels.
                    std::optional<float> h;
                    for (uint32_t level : levels) {
                        if (d > level) continue;
                        if (!h) h = histogram_distance(photos[i].histogram, photos[j].histogram);
                        if (*h > limit_of(level)) continue;
                        const auto& di = photos[i].metadata.date_taken;
                        const auto& dj = photos[j].metadata.date_taken;
                        if (di && dj) {
                            // The dates are unsigned, so they are made signed before subtracting;
                            // otherwise an earlier first date would wrap to a huge gap.
                            const int64_t t = std::abs(static_cast<int64_t>(*di) - static_cast<int64_t>(*dj));
                            // Photos taken within ten minutes need a distance of 13 or less
                            // whatever the level, which only bites above level 13. More than a day
                            // apart, the level is halved with integer division: level 9 allows 4,
                            // not 4.5. Gaps from 601 to 86,400 seconds, and pairs with a missing
                            // date, keep the plain level.
                            if (t <= 600 && d > 13) continue;
                            if (t > 86400 && d > level / 2) continue;
                        }
                        sets[level].unite(photos[i].path, photos[j].path);
                        ++refs[level].pairs;
                    }
                }
            }
    for (uint32_t level : levels) {
        auto& uf = sets[level];
        std::map<std::string, std::set<std::string>> by_root;
        // find() rewrites parents while the map is being walked. That is allowed because each path
        // is already a key, so nothing is inserted and the iteration stays valid.
        for (const auto& [path, _] : uf.parent) by_root[uf.find(path)].insert(path);
        for (auto& [root, members] : by_root)
            if (members.size() > 1) refs[level].groups.insert(members);
    }
    return refs;
}

Reference reference_grouping(const std::vector<HashedPhoto>& photos, uint32_t level) {
    // A level without pairs has no entry in the map; indexing creates an empty one, so the answer
    // is then zero pairs and no groups.
    return reference_grouping(photos, std::vector<uint32_t>{level})[level];
}

// The groups hold indices, so `photos` must be the same list, in the same order, as the one the
// search input was prepared from.
Groups groups_of(const SimilaritySearch& s, const std::vector<HashedPhoto>& photos) {
    Groups out;
    for (const auto& g : s.groups) {
        std::set<std::string> members;
        for (uint32_t i : g) members.insert(photos[i].path);
        out.insert(members);
    }
    return out;
}

// Clusters of near-identical fingerprints (bit flips, quarter turns, histogram shifts around the
// limits, dates around the 600-second and one-day rules) plus malformed stored texts.
std::vector<HashedPhoto> clustered_photos(size_t n, uint32_t seed) {
    // The fixed seed makes every run build the same photos. Each draw moves the generator on, so
    // adding or reordering one changes all photos after it.
    std::mt19937_64 rng(seed);
    std::vector<HashedPhoto> out;
    // Eight photos per cluster on average. `n` must be at least 8, or the modulo by `clusters`
    // below divides by zero.
    const size_t clusters = n / 8;
    std::vector<uint64_t> base_hash(clusters);
    std::vector<uint32_t> base_sum(clusters);
    std::vector<uint64_t> base_date(clusters);
    for (size_t c = 0; c < clusters; ++c) {
        base_hash[c] = rng();
        // Together with the shift of 0 to 11 added per photo, sums run from 240 to 290 and so
        // spill from the first bin into the second. Within a cluster, 240 against 244 differs by
        // 4/484, under 0.01, while 240 against 251 differs by 11/491, about 0.022, which passes
        // only from level 4 on.
        base_sum[c] = 240 + static_cast<uint32_t>(rng() % 40);
        base_date[c] = 1'600'000'000 + rng() % 100'000'000;
    }
    // Differences between two members land on both sides of the date rules: 0 with 600 or 601, and
    // 0 with 86,400 or 86,401.
    const uint64_t date_offsets[] = {0, 300, 600, 601, 86'400, 86'401, 172'800};
    for (size_t k = 0; k < n; ++k) {
        const size_t c = rng() % clusters;
        uint64_t h = base_hash[c];
        // Up to 13 flips, and a bit drawn twice flips back. Two members can thus be up to 26 bits
        // apart, beyond the highest level tested.
        for (uint64_t flips = rng() % 14; flips > 0; --flips) h ^= uint64_t{1} << (rng() % 64);
        for (uint64_t turns = rng() % 4; turns > 0; --turns) h = rotate_ahash_90(h);
        std::string ahash = hex64(h);
        std::string hist = histogram_with_sum(base_sum[c] + static_cast<uint32_t>(rng() % 12));
        std::optional<uint64_t> date;
        if (rng() % 10 < 6) date = base_date[c] + date_offsets[rng() % 7];
        // Six photos in a hundred get a damaged text; the search and the reference have to treat
        // each kind of damage alike.
        switch (rng() % 100) {
            case 0:
                ahash.clear();
                break;
            case 1:
                hist.clear();
                break;
            case 2:
                hist.pop_back();
                break;
            case 3:
                ahash = "zz";
                break;
            case 4:
                hist.replace(0, 2, "zz");
                break;
            case 5:
                // Still 16 characters long, but with a sign in front, which number parsers such as
                // strtoull accept.
                ahash = "+" + ahash.substr(1);
                break;
            default:
                break;
        }
        out.push_back(photo("/p/" + std::to_string(k) + ".jpg", ahash, hist, date));
    }
    return out;
}

TEST(SimilaritySearch, MatchesTheTextReferenceAcrossBlocksAndLevels) {
    const auto photos = clustered_photos(2300, 7);  // three blocks, six block pairs
    const SimilarityInput input = prepare_similarity_input(photos);
    // Covers every histogram limit, level 0, and 20, where the ten-minute rule is stricter than
    // the level.
    const std::vector<uint32_t> levels = {0, 1, 3, 4, 8, 10, 13, 20};
    const auto refs = reference_grouping(photos, levels);
    for (uint32_t level : levels) {
        SCOPED_TRACE(level);
        // at() throws for a level that found no pair, since the reference only makes entries for
        // levels with one.
        const Reference& ref = refs.at(level);
        const SimilaritySearch fast = search_similar_groups(input, level, nullptr);
        EXPECT_FALSE(fast.cancelled);
        EXPECT_EQ(fast.pairs_found, ref.pairs);
        EXPECT_EQ(groups_of(fast, photos), ref.groups);
        // Without a pair at this level the agreement above would prove nothing.
        EXPECT_GT(ref.pairs, 0u);
    }
}

// Every pair-loop build this processor runs gives the same pairs, in the same order.
TEST(SimilaritySearch, KernelsAgree) {
    const auto photos = clustered_photos(1500, 11);
    const SimilarityInput input = prepare_similarity_input(photos);
    const auto kernels = available_partner_kernels();
    for (uint32_t level : {2u, 10u, 20u}) {
        std::vector<SimilarPair> expected;
        for (size_t i = 0; i < photos.size(); ++i)
            if (input.has_hash[i])
                partners_generic(input, i, i + 1, photos.size(), level, histogram_limit(level), expected);
        EXPECT_GT(expected.size(), 0u);
        // Starts at 1, so entry 0 is not compared; the expected list comes from calling
        // partners_generic directly. With a single entry there is nothing to compare.
        for (size_t k = 1; k < kernels.size(); ++k) {
            std::vector<SimilarPair> got;
            for (size_t i = 0; i < photos.size(); ++i)
                if (input.has_hash[i])
                    kernels[k](input, i, i + 1, photos.size(), level, histogram_limit(level), got);
            EXPECT_EQ(got, expected) << "kernel " << k << " at level " << level;
        }
    }
}

// One pair at a time: the histogram limit at each level, the date rules and the rotation.
TEST(SimilaritySearch, PairRules) {
    const std::string h0 = hex64(0);
    // The lowest d bits set: bits(4) is ...0f. Zero is handled apart because shifting a 64-bit
    // value by 64 is undefined. Against the all-zero hash the distance is d.
    auto bits = [](uint32_t d) { return hex64(d == 0 ? 0 : (~uint64_t{0} >> (64 - d))); };
    constexpr uint64_t kDay = 86'400;
    struct Case {
        std::string what;
        uint32_t level;
        uint32_t d;                 // average-hash distance
        uint32_t diff;              // histogram difference over a total of 1000
        std::optional<uint64_t> t;  // seconds between the dates, when both have one
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"limit 0.01 at level 1", 1, 0, 10, {}, true},
        {"over 0.01 at level 3", 3, 0, 12, {}, false},
        {"limit 0.03 at level 4", 4, 0, 30, {}, true},
        {"over 0.03 at level 6", 6, 0, 32, {}, false},
        {"limit 0.05 at level 9", 9, 0, 50, {}, true},
        {"over 0.05 at level 7", 7, 0, 52, {}, false},
        {"limit 0.08 at level 10", 10, 0, 80, {}, true},
        {"over 0.08 at level 12", 12, 0, 82, {}, false},
        {"limit 0.10 at level 13", 13, 0, 100, {}, true},
        {"level 0 uses 0.10", 0, 0, 100, {}, true},
        {"level 0 wants equal hashes", 0, 1, 0, {}, false},
        {"level 20 uses 0.10", 20, 0, 102, {}, false},
        {"d = L passes", 9, 9, 0, {}, true},
        {"d > L fails", 9, 10, 0, {}, false},
        {"300 s apart, d 13 at level 13", 13, 13, 0, 300, true},
        {"300 s apart, d 15 at level 20", 20, 15, 0, 300, false},
        {"no dates, d 15 at level 20", 20, 15, 0, {}, true},
        {"600 s apart, d 14", 20, 14, 0, 600, false},
        {"601 s apart, d 14", 20, 14, 0, 601, true},
        {"two days, d 4 at level 9", 9, 4, 0, 2 * kDay, true},
        {"two days, d 5 at level 9", 9, 5, 0, 2 * kDay, false},
        {"exactly one day, d 9 at level 9", 9, 9, 0, kDay, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<uint64_t> da, db;
        if (c.t) {
            da = 1'700'000'000;
            db = *da + *c.t;
        }
        // Half the difference goes on each side of 500, keeping the total at 1000: a diff of 12
        // gives 506 and 494, so 0.012. The division by two needs an even diff, hence the steps of
        // 2 between the limit and the case just over it.
        const std::vector<HashedPhoto> photos = {
            photo("a", h0, histogram_with_sum(500 + c.diff / 2), da),
            photo("b", bits(c.d), histogram_with_sum(500 - c.diff / 2), db)};
        const SimilaritySearch s = search_similar_groups(prepare_similarity_input(photos), c.level, nullptr);
        EXPECT_EQ(s.pairs_found, c.accepted ? 1u : 0u);
        // Holds the reference to the same hand-written answers, so that the larger comparison does
        // not rest on an untested model.
        EXPECT_EQ(reference_grouping(photos, c.level).pairs, s.pairs_found);
    }
    // A quarter turn of the same picture is the same picture; empty texts pair with nothing.
    const std::string hist = histogram_with_sum(300);
    const uint64_t x = 0xF0F0000011112222ull;
    const std::vector<HashedPhoto> photos = {photo("a", hex64(x), hist),
                                             photo("b", hex64(rotate_ahash_90(x)), hist),
                                             photo("c", hex64(x), ""), photo("d", "", hist)};
    // Level 0 accepts only distance 0, so "a" and "b" can pair only if the turn is taken into
    // account. "c" has the hash of "a" but no histogram, "d" a histogram but no hash.
    const SimilaritySearch s = search_similar_groups(prepare_similarity_input(photos), 0, nullptr);
    EXPECT_EQ(s.pairs_found, 1u);
    EXPECT_EQ(groups_of(s, photos), (Groups{{"a", "b"}}));
}

// A-B and B-C pass, A-C does not: still one group of three.
TEST(SimilaritySearch, GroupsAreTransitive) {
    const std::string hist = histogram_with_sum(300);
    const std::vector<HashedPhoto> photos = {photo("A", hex64(0), hist), photo("B", hex64(0x3F), hist),
                                             photo("C", hex64(0xFFF), hist)};
    // A to B and B to C are 6 bits each, just within level 6; A to C is 12 bits.
    const SimilaritySearch s = search_similar_groups(prepare_similarity_input(photos), 6, nullptr);
    EXPECT_EQ(s.pairs_found, 2u);
    EXPECT_EQ(groups_of(s, photos), (Groups{{"A", "B", "C"}}));
}

// Gives each test an empty library file in its own directory and a cleared cancel flag.
class GroupingRun : public ::testing::Test {
  protected:
    void SetUp() override {
        set_scan_cancelled(false);
        auto opened = open_library_db(library_path());
        ASSERT_TRUE(opened) << opened.error();
        db = std::move(*opened);
    }
    // A cancelled run leaves the flag set, which would stop groupings in later tests of the same
    // process.
    void TearDown() override { set_scan_cancelled(false); }

    // A failed ASSERT in this helper, as in the next one, only leaves the helper; the test body
    // goes on.
    void store(const std::vector<HashedPhoto>& photos) {
        std::vector<ImageMetadata> rows;
        std::vector<HashResult> hashes;
        for (const auto& p : photos) {
            ImageMetadata m = p.metadata;
            m.name = "x";
            rows.push_back(m);
            hashes.push_back({p.path, "1-x", p.ahash_hex, p.histogram});
        }
        ASSERT_TRUE(upsert_photos(db, rows));
        ASSERT_TRUE(update_hashes_batch(db, hashes));
    }
    // A stored group from an earlier run, of two photos without fingerprints.
    void keep_old_group() {
        ImageMetadata a, b;
        a.path = "/old/a";
        b.path = "/old/b";
        a.name = b.name = "x";
        ASSERT_TRUE(upsert_photos(db, {a, b}));
        // Saved with 5, unlike the level 10 used by the runs, so a threshold of 10 read back later
        // must come from a run.
        ASSERT_TRUE(save_similarity_groups(db, {{"/old/a", "/old/b"}}, 5));
    }
    // Returns the events of every phase, not just "computing", in the order they arrived.
    std::vector<std::pair<std::string, int>> computing_events() {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& e : reported) out.emplace_back(e.phase, e.percentage);
        return out;
    }
    std::string library_path() const { return (dir.path() / "library.db").string(); }
    auto group(LibraryDb& on) {
        return group_similar_photos(on, 10, [this](const SimilarityProgress& p) { reported.push_back(p); });
    }

    // Declared before `db`, so it is destroyed after it: the connection closes before the
    // directory goes away.
    testing::TempDir dir;
    LibraryDb db;
    std::vector<SimilarityProgress> reported;
};

// Two families rather than one: even positions have all hash bits clear, odd ones all set, 64 bits
// apart. From four photos on this gives two groups.
std::vector<HashedPhoto> identical_photos(size_t n) {
    std::vector<HashedPhoto> out;
    for (size_t k = 0; k < n; ++k)
        out.push_back(photo("/p/" + std::to_string(k) + ".jpg", hex64(k % 2 == 0 ? 0 : ~uint64_t{0}),
                            histogram_with_sum(255)));
    return out;
}

TEST_F(GroupingRun, TooFewPhotosKeepTheOldGroups) {
    keep_old_group();
    // The library now holds three photos, but only this one has a fingerprint, so there is nothing
    // to compare and the run ends before saving.
    store(identical_photos(1));
    EXPECT_EQ(group(db), 0u);
    using Ev = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(computing_events(), (Ev{{"loading", 0}, {"complete", 100}}));
    EXPECT_EQ(load_similarity_groups(db)->size(), 1u);
}

TEST_F(GroupingRun, SavesGroupsWithEventsInOrder) {
    keep_old_group();
    store(identical_photos(1001));  // two blocks, three block pairs
    auto groups = group(db);
    ASSERT_TRUE(groups) << groups.error();
    EXPECT_EQ(*groups, 2u);
    using Ev = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(computing_events(),
              (Ev{{"loading", 0}, {"computing", 0}, {"computing", 100}, {"saving", 95}, {"complete", 100}}));
    // 501 even and 500 odd positions: 125,250 + 124,750 = 250,000 pairs.
    const uint64_t pairs = 501 * 500 / 2 + 500 * 499 / 2;
    EXPECT_EQ(reported.back().pairs_found, pairs);
    auto stored = load_similarity_groups(db);
    ASSERT_TRUE(stored);
    // Two, not three: the group from the earlier run was replaced.
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[0].photos.size() + (*stored)[1].photos.size(), 1001u);
    EXPECT_EQ(get_similarity_threshold(db).value_or(std::nullopt), std::optional<uint32_t>(10));
}

TEST_F(GroupingRun, ProgressEveryTenBlockPairs) {
    // Distinct fingerprints, so nothing pairs and the run is quick.
    std::vector<HashedPhoto> photos;
    std::mt19937_64 rng(3);
    // Among some 50 million pairs, random hashes can come within 10 bits by chance; the empty
    // histogram rules those pairs out too.
    for (size_t k = 0; k < 10'000; ++k) photos.push_back(photo("/p/" + std::to_string(k), hex64(rng()), ""));
    store(photos);
    ASSERT_EQ(group(db), 0u);
    using Ev = std::vector<std::pair<std::string, int>>;
    // 10,000 photos make 10 blocks and 55 block pairs. An event follows every tenth, its
    // percentage cut to a whole number: 10/55 is 18, 30/55 is 54, 50/55 is 90; the last pair gives
    // 100. Saving is reported even with no group to save.
    EXPECT_EQ(computing_events(), (Ev{{"loading", 0},
                                      {"computing", 0},
                                      {"computing", 18},
                                      {"computing", 36},
                                      {"computing", 54},
                                      {"computing", 72},
                                      {"computing", 90},
                                      {"computing", 100},
                                      {"saving", 95},
                                      {"complete", 100}}));
}

TEST_F(GroupingRun, CancelAnswersCancelledAndSavesNothing) {
    store(identical_photos(1500));
    // A cancel before the first block, and one during the last (single) block pair of the
    // second first block: both answer CANCELLED and leave no groups.
    for (int at : {0, 100}) {
        SCOPED_TRACE(at);
        // The first pass leaves the flag set; without this the second would be cancelled before
        // reaching its own step.
        set_scan_cancelled(false);
        keep_old_group();
        ASSERT_EQ(load_similarity_groups(db)->size(), 1u);
        // Sets the cancel flag when the chosen step passes, as a user pressing cancel at that moment.
        auto result = group_similar_photos(db, 10, [at](const SimilarityProgress& p) {
            if (p.phase == "computing" && p.percentage == at) set_scan_cancelled(true);
        });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "CANCELLED");
        // The old group is gone as well, unlike after a run with too few photos.
        EXPECT_TRUE(load_similarity_groups(db)->empty());
    }
}

// Holds each run at its "saving" step until both runs are there, so both save at the same time.
class MeetAtSaving {
  public:
    void operator()(const SimilarityProgress& p) {
        if (p.phase != "saving") return;
        std::unique_lock lock(mutex_);
        ++arrived_;
        met_.notify_all();
        // Waiting releases the mutex so the other run can arrive. The time limit keeps one run
        // from hanging when the other fails before saving. The count is never reset, so an object
        // serves one meeting.
        met_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= 2; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable met_;
    int arrived_ = 0;
};

// Two groupings of one library file at once, each on its own connection: the library ends with
// one run's groups, never both.
TEST_F(GroupingRun, ConcurrentGroupingsNeverDuplicateGroups) {
    keep_old_group();
    store(identical_photos(10));  // two groups of five
    MeetAtSaving meeting;
    // Each thread writes only its own slot, and both are read after the joins. A slot starts as 0,
    // so a thread that gave up early fails the check for 2.
    std::expected<uint64_t, std::string> results[2];
    auto grouping = [&](int k) {
        auto connection = open_library_db(library_path());
        ASSERT_TRUE(connection) << connection.error();
        // Passed by reference because both runs must count in the same object, and its mutex
        // cannot be copied.
        results[k] = group_similar_photos(*connection, 10, std::ref(meeting));
    };
    std::thread first(grouping, 0), second(grouping, 1);
    first.join();
    second.join();
    for (const auto& r : results) EXPECT_EQ(r, 2u);
    // Counts the rows themselves: had both runs' groups been kept, there would be 4 groups and 20
    // members.
    EXPECT_EQ(db.query_i64("SELECT COUNT(*) FROM similarity_groups"), 2);
    EXPECT_EQ(db.query_i64("SELECT COUNT(*) FROM similarity_group_photos"), 10);
    EXPECT_EQ(load_similarity_groups(db)->size(), 2u);
}

}  // namespace
}  // namespace dupliscope
