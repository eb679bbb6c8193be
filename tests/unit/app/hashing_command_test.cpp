#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "app/command_args.hpp"
#include "app/commands_hashing.hpp"
#include "app/testing_context.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/database/group_queries.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/database/settings.hpp"
#include "engine/hasher/exact_confirmation.hpp"
#include "engine/hasher/perceptual_hash.hpp"
#include "engine/hasher/quick_hash.hpp"
#include "support/test_support.hpp"
#include "support/fresh_process.hpp"
#include "unit/imaging/image_fixtures.hpp"

namespace dupliscope {
namespace {

using testing::TempDir;

class HashingCommand : public ::testing::Test {
  protected:
    void SetUp() override { set_scan_cancelled(false); }
    void TearDown() override { set_scan_cancelled(false); }

    LibraryDb library() { return library(t.ctx); }
    static LibraryDb library(CommandContext& ctx) {
        auto db = open_library(ctx);
        EXPECT_TRUE(db) << db.error();
        return std::move(*db);
    }
    // Lists the files in the library as a scan would.
    void list(const std::vector<std::filesystem::path>& paths) { list(t.ctx, paths); }
    static void list(CommandContext& ctx, const std::vector<std::filesystem::path>& paths) {
        std::vector<ImageMetadata> rows;
        for (const auto& p : paths) {
            ImageMetadata m;
            m.path = p.string();
            m.name = p.filename().string();
            rows.push_back(m);
        }
        auto db = library(ctx);
        ASSERT_TRUE(upsert_photos(db, rows));
    }
    CommandResult run(const Json& args) { return cmd_compute_hashes(args, t.ctx); }
    std::vector<Json> events(const char* name) {
        std::vector<Json> out;
        for (const auto& e : t.emitter.named(name)) out.push_back(e.payload);
        return out;
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> out;
        for (const auto& e : t.emitter.events())
            if (out.empty() || out.back() != e.name) out.push_back(e.name);
        return out;
    }

    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    TempDir files;
    TempDir data;
    TestingContext t{data.path()};
};

TEST_F(HashingCommand, ArgumentsAreCheckedFirst) {
    EXPECT_THROW(run(Json::object()), InvalidArgument);
    EXPECT_THROW(run({{"similarityNeeded", "yes"}}), InvalidArgument);
    EXPECT_THROW(run({{"similarityNeeded", true}, {"similarityThreshold", -1}}), InvalidArgument);
    EXPECT_THROW(run({{"similarityNeeded", false}, {"scanType", 3}}), InvalidArgument);
}

TEST_F(HashingCommand, CancelledBeforeTheCallLeavesTheLibraryUnopened) {
    set_scan_cancelled(true);
    auto answer = run({{"similarityNeeded", false}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "CANCELLED");
    EXPECT_FALSE(std::filesystem::exists(data / "library.db"));
}

TEST_F(HashingCommand, NothingListedAndOnlyGhosts) {
    EXPECT_EQ(run({{"similarityNeeded", true}}), Json("All photos already hashed."));
    list({files / "gone1.jpg", files / "sub/gone2.jpg"});
    EXPECT_EQ(run({{"similarityNeeded", false}}),
              Json("No valid photos found to hash (ghost entries cleared)."));
    EXPECT_TRUE(t.emitter.events().empty());
    auto db = library();
    EXPECT_EQ(count_photos(db), 0);
    EXPECT_FALSE(load_scan_metadata(db).value().has_value());
}

TEST_F(HashingCommand, ExactModeDropsGhostsAndHashes) {
    const auto kept = files.write("kept.jpg", "abc");
    list({files / "gone1.jpg", kept, files / "gone2.jpg"});
    EXPECT_EQ(run({{"similarityNeeded", false}, {"similarityThreshold", nullptr}}), Json("Hashed 3 photos."));
    const auto progress = events("hash-progress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0], (Json{{"processed", 1}, {"total", 1}, {"percentage", 100.0}}));
    auto db = library();
    EXPECT_EQ(count_photos(db), 1);
    EXPECT_EQ(get_photo_record(db, kept.string())->value().file_hash, "3-900150983cd24fb0d6963f7d28e17f72");
    const auto meta = load_scan_metadata(db);
    ASSERT_TRUE(meta && *meta);
    EXPECT_EQ((*meta)->scan_type, "system_scan");
    EXPECT_EQ((*meta)->scan_mode, "exact");
    EXPECT_GT((*meta)->scan_date, 1'600'000'000);
    // A second call finds nothing left to do.
    EXPECT_EQ(run({{"similarityNeeded", false}}), Json("All photos already hashed."));
}

TEST_F(HashingCommand, BatchesOfFifty) {
    std::vector<std::filesystem::path> paths;
    for (int k = 0; k < 120; ++k)
        paths.push_back(files.write("f" + std::to_string(k) + ".png", std::to_string(k)));
    list(paths);
    EXPECT_EQ(run({{"similarityNeeded", false}, {"scanType", "catalog_scan"}, {"scanMode", "quick"}}),
              Json("Hashed 120 photos."));
    const auto progress = events("hash-progress");
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0]["processed"], 50);
    EXPECT_EQ(progress[1]["processed"], 100);
    EXPECT_EQ(progress[2]["processed"], 120);
    EXPECT_DOUBLE_EQ(progress[0]["percentage"].get<double>(), 50.0 / 120.0 * 100.0);
    EXPECT_DOUBLE_EQ(progress[1]["percentage"].get<double>(), 100.0 / 120.0 * 100.0);
    EXPECT_EQ(progress[2]["percentage"], 100.0);
    auto db = library();
    EXPECT_EQ(load_scan_metadata(db)->value().scan_type, "catalog_scan");
    EXPECT_EQ(load_scan_metadata(db)->value().scan_mode, "quick");
}

// Several batches are hashed at a time; every listed file is still hashed once, with one event per
// batch of fifty, in both modes (the similar mode's pictures here decode in no time, so it takes
// ever more batches at a time), whatever the number of files. Copies spread over the chunks make
// every chunk compare files, which reports what is settled before the comparison starts: the bar
// never falls back and ends at the total.
TEST_F(HashingCommand, EveryBatchIsHashedAndReportedWhateverTheChunks) {
    const std::string png = testing::png_rgb(testing::pattern_image(16, 12));
    for (const int count : {1430, 260, 49}) {
        SCOPED_TRACE(count);
        TempDir folder, data_dir;
        TestingContext own{data_dir.path()};
        std::vector<std::filesystem::path> paths;
        for (int k = 0; k < count; ++k)
            paths.push_back(folder.write("f" + std::to_string(k) + ".png",
                                         k % 37 == 5 ? png : png + std::to_string(k)));
        for (const bool similar : {false, true}) {
            SCOPED_TRACE(similar);
            list(own.ctx, paths);
            RecordingEmitter emitter;
            CommandContext ctx{emitter, nullptr, own.ctx.data_dir};
            const auto answer = cmd_compute_hashes({{"similarityNeeded", similar}}, ctx);
            ASSERT_TRUE(answer) << answer.error();
            const std::string hashed = "Hashed " + std::to_string(count) + " photos.";
            ASSERT_TRUE(answer->get<std::string>().starts_with(hashed)) << *answer;
            std::vector<uint64_t> processed;
            for (const auto& e : emitter.named("hash-progress"))
                processed.push_back(e.payload["processed"].get<uint64_t>());
            const std::string seen = ::testing::PrintToString(processed);
            EXPECT_TRUE(std::is_sorted(processed.begin(), processed.end())) << seen;
            // One event per batch, at the batch's end.
            std::vector<uint64_t> batch_ends;
            for (uint64_t p = 50; p < uint64_t(count); p += 50) batch_ends.push_back(p);
            batch_ends.push_back(count);
            EXPECT_TRUE(
                std::includes(processed.begin(), processed.end(), batch_ends.begin(), batch_ends.end()))
                << seen;
            ASSERT_FALSE(processed.empty());
            EXPECT_EQ(processed.back(), uint64_t(count));
            auto db = library(own.ctx);
            EXPECT_TRUE(get_unhashed_paths(db, similar)->empty());
        }
    }
}

// Two files of equal size and first KiB but different later are not duplicates; true copies are.
TEST_F(HashingCommand, ExactDuplicatesAreConfirmedByContent) {
    const std::string head(1024, 'h');
    const auto a = files.write("a.jpg", head + "first ending");
    const auto b = files.write("b.jpg", head + "other ending");
    const auto a_copy = files.write("a copy.jpg", head + "first ending");
    const auto d = files.write("d.jpg", "plain copy");
    const auto d_copy = files.write("d copy.jpg", "plain copy");
    list({a, b, a_copy, d, d_copy});
    ASSERT_EQ(run({{"similarityNeeded", false}}), Json("Hashed 5 photos."));
    auto db = library();
    auto groups = query_exact_duplicates(db);
    ASSERT_TRUE(groups) << groups.error();
    std::map<std::string, std::set<std::string>> by_key;
    for (const auto& g : *groups)
        for (const auto& p : g.photos) by_key[g.hash_key].insert(p.path);
    const std::string quick = *quick_file_hash(a);
    EXPECT_EQ(by_key, (std::map<std::string, std::set<std::string>>{
                          {quick + "-" + *full_content_md5(a), {a.string(), a_copy.string()}},
                          {*quick_file_hash(d), {d.string(), d_copy.string()}}}));
    EXPECT_EQ(get_photo_record(db, b.string())->value().file_hash, quick + "-" + *full_content_md5(b));
}

TEST_F(HashingCommand, SimilarModeFingerprintsAndGroups) {
    const std::string png = testing::png_rgb(testing::pattern_image(120, 90));
    const auto p1 = files.write("one.png", png);
    const auto p2 = files.write("two.png", png);
    const auto other = files.write("other.png", testing::png_rgb(testing::solid_image(50, 50, 250, 10, 10)));
    const auto broken = files.write("broken.jpg", "not a picture");
    list({p1, p2, other, broken});
    EXPECT_EQ(run({{"similarityNeeded", true}}), Json("Hashed 4 photos. Found 1 similarity groups."));
    EXPECT_EQ(event_names(), (std::vector<std::string>{"hash-progress", "similarity-progress"}));
    auto db = library();
    auto stored = load_similarity_groups(db);
    ASSERT_TRUE(stored && stored->size() == 1);
    EXPECT_EQ((*stored)[0].photos.size(), 2u);
    EXPECT_EQ(get_similarity_threshold(db).value_or(std::nullopt), std::optional<uint32_t>(10));
    EXPECT_EQ(load_scan_metadata(db)->value().scan_mode, "similar");
    // The unreadable image got nothing stored, not even its quick hash, so it is listed again.
    const auto record = get_photo_record(db, broken.string())->value();
    EXPECT_EQ(record.file_hash, std::nullopt);
    EXPECT_EQ(get_unhashed_paths(db, true), std::vector<std::string>{broken.string()});
    // The exact mode then lists only that file; the fingerprinted ones have their quick hash.
    EXPECT_EQ(get_unhashed_paths(db, false), std::vector<std::string>{broken.string()});
    EXPECT_EQ(run({{"similarityNeeded", false}}), Json("Hashed 1 photos."));
}

// Byte copies share one decode per run; every copy, in its own batch or a later one, and in a
// later run, stores the fingerprint its own bytes give. Copies of a file that is no picture stay
// unhashed, each of them.
TEST_F(HashingCommand, CopiesStoreTheFingerprintOfTheirOwnBytes) {
    const std::string png = testing::png_rgb(testing::pattern_image(120, 90));
    const std::string other = testing::png_rgb(testing::solid_image(50, 50, 250, 10, 10));
    const std::string second = testing::png_rgb(testing::pattern_image(90, 120));
    std::vector<std::filesystem::path> first, later;
    for (int k = 0; k < 60; ++k) {
        // Copies in one batch (0, 20, 40) and a later one (55); a picture first met alone (5)
        // whose copy comes a batch later (57).
        const std::string content = k % 20 == 0 || k == 55   ? png
                                    : k == 5 || k == 57      ? second
                                    : k % 20 == 1 || k == 56 ? "not a picture"
                                                             : other + std::to_string(k);
        first.push_back(files.write("a" + std::to_string(k) + ".png", content));
    }
    list(first);
    const auto answer = run({{"similarityNeeded", true}});
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->get<std::string>().starts_with("Hashed 60 photos.")) << *answer;
    later.push_back(files.write("late copy.png", png));
    later.push_back(files.write("late broken.png", "not a picture"));
    list(later);
    ASSERT_TRUE(run({{"similarityNeeded", true}})
                    ->get<std::string>()
                    .starts_with("Hashed 6 photos."));  // the broken ones again

    auto db = library();
    for (const auto& path : {first[0], first[20], first[40], first[55], later[0], first[5], first[57]}) {
        const auto own = compute_perceptual_hash(path);
        ASSERT_TRUE(own && !own->ahash_hex.empty());
        const auto record = get_photo_record(db, path.string())->value();
        EXPECT_EQ(record.ahash_hex, own->ahash_hex) << path;
        EXPECT_EQ(record.histogram, own->histogram) << path;
    }
    EXPECT_NE(get_photo_record(db, first[5].string())->value().histogram,
              get_photo_record(db, first[0].string())->value().histogram);
    EXPECT_EQ(sorted(get_unhashed_paths(db, true).value()),
              sorted({first[1].string(), first[21].string(), first[41].string(), first[56].string(),
                      later[1].string()}));
}

// A file is decoded as its name says, so a byte copy under another kind of name may fingerprint
// differently: a JPEG and its copy named .png (which the PNG decoder refuses) each store what they
// get alone, whichever comes first, in one batch, a batch apart or a run apart. A copy named like
// the JPEG still shares its decode.
TEST_F(HashingCommand, CopiesUnderAnotherKindOfNameAreDecodedAsTheirNamesSay) {
    const std::string jpeg = testing::jpeg_bytes(testing::pattern_image(120, 90));
    const std::string fillers = "*";  // 54 files that are no pictures: the next file lands a batch later
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> runs;
    };
    const std::vector<Case> cases = {
        {"png copy first", {{"copy.png", "photo.jpg", "photo copy.JPEG"}}},
        {"jpeg first", {{"photo.jpg", "copy.png", "photo copy.JPEG"}}},
        {"png copy a batch later", {{"photo.jpg", fillers, "copy.png", "photo copy.JPEG"}}},
        {"jpeg a batch later", {{"copy.png", fillers, "photo.jpg"}}},
        {"jpeg in an earlier run", {{"photo.jpg"}, {"copy.png", "photo copy.JPEG"}}},
        {"png copy in an earlier run", {{"copy.png"}, {"photo.jpg"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::filesystem::path> all;
        for (const auto& names : c.runs) {
            std::vector<std::filesystem::path> run_paths;
            for (const auto& name : names) {
                if (name != fillers) {
                    run_paths.push_back(files.write(std::string(c.name) + "/" + name, jpeg));
                    continue;
                }
                for (int k = 0; k < 54; ++k) {
                    const std::string filler = std::string(c.name) + "/filler" + std::to_string(k) + ".jpg";
                    run_paths.push_back(files.write(filler, "no picture " + std::to_string(k)));
                }
            }
            list(run_paths);
            ASSERT_TRUE(run({{"similarityNeeded", true}}));
            all.insert(all.end(), run_paths.begin(), run_paths.end());
        }
        auto db = library();
        for (const auto& path : all) {
            if (path.filename().string().starts_with("filler")) continue;
            const auto alone = compute_perceptual_hash(path);
            ASSERT_TRUE(alone);
            // The fixture shows the fault only if the names really decode differently.
            EXPECT_EQ(alone->ahash_hex.empty(), path.extension() == ".png") << path;
            const auto record = get_photo_record(db, path.string())->value();
            EXPECT_EQ(record.ahash_hex.value_or(""), alone->ahash_hex) << path;
            EXPECT_EQ(record.histogram.value_or(""), alone->histogram) << path;
        }
        std::vector<std::string> rows;
        for (const auto& path : all) rows.push_back(path.string());
        ASSERT_TRUE(delete_photos_by_paths(db, rows));
    }
}

// Cancels when the first batch's progress is reported, as a user pressing cancel then.
class CancelOnProgress : public EventEmitter {
  public:
    void emit(std::string_view event, const Json&) override {
        if (event == "hash-progress") set_scan_cancelled(true);
    }
};

TEST_F(HashingCommand, CancelKeepsTheWrittenBatches) {
    std::vector<std::filesystem::path> paths;
    for (int k = 0; k < 120; ++k)
        paths.push_back(files.write("f" + std::to_string(k) + ".png", std::to_string(k)));
    list(paths);
    CancelOnProgress emitter;
    CommandContext ctx{emitter, nullptr, t.ctx.data_dir};
    auto answer = cmd_compute_hashes({{"similarityNeeded", false}}, ctx);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "CANCELLED");
    auto db = library();
    EXPECT_EQ(get_unhashed_paths(db, false)->size(), 70u);
    EXPECT_FALSE(load_scan_metadata(db).value().has_value());
    // The flag stays set: the next call fails at once.
    EXPECT_EQ(run({{"similarityNeeded", false}}).error(), "CANCELLED");
}

// Runs `action` at the first "hash-progress" event: in a batch whose files collide that event
// comes after the quick hashes and before the whole-content comparison.
class ActOnFirstProgress : public EventEmitter {
  public:
    explicit ActOnFirstProgress(std::function<void()> action) : action_(std::move(action)) {}
    void emit(std::string_view event, const Json& payload) override {
        if (event != "hash-progress") return;
        payloads.push_back(payload);
        if (payloads.size() == 1) action_();
    }
    std::vector<Json> payloads;

  private:
    std::function<void()> action_;
};

// Every exact group as key -> paths.
std::map<std::string, std::set<std::string>> exact_groups(LibraryDb& db) {
    std::map<std::string, std::set<std::string>> out;
    auto groups = query_exact_duplicates(db);
    EXPECT_TRUE(groups) << groups.error();
    for (const auto& g : groups.value_or(std::vector<DuplicateGroup>{}))
        for (const auto& p : g.photos) out[g.hash_key].insert(p.path);
    return out;
}

// While files are read for the comparison no write is held open: another writer (the page marking a
// photo) gets the library at once.
TEST_F(HashingCommand, TheLibraryIsFreeWhileFilesAreCompared) {
    const std::string head(1024, 'h');
    const auto a = files.write("a.jpg", head + "same");
    const auto b = files.write("b.jpg", head + "same");
    const auto c = files.write("c.jpg", "unique");
    list({a, b, c});
    DbStatus marked = std::unexpected("not run");
    ActOnFirstProgress emitter([&] {
        auto other = Connection::open((data.path() / "library.db").string(), SQLITE_OPEN_READWRITE, 0);
        ASSERT_TRUE(other) << other.error();
        marked = other->exec("UPDATE photos SET selected = 1 WHERE path = '" + c.string() + "'");
    });
    CommandContext ctx{emitter, nullptr, t.ctx.data_dir};
    EXPECT_EQ(cmd_compute_hashes({{"similarityNeeded", false}}, ctx), Json("Hashed 3 photos."));
    EXPECT_TRUE(marked) << marked.error();
}

// A copy that cannot be read when the comparison runs never makes the readable one a confirmed
// duplicate: the user would be offered the only copy of a photo as a spare.
TEST_F(HashingCommand, UnreadableCopyIsNeverConfirmed) {
    const std::string head(1024, 'h');
    for (const char* how : {"removed", "fifo", "folder"}) {
        SCOPED_TRACE(how);
        const auto kept = files.write(std::string(how) + "/kept.jpg", head + "same");
        const auto lost = files.write(std::string(how) + "/lost.jpg", head + "same");
        const auto other = files.write(std::string(how) + "/other.jpg", "unique " + std::string(how));
        list({kept, lost, other});
        ActOnFirstProgress emitter([&] {
            std::filesystem::remove(lost);
            if (std::string(how) == "fifo") {
                EXPECT_EQ(::mkfifo(lost.c_str(), 0600), 0);
            } else if (std::string(how) == "folder") {
                std::filesystem::create_directory(lost);
            }
        });
        CommandContext ctx{emitter, nullptr, t.ctx.data_dir};
        EXPECT_EQ(cmd_compute_hashes({{"similarityNeeded", false}}, ctx), Json("Hashed 3 photos."));
        // One event once the unique file is stored, one after the comparison.
        ASSERT_EQ(emitter.payloads.size(), 2u);
        EXPECT_EQ(emitter.payloads[0]["processed"], 1);
        EXPECT_EQ(emitter.payloads[1]["processed"], 3);
        auto db = library();
        EXPECT_TRUE(exact_groups(db).empty());
        const std::string quick = *quick_file_hash(kept);
        EXPECT_EQ(get_photo_record(db, kept.string())->value().file_hash, quick);
        EXPECT_EQ(get_photo_record(db, lost.string())->value().file_hash, unread_key(quick, lost.string()));
        ASSERT_TRUE(delete_photos_by_paths(db, {kept.string(), lost.string(), other.string()}));
    }
}

// A cancel after the last batch's quick hashes stops the comparison: the run answers CANCELLED,
// no colliding file is stored with an unconfirmed key, and the next run compares them.
TEST_F(HashingCommand, CancelBeforeTheComparisonLeavesNoUnconfirmedKey) {
    const std::string head(1024, 'h');
    const auto a = files.write("a.jpg", head + "first ending");
    const auto unique = files.write("unique.jpg", "nothing like it");
    list({a, unique});
    ASSERT_EQ(run({{"similarityNeeded", false}}), Json("Hashed 2 photos."));
    // Later scans add a copy of a and a file that only looks like it in its first KiB.
    const auto a_copy = files.write("a copy.jpg", head + "first ending");
    const auto b = files.write("b.jpg", head + "other ending");
    const auto c = files.write("c.jpg", "new and unique");
    list({a_copy, b, c});

    ActOnFirstProgress emitter([] { set_scan_cancelled(true); });
    CommandContext ctx{emitter, nullptr, t.ctx.data_dir};
    auto answer = cmd_compute_hashes({{"similarityNeeded", false}}, ctx);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "CANCELLED");
    {
        auto db = library();
        EXPECT_TRUE(exact_groups(db).empty());
        EXPECT_EQ(sorted(get_unhashed_paths(db, false).value()), sorted({a_copy.string(), b.string()}));
        EXPECT_EQ(get_photo_record(db, a.string())->value().file_hash, *quick_file_hash(a));
    }

    set_scan_cancelled(false);
    EXPECT_EQ(run({{"similarityNeeded", false}}), Json("Hashed 2 photos."));
    auto db = library();
    const std::string quick = *quick_file_hash(a);
    EXPECT_EQ(exact_groups(db), (std::map<std::string, std::set<std::string>>{
                                    {quick + "-" + *full_content_md5(a), {a.string(), a_copy.string()}}}));
    EXPECT_EQ(get_photo_record(db, b.string())->value().file_hash, quick + "-" + *full_content_md5(b));
    EXPECT_EQ(run({{"similarityNeeded", false}}), Json("All photos already hashed."));
}

// Keys stay tied to their own files whatever the batches: several sets of copies and of files that
// only share size and first KiB, inside one batch and spread over batches, in one run and in a
// later run that meets the stored keys. Two files share a key exactly when their contents are equal.
TEST_F(HashingCommand, KeysFollowContentAcrossBatches) {
    const std::string head(1024, 'h');
    std::map<std::filesystem::path, std::string> content_of;
    std::vector<std::filesystem::path> first_run, second_run;
    auto add = [&](std::vector<std::filesystem::path>& run, const std::string& content) {
        const auto path = files.write("f" + std::to_string(content_of.size()) + ".jpg", content);
        content_of[path] = content;
        run.push_back(path);
    };
    // 130 files: batches of 50, 50 and 30. Content k % 7 for the look-alikes (same head and size),
    // k % 5 for plain copies, and unique files between them.
    for (int k = 0; k < 130; ++k) {
        if (k % 3 == 0)
            add(first_run, head + "tail " + std::to_string(k % 7));
        else if (k % 3 == 1)
            add(first_run, "plain " + std::to_string(k % 5));
        else
            add(first_run, "unique " + std::to_string(k));
    }
    list(first_run);
    ASSERT_EQ(run({{"similarityNeeded", false}}), Json("Hashed 130 photos."));
    // A later scan adds more copies and a look-alike that ends an equal set.
    for (int k = 0; k < 60; ++k)
        add(second_run,
            k % 2 == 0 ? head + "tail " + std::to_string(k % 9) : "plain " + std::to_string(k % 5));
    list(second_run);
    ASSERT_EQ(run({{"similarityNeeded", false}}), Json("Hashed 60 photos."));

    auto db = library();
    std::map<std::string, std::set<std::string>> contents_of_key;
    for (const auto& [path, content] : content_of) {
        const std::string key = get_photo_record(db, path.string())->value().file_hash.value_or("");
        ASSERT_EQ(quick_hash_part(key), *quick_file_hash(path)) << path;
        contents_of_key[key].insert(content);
    }
    std::map<std::string, std::set<std::string>> keys_of_content;
    for (const auto& [path, content] : content_of)
        keys_of_content[content].insert(get_photo_record(db, path.string())->value().file_hash.value_or(""));
    for (const auto& [key, contents] : contents_of_key) EXPECT_EQ(contents.size(), 1u) << key;
    for (const auto& [content, keys] : keys_of_content) EXPECT_EQ(keys.size(), 1u) << content;
}

// Cancels the run after its n-th "hash-progress" event.
class CancelAfterProgress : public EventEmitter {
  public:
    explicit CancelAfterProgress(size_t n) : n_(n) {}
    void emit(std::string_view event, const Json&) override {
        if (event == "hash-progress" && ++seen == n_) set_scan_cancelled(true);
    }
    size_t seen = 0;

