#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "platform/os_file.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/hasher/distances.hpp"
#include "engine/hasher/exact_confirmation.hpp"
#include "engine/hasher/file_kinds.hpp"
#include "engine/hasher/perceptual_hash.hpp"
#include "engine/hasher/quick_hash.hpp"
#include "support/test_support.hpp"
#include "unit/imaging/image_fixtures.hpp"

namespace dupliscope {
namespace {

using testing::TempDir;

// The error text of a failed hash; the empty text when it succeeded.
std::string failure(const std::expected<std::string, std::string>& hashed) {
    return hashed ? std::string() : hashed.error();
}

constexpr const char* kMd5Empty = "d41d8cd98f00b204e9800998ecf8427e";

TEST(QuickHash, SizeAndDigestOfTheFirstKiB) {
    TempDir dir;
    EXPECT_EQ(quick_file_hash(dir.write("abc", "abc")), "3-900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(quick_file_hash(dir.write("empty", "")), std::string("0-") + kMd5Empty);
    // Files of 5,000 bytes that differ only after byte 1024 share the quick hash; the full-content
    // digest tells them apart.
    const std::string head(1024, 'h');
    const auto a = dir.write("a", head + std::string(3976, 'x'));
    const auto b = dir.write("b", head + std::string(3975, 'x') + "y");
    auto qa = quick_file_hash(a);
    ASSERT_TRUE(qa);
    EXPECT_EQ(qa->substr(0, 5), "5000-");
    EXPECT_EQ(qa, quick_file_hash(b));
    EXPECT_NE(full_content_md5(a), full_content_md5(b));
    EXPECT_EQ(full_content_md5(dir / "abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// Unreadable content is a failure, never the digest of no bytes.
TEST(QuickHash, FailuresAreNotHashedAsEmpty) {
    TempDir dir;
    EXPECT_NE(failure(quick_file_hash(dir / "missing")).find("os error"), std::string::npos);
    EXPECT_NE(failure(full_content_md5(dir / "missing")).find("os error"), std::string::npos);
}

TEST(Distances, AverageHashTexts) {
    const std::string h = "8000000000000001";
    struct Case {
        std::string a, b;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {h, h, 0},
        {"ffffffffffffffff", "0000000000000000", 64},
        {"", "0000000000000000", 256},
        {"0000000000000000", "", 256},
        {"zz", "0000000000000000", 0},                 // unparsable reads as 0
        {"+", "0000000000000000", 0},                  // a lone sign
        {"10000000000000000", "0000000000000000", 0},  // over 64 bits
        {"0000000000000000000000ff", "+FF", 0},        // leading zeros, sign and case
        {"00000000000000ff", "0000000000000000", 8},
        {"-1", "0000000000000000", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ahash_distance(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(Distances, QuarterTurns) {
    // The top-left pixel (bit 63) turns to the top-right (row 0, column 7: bit 56), then to the
    // bottom-right (bit 0), the bottom-left (bit 7) and home.
    EXPECT_EQ(rotate_ahash_90(uint64_t{1} << 63), uint64_t{1} << 56);
    EXPECT_EQ(rotate_ahash_90(uint64_t{1} << 56), uint64_t{1});
    EXPECT_EQ(rotate_ahash_90(uint64_t{1}), uint64_t{1} << 7);
    const uint64_t x = 0x0123456789abcdefull;
    EXPECT_EQ(rotate_ahash_90(rotate_ahash_90(rotate_ahash_90(rotate_ahash_90(x)))), x);
    // A hash and any of its turns are at distance 0.
    auto hex = [](uint64_t v) {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
        return std::string(text);
    };
    uint64_t turned = x;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ahash_distance(hex(x), hex(turned)), 0u);
        turned = rotate_ahash_90(turned);
    }
}

TEST(Distances, HistogramTexts) {
    const std::string zeros(128, '0');
    std::string a = zeros, b = zeros;
    a.replace(0, 2, "64");  // 100
    b.replace(0, 2, "5f");  // 95
    EXPECT_FLOAT_EQ(histogram_distance(a, b), 5.0f / 195.0f);
    EXPECT_EQ(histogram_distance(a, a), 0.0f);
    EXPECT_EQ(histogram_distance(zeros, zeros), 1.0f);  // zero denominator
    EXPECT_EQ(histogram_distance(a, ""), 1.0f);
    EXPECT_EQ(histogram_distance(a, a.substr(1)), 1.0f);
    // A pair that does not parse counts 0; "+f" parses.
    std::string c = a;
    c.replace(2, 2, "zz");
    EXPECT_EQ(histogram_distance(a, c), 0.0f);
    std::string d = zeros;
    d.replace(0, 2, "+f");
    EXPECT_EQ(parse_histogram(d)->at(0), 15);
}

TEST(FileKinds, HeicAndRawNames) {
    for (const char* yes : {"IMG.HEIC", "a.Heifs", "/x/y.heif", "b.heics"})
        EXPECT_TRUE(is_heic_file(yes)) << yes;
    for (const char* no : {".heic", "a.heic.jpg", "heic", "a.hei"}) EXPECT_FALSE(is_heic_file(no)) << no;
    for (const char* yes : {"a.NEF", "b.cr3", "c.Rw2", "d.raw"}) EXPECT_TRUE(is_raw_camera_file(yes)) << yes;
    for (const char* no : {"a.jpg", "b.tiff", ".nef", "c.nef.png", "d.rawx"})
        EXPECT_FALSE(is_raw_camera_file(no)) << no;
}

TEST(Fingerprint, AverageHashAndHistogramOfTinyAndLargeImages) {
    const RgbImage one = testing::solid_image(1, 1, 10, 200, 100);
    EXPECT_EQ(average_hash(one), "ffffffffffffffff");
    // (10, 200, 100) falls in bin 16*0 + 4*3 + 1 = 13.
    std::string expected(128, '0');
    expected.replace(26, 2, "ff");
    EXPECT_EQ(color_histogram(one), expected);
    // 1001 x 1001 of one colour: every fourth pixel, 251 x 251 = 63,001 visited, divided by
    // ceil(1,002,001 / 16) = 62,626, clamped to ff.
    EXPECT_EQ(color_histogram(testing::solid_image(1001, 1001, 10, 200, 100)), expected);
    // Two colours half and half: 127.5 truncates to 7f.
    const RgbImage halves = testing::make_image(2, 1, [](uint32_t x, uint32_t) {
        return x == 0 ? std::array<uint8_t, 3>{0, 0, 0} : std::array<uint8_t, 3>{255, 255, 255};
    });
    std::string two(128, '0');
    two.replace(0, 2, "7f");
    two.replace(126, 2, "7f");
    EXPECT_EQ(color_histogram(halves), two);
    EXPECT_EQ(average_hash(RgbImage{}), "");
    EXPECT_EQ(color_histogram(RgbImage{}), "");
    // Left half dark, right half light: the right four columns of every row are set.
    const RgbImage split = testing::make_image(64, 64, [](uint32_t x, uint32_t) {
        const uint8_t v = x < 32 ? 20 : 230;
        return std::array<uint8_t, 3>{v, v, v};
    });
    EXPECT_EQ(average_hash(split), "0f0f0f0f0f0f0f0f");
}

using Keys = std::vector<KeyedFile>;

Keys sorted(Keys keys) {
    std::sort(keys.begin(), keys.end(),
              [](const KeyedFile& a, const KeyedFile& b) { return a.path < b.path; });
    return keys;
}

class ExactConfirmation : public ::testing::Test {
  protected:
    void SetUp() override { set_scan_cancelled(false); }
    void TearDown() override { set_scan_cancelled(false); }

    TempDir dir;
    const std::string head = std::string(1024, 'h');
};

TEST_F(ExactConfirmation, KeysFollowContent) {
    const auto a1 = dir.write("a1", head + "AAAA");
    const auto a2 = dir.write("a2", head + "AAAA");
    const auto b = dir.write("b", head + "BBBB");
    const auto c1 = dir.write("c1", "same");
    const auto c2 = dir.write("c2", "same");
    const auto u = dir.write("u", "unique");
    const std::string q = *quick_file_hash(a1), qc = *quick_file_hash(c1), qu = *quick_file_hash(u);
    const std::string ma = *full_content_md5(a1), mb = *full_content_md5(b);
    ExactKeyIndex index({});
    const Keys fresh = {{a1.string(), q},  {a2.string(), q},  {b.string(), q},
                        {c1.string(), qc}, {c2.string(), qc}, {u.string(), qu}};
    EXPECT_EQ(index.colliding(fresh), (std::vector<bool>{true, true, true, true, true, false}));
    const auto decided = index.confirm({fresh.begin(), fresh.end() - 1});
    ASSERT_FALSE(decided.cut_short);
    EXPECT_TRUE(decided.stored_changes.empty());
    // The true copies c1, c2 keep the quick hash; the a-set holds two contents.
    EXPECT_EQ(sorted(decided.keys), (Keys{{a1.string(), q + "-" + ma},
                                          {a2.string(), q + "-" + ma},
                                          {b.string(), q + "-" + mb},
                                          {c1.string(), qc},
                                          {c2.string(), qc}}));
    EXPECT_EQ(quick_hash_part(q + "-" + ma), q);
    EXPECT_EQ(quick_hash_part(unread_key(q, "/x")), q);
    EXPECT_EQ(quick_hash_part(q), q);
}

// Stored keys take part: a new copy joins a confirmed set, a different file splits it, and a
// stored file hashed again does not collide with its own old row.
TEST_F(ExactConfirmation, StoredFilesAreComparedAgain) {
    const auto a1 = dir.write("a1", head + "AAAA");
    const auto a2 = dir.write("a2", head + "AAAA");
    const auto b = dir.write("b", head + "BBBB");
    const std::string q = *quick_file_hash(a1);
    const std::string ma = *full_content_md5(a1), mb = *full_content_md5(b);
    ExactKeyIndex index({{a1.string(), q}});
    EXPECT_EQ(index.colliding({{a1.string(), q}}), std::vector<bool>{false});
    EXPECT_EQ(index.colliding({{a2.string(), q}}), std::vector<bool>{true});

    auto decided = index.confirm({{a2.string(), q}});
    EXPECT_EQ(decided.keys, (Keys{{a2.string(), q}}));
    EXPECT_TRUE(decided.stored_changes.empty());
    index.record(decided.keys);

    decided = index.confirm({{b.string(), q}});
    EXPECT_EQ(decided.keys, (Keys{{b.string(), q + "-" + mb}}));
    EXPECT_EQ(sorted(decided.stored_changes),
              (Keys{{a1.string(), q + "-" + ma}, {a2.string(), q + "-" + ma}}));

    // A stored copy hashed again along with the file that ends the set's equality changes with the
    // other copies: its new key is among the stored changes, written with theirs.
    ExactKeyIndex again({{a1.string(), q}, {a2.string(), q}});
    decided = again.confirm({{a1.string(), q}, {b.string(), q}});
    EXPECT_EQ(sorted(decided.keys), (Keys{{a1.string(), q + "-" + ma}, {b.string(), q + "-" + mb}}));
    EXPECT_EQ(sorted(decided.stored_changes),
              (Keys{{a1.string(), q + "-" + ma}, {a2.string(), q + "-" + ma}}));
}

// A member that cannot be read when the comparison runs (gone, or replaced by something that is
// not a regular file) gets a key of its own; the readable one is not "confirmed" by itself.
TEST_F(ExactConfirmation, UnreadableMembersGetKeysOfTheirOwn) {
    const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> spoilers = {
        {"removed", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
        {"fifo",
         [](const std::filesystem::path& p) {
             std::filesystem::remove(p);
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         }},
        {"folder",
         [](const std::filesystem::path& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
         }},
    };
    for (const auto& [name, spoil] : spoilers) {
        SCOPED_TRACE(name);
        const auto kept = dir.write(std::string(name) + "-kept", head + "AAAA");
        const auto lost = dir.write(std::string(name) + "-lost", head + "AAAA");
        const auto fresh = dir.write(std::string(name) + "-fresh", head + "AAAA");
        const std::string q = *quick_file_hash(kept);
        // Stored: kept and lost, confirmed equal earlier; fresh arrives, lost is spoiled.
        ExactKeyIndex index({{kept.string(), q}, {lost.string(), q}});
        spoil(lost);
        const auto decided = index.confirm({{fresh.string(), q}});
        ASSERT_FALSE(decided.cut_short);
        EXPECT_EQ(decided.keys, (Keys{{fresh.string(), q}}));
        EXPECT_EQ(decided.stored_changes, (Keys{{lost.string(), unread_key(q, lost.string())}}));
        EXPECT_NE(unread_key(q, lost.string()), unread_key(q, kept.string()));

        // Two files alone, one of them spoiled: neither shares a key with the other.
        const auto one = dir.write(std::string(name) + "-one", head + "BBBB");
        const auto two = dir.write(std::string(name) + "-two", head + "BBBB");
        const std::string qb = *quick_file_hash(one);
        ExactKeyIndex pair({});
        spoil(two);
        EXPECT_EQ(sorted(pair.confirm({{one.string(), qb}, {two.string(), qb}}).keys),
                  (Keys{{one.string(), qb}, {two.string(), unread_key(qb, two.string())}}));
    }
}

TEST_F(ExactConfirmation, ACancelDecidesNothing) {
    const auto a1 = dir.write("a1", head + "AAAA");
    const auto a2 = dir.write("a2", head + "AAAA");
    const std::string q = *quick_file_hash(a1);
    ExactKeyIndex index({{a1.string(), q}});
    set_scan_cancelled(true);
    const auto decided = index.confirm({{a2.string(), q}});
    EXPECT_TRUE(decided.cut_short);
    EXPECT_TRUE(decided.keys.empty());
    EXPECT_TRUE(decided.stored_changes.empty());
    // Whole-content reads stop between chunks too.
    const auto big = dir.write("big", std::string(3 << 20, 'x'));
    EXPECT_EQ(failure(full_content_md5(big)), "CANCELLED");
    // Nothing read under the cancel was remembered as unreadable.
    set_scan_cancelled(false);
    EXPECT_EQ(index.confirm({{a2.string(), q}}).keys, (Keys{{a2.string(), q}}));
}

// Batches of every size, in shuffled orders, over sets of copies and of files that only share their
// size and first KiB, over three runs, the last of which hashes stored files again (as the similar
// mode does after the exact mode): two files share a key exactly when their contents are equal, and
// every key is made from the file's own quick hash.
TEST_F(ExactConfirmation, KeysFollowContentWhateverTheBatches) {
    // Files 0..69: a set of look-alikes whose members are all equal until the last files bring a
    // second content (only the second run meets those), and plain copies of two contents.
    auto content_for = [&](int k) -> std::string {
        if (k % 3 == 1) return "plain " + std::to_string(k % 2);
        return head + (k == 57 || k == 63 || k == 68 ? "tail 1" : "tail 0");
    };
    std::map<std::string, std::string> content_of, quick_of;
    std::vector<std::string> paths;
    for (int k = 0; k < 70; ++k) {
        const auto path = dir.write("f" + std::to_string(k), content_for(k)).string();
        paths.push_back(path);
        content_of[path] = content_for(k);
        quick_of[path] = *quick_file_hash(path);
    }
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::map<std::string, std::string> stored;
        // Hashes `order` in batches of 1 to 12 files the way a hashing run stores them.
        auto hash_run = [&](std::vector<std::string> order) {
            std::vector<KeyedFile> all;
            for (const auto& [path, key] : stored) all.push_back({path, key});
            ExactKeyIndex index(all);
            std::shuffle(order.begin(), order.end(), random);
            for (size_t begin = 0; begin < order.size();) {
                const size_t end = std::min(order.size(), begin + 1 + random() % 12);
                std::vector<KeyedFile> fresh, later;
                for (size_t k = begin; k < end; ++k) fresh.push_back({order[k], quick_of[order[k]]});
                const auto colliding = index.colliding(fresh);
                std::vector<KeyedFile> now;
                for (size_t k = 0; k < fresh.size(); ++k) (colliding[k] ? later : now).push_back(fresh[k]);
                index.record(now);
                const auto decided = index.confirm(later);
                ASSERT_FALSE(decided.cut_short);
                ASSERT_EQ(decided.keys.size(), later.size());
                index.record(decided.stored_changes);
                index.record(decided.keys);
                for (const auto& written : {now, decided.stored_changes, decided.keys})
                    for (const auto& [path, key] : written) stored[path] = key;
                begin = end;
            }
        };
        // After every run, for the files stored so far.
        auto check = [&] {
            std::map<std::string, std::set<std::string>> contents_of_key, keys_of_content;
            for (const auto& [path, key] : stored) {
                EXPECT_EQ(quick_hash_part(key), quick_of[path]);
                contents_of_key[key].insert(content_of[path]);
                keys_of_content[content_of[path]].insert(key);
            }
            for (const auto& [key, held] : contents_of_key) EXPECT_EQ(held.size(), 1u) << key;
            for (const auto& [content, keys] : keys_of_content) EXPECT_EQ(keys.size(), 1u) << content;
        };
        hash_run({paths.begin(), paths.begin() + 40});
        check();
        hash_run({paths.begin() + 40, paths.end()});
        check();
        hash_run({paths.begin() + 20, paths.begin() + 50});
        check();
        EXPECT_EQ(stored.size(), paths.size());
    }
}

// FIFOs, devices and folders named like photos fail at once instead of blocking or reading forever.
TEST(QuickHash, SpecialFilesFailPromptly) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.jpg");
    std::filesystem::create_directory(dir / "folder.jpg");
    for (const char* name : {"fifo.jpg", "zero.jpg", "folder.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure(quick_file_hash(dir / name)), kNotRegularFileText);
        EXPECT_EQ(failure(full_content_md5(dir / name)), kNotRegularFileText);
    }
}

}  // namespace
}  // namespace dupliscope