  private:
    size_t n_;
};

// A set of copies keyed by an exact run changes its key in a later similar run, when a look-alike
// that could not be hashed before (a folder then) is compared with it. The copies are spread over
// every batch, some pictures and some not (the similar mode stores no row of a file whose
// fingerprint fails). A cancel after any event of that run never leaves copies under two keys, and
// the runs that follow keep or mend the keys until every copy is in its one group.
TEST_F(HashingCommand, ACancelNeverSplitsCopiesAcrossKeys) {
    const std::string png = testing::png_rgb(testing::pattern_image(16, 12));
    const std::string pad(1024, 'x');
    const std::string text_head(1024, 'n');
    std::map<std::filesystem::path, std::string> content_of;
    std::vector<std::filesystem::path> paths, look_alikes;
    // Four batches; the look-alikes in the second, which the similar mode hashes in one chunk with
    // the third when the first chunk goes quickly.
    for (int k = 0; k < 200; ++k) {
        std::string content = png + std::to_string(k);
        if (k % 50 == 10) content = png + pad + "same";
        if (k % 50 == 30) content = text_head + "same";
        const bool look_alike = k == 95 || k == 96;
        if (k == 95) content = png + pad + "diff";
        if (k == 96) content = text_head + "diff";
        const auto path = files / ("f" + std::to_string(k) + ".png");
        content_of[path] = content;
        paths.push_back(path);
        if (look_alike) look_alikes.push_back(path);
    }
    auto write_files = [&] {
        for (const auto& [path, content] : content_of) {
            std::filesystem::remove_all(path);
            files.write(path.filename().string(), content);
        }
    };
    // Every file that holds a key shares it exactly with the files of its content.
    auto expect_keys_follow_content = [&](LibraryDb& db) {
        std::map<std::string, std::set<std::string>> keys_of_content, contents_of_key;
        for (const auto& [path, content] : content_of) {
            const auto key = get_photo_record(db, path.string())->value().file_hash;
            if (!key) continue;
            keys_of_content[content].insert(*key);
            contents_of_key[*key].insert(content);
        }
        for (const auto& [content, keys] : keys_of_content)
            EXPECT_EQ(keys.size(), 1u) << content.size() << " bytes: " << ::testing::PrintToString(keys);
        for (const auto& [key, contents] : contents_of_key) EXPECT_EQ(contents.size(), 1u) << key;
    };
    // Until the run ends before the cancel point, with one more event than the last point tried.
    bool whole_run = false;
    size_t cancel_after = 1;
    for (; !whole_run; ++cancel_after) {
        SCOPED_TRACE(cancel_after);
        set_scan_cancelled(false);
        TempDir data_dir;
        TestingContext own{data_dir.path()};
        write_files();
        for (const auto& path : look_alikes) {
            std::filesystem::remove(path);
            std::filesystem::create_directory(path);
        }
        list(own.ctx, paths);
        ASSERT_EQ(cmd_compute_hashes({{"similarityNeeded", false}}, own.ctx), Json("Hashed 200 photos."));
        write_files();

        CancelAfterProgress emitter(cancel_after);
        CommandContext ctx{emitter, nullptr, own.ctx.data_dir};
        const auto answer = cmd_compute_hashes({{"similarityNeeded", true}}, ctx);
        whole_run = emitter.seen < cancel_after;
        if (!whole_run) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), "CANCELLED");
        } else {
            ASSERT_TRUE(answer) << answer.error();
        }
        {
            auto db = library(own.ctx);
            expect_keys_follow_content(db);
        }

        set_scan_cancelled(false);
        ASSERT_TRUE(cmd_compute_hashes({{"similarityNeeded", false}}, own.ctx));
        {
            auto db = library(own.ctx);
            expect_keys_follow_content(db);
        }
        ASSERT_TRUE(cmd_compute_hashes({{"similarityNeeded", true}}, own.ctx));
        auto db = library(own.ctx);
        expect_keys_follow_content(db);
        std::set<std::set<std::string>> groups, copies;
        for (const auto& [key, members] : exact_groups(db)) groups.insert(members);
        std::map<std::string, std::set<std::string>> paths_of_content;
        for (const auto& [path, content] : content_of) paths_of_content[content].insert(path.string());
        for (const auto& [content, held] : paths_of_content)
            if (held.size() > 1) copies.insert(held);
        EXPECT_EQ(groups, copies);
    }
    // Four batches and the events before the comparisons were all cancel points.
    EXPECT_GT(cancel_after, 5u);
}

// Gives up the capabilities that let root read and search whatever the modes say, in this thread
// and the threads it starts, so that a file of mode 000 is unreadable here as for any user.
bool drop_read_override() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, caps) != 0) return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        const uint32_t bit = 1u << (cap % 32);
        caps[cap / 32].effective &= ~bit;
        caps[cap / 32].permitted &= ~bit;
        caps[cap / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, caps) == 0;
}

// A stored copy that cannot be read when a later run compares its copies gets a key of its own.
// The runs after that list it again: while it stays unreadable it keeps that key, and the first
// run after it can be read again puts it back with its copies. Both modes.
TEST_F(HashingCommand, AFileUnreadableForOneRunRejoinsItsCopiesInTheNext) {
    const std::string png = testing::png_rgb(testing::pattern_image(64, 48));
    for (const bool similar : {false, true}) {
        SCOPED_TRACE(similar ? "similar" : "exact");
        const std::string folder = similar ? "similar/" : "exact/";
        const auto kept = files.write(folder + "kept.png", png);
        const auto lost = files.write(folder + "lost.png", png);
        const Json args = {{"similarityNeeded", similar}};
        const auto answer_of = [](const CommandResult& answer) {
            return answer ? answer->get<std::string>() : "failed: " + answer.error();
        };
        // The run made by a user who cannot read a file of mode 000 (root can).
        const auto run_as_user = [&] {
            return testing::in_fresh_process([&] {
                if (!drop_read_override()) return std::string("could not give up the read override");
                return answer_of(cmd_compute_hashes(args, t.ctx));
            });
        };
        list({kept, lost});
        ASSERT_TRUE(answer_of(run(args)).starts_with("Hashed 2 photos."));
        const std::string quick = *quick_file_hash(kept);

        // A copy found later makes the next run compare the set while the stored copy is unreadable.
        const auto later = files.write(folder + "later.png", png);
        list({later});
        ASSERT_EQ(::chmod(lost.c_str(), 0), 0);
        for (int still_unreadable = 0; still_unreadable < 2; ++still_unreadable) {
            EXPECT_TRUE(run_as_user().starts_with("Hashed 1 photos."));
            auto db = library();
            EXPECT_EQ(get_photo_record(db, lost.string())->value().file_hash,
                      unread_key(quick, lost.string()));
            EXPECT_EQ(
                exact_groups(db),
                (std::map<std::string, std::set<std::string>>{{quick, {kept.string(), later.string()}}}));
            EXPECT_EQ(get_unhashed_paths(db, similar).value(), std::vector<std::string>{lost.string()});
        }

        ASSERT_EQ(::chmod(lost.c_str(), 0644), 0);
        EXPECT_TRUE(run_as_user().starts_with("Hashed 1 photos."));
        auto db = library();
        EXPECT_EQ(exact_groups(db), (std::map<std::string, std::set<std::string>>{
                                        {quick, {kept.string(), lost.string(), later.string()}}}));
        EXPECT_TRUE(get_unhashed_paths(db, similar).value().empty());
        ASSERT_TRUE(delete_photos_by_paths(db, {kept.string(), lost.string(), later.string()}));
    }
}

// Links to /dev/zero and FIFOs named like photos (here made after the listing, as if swapped in
// after the scan) fail at once in both modes: no hash, no hang, the good file is hashed.
TEST_F(HashingCommand, SpecialFilesFailWithoutBlocking) {
    const std::string png = testing::png_rgb(testing::pattern_image(64, 48));
    const auto good = files.write("good.png", png);
    const auto copy = files.write("copy.png", png);
    const auto zero1 = files / "zero1.jpg", zero2 = files / "zero2.png", fifo = files / "fifo.jpg";
    list({good, copy, zero1, zero2, fifo});
    std::filesystem::create_symlink("/dev/zero", zero1);
    std::filesystem::create_symlink("/dev/zero", zero2);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> special = sorted({zero1.string(), zero2.string(), fifo.string()});
    EXPECT_EQ(run({{"similarityNeeded", false}}), Json("Hashed 5 photos."));
    {
        auto db = library();
        EXPECT_EQ(sorted(get_unhashed_paths(db, false).value()), special);
        EXPECT_EQ(exact_groups(db).size(), 1u);
    }
    EXPECT_EQ(run({{"similarityNeeded", true}}), Json("Hashed 5 photos. Found 1 similarity groups."));
    auto db = library();
    EXPECT_EQ(sorted(get_unhashed_paths(db, true).value()), special);
    EXPECT_EQ(sorted(get_unhashed_paths(db, false).value()), special);
}

}  // namespace
}  // namespace dupliscope
