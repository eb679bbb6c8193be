// A library whose header is sound but one of whose data pages is damaged: the command that meets
// the damage sets the library aside and answers its error, or, where it met it in its first steps
// (the commands a scan starts with), answers from the fresh library; the next command works on the
// fresh library, whatever command met it and whichever other tasks had the library open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/commands_hashing.hpp"
#include "app/commands_review.hpp"
#include "app/commands_scan.hpp"
#include "app/commands_status.hpp"
#include "app/testing_context.hpp"
#include "engine/core/scan_cancel.hpp"
#include "support/test_support.hpp"
#include "unit/imaging/image_fixtures.hpp"

namespace dupliscope {
namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 300;  // the photos table spans several leaf pages
constexpr size_t kPageSize = 4096;
constexpr const char* kMalformed = "database disk image is malformed";
// A statement long enough to be interrupted while a set-aside waits.
constexpr const char* kLongWork =
    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 10000) SELECT COUNT(*) FROM r";

class DamagedLibraryCommands : public ::testing::Test {
  public:
    void SetUp() override {
        set_scan_cancelled(false);
        const std::string jpeg = testing::jpeg_bytes(testing::pattern_image(16, 16));
        for (int i = 0; i < kPhotos; ++i) dir.write("photos/p" + std::to_string(i) + ".jpg", jpeg);
        start_library("data");
    }

    // A library of its own in a data folder of its own, the photos scanned into it.
    void start_library(const std::string& folder) {
        data = dir / folder;
        library = data / "library.db";
        fs::create_directories(data);
        t = std::make_unique<TestingContext>(data);
        ASSERT_EQ(answer(scan()), Json({{"images_found", kPhotos}, {"cloud_skipped", 0}}));
    }

    // The answer, or its error text marked as one, so that a failure shows why.
    static Json answer(const CommandResult& result) { return result ? *result : Json("error: " + result.error()); }

    CommandResult scan() { return cmd_scan_folders({{"folders", {(dir / "photos").string()}}}, t->ctx); }
    CommandResult hash() { return cmd_compute_hashes({{"similarityNeeded", false}}, t->ctx); }
    CommandResult list_duplicates() { return cmd_get_exact_duplicates(Json::object(), t->ctx); }
    CommandResult count() { return cmd_get_photo_count(Json::object(), t->ctx); }
    CommandResult has_results() { return cmd_has_scan_results(Json::object(), t->ctx); }
    CommandResult clear() { return cmd_clear_database(Json::object(), t->ctx); }

    // Overwrites a leaf page of `photos` with random bytes, as a bad sector or a stray write would;
    // the file header and the schema stay sound, so the library still opens.
    void damage_a_photos_leaf() {
        int64_t page = 0;
        {
            auto db = Connection::open(library.string(), SQLITE_OPEN_READONLY, 0);
            ASSERT_TRUE(db) << db.error();
            ASSERT_EQ(db->query_i64("PRAGMA page_size").value_or(0), static_cast<int64_t>(kPageSize));
            page = db->query_i64("SELECT pageno FROM dbstat WHERE name = 'photos' AND pagetype = 'leaf' "
                                 "ORDER BY pageno LIMIT 1 OFFSET 1")
                       .value_or(0);
            ASSERT_GT(page, 1);
        }
        std::mt19937 random(page);
        noise.resize(kPageSize);
        for (char& byte : noise) byte = static_cast<char>(random());
        offset = static_cast<size_t>(page - 1) * kPageSize;
        std::fstream file(library, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
        ASSERT_TRUE(file.good());
    }

    std::vector<fs::path> set_aside() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(data))
            if (entry.path().filename().string().starts_with("library.db.damaged-")) out.push_back(entry.path());
        return out;
    }

    // The library was set aside once, with the damaged page still in it, and the page was told
    // where it went and what it held.
    void expect_set_aside_once() {
        const auto aside = set_aside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(testing::read_file(aside[0]).substr(offset, kPageSize), noise);
        const auto told = t->emitter.named(kLibrarySetAsideEvent);
        ASSERT_EQ(told.size(), 1u);
        const auto message = told[0].payload.at("message").get<std::string>();
        for (const std::string& part : {std::string(kMalformed), aside[0].string(), std::string("scan your photos again"),
                                       std::string("excluded folders"), std::string("history")})
            EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
    }

    testing::TempDir dir;
    fs::path data;
    fs::path library;
    std::unique_ptr<TestingContext> t;
    std::string noise;
    size_t offset = 0;
};

TEST_F(DamagedLibraryCommands, TheCommandThatMeetsTheDamageSetsTheLibraryAsideAndTheNextOneStartsFresh) {
    const Json scanned = {{"images_found", kPhotos}, {"cloud_skipped", 0}};
    const Json malformed = "error: " + std::string(kMalformed);
    struct Case {
        const char* name;
        std::function<CommandResult(DamagedLibraryCommands&)> meets_damage;
        Json answer;           // what the command that met the damage answers
        int photos_afterwards;  // in the library the next command finds
    };
    const std::vector<Case> cases = {
        // The commands a scan starts with take their steps again on the fresh library.
        {"scan", [](auto& f) { return f.scan(); }, scanned, kPhotos},
        {"results check", [](auto& f) { return f.has_results(); }, Json(false), 0},
        {"clearing", [](auto& f) { return f.clear(); }, Json(nullptr), 0},
        // The others answer the damage; the notice tells what became of the library.
        {"listing", [](auto& f) { return f.list_duplicates(); }, malformed, 0},
        {"hashing", [](auto& f) { return f.hash(); }, malformed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_library(c.name);
        damage_a_photos_leaf();

        EXPECT_EQ(answer(c.meets_damage(*this)), c.answer);
        expect_set_aside_once();

        EXPECT_EQ(answer(count()), Json(c.photos_afterwards));
        EXPECT_EQ(answer(scan()), scanned);
        EXPECT_EQ(answer(hash()), Json("Hashed " + std::to_string(kPhotos) + " photos."));
        EXPECT_TRUE(list_duplicates()) << answer(list_duplicates());
        expect_set_aside_once();  // the fresh library is an ordinary one
    }
}

// Another task still has the library open when a command meets the damage: renaming the file under
// it would leave it writing to the set-aside file and its journal beside the fresh one. The set-aside
// waits for it, its statements are interrupted meanwhile, and a command started meanwhile waits and
// then works on the fresh library.
TEST_F(DamagedLibraryCommands, TheLibraryIsSetAsideOnlyWhenTheLastTaskUsingItEnds) {
    damage_a_photos_leaf();
    auto running = open_library(t->ctx);
    ASSERT_TRUE(running) << running.error();
    ASSERT_TRUE(running->query_i64("SELECT COUNT(*) FROM settings"));

    const auto met = list_duplicates();
    ASSERT_FALSE(met);
    EXPECT_EQ(met.error(), kMalformed);
    EXPECT_TRUE(set_aside().empty());
    EXPECT_TRUE(fs::exists(library));
    const auto work = running->query_i64(kLongWork);
    ASSERT_FALSE(work);
    EXPECT_EQ(work.error(), "interrupted");

    CommandResult started_meanwhile;
    std::thread next([&] { started_meanwhile = count(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(set_aside().empty());
    running = std::unexpected("task ended");
    next.join();
    EXPECT_EQ(answer(started_meanwhile), Json(0));
    expect_set_aside_once();
}

// A scan's first command that meets the damage while another task has the library open waits for
// that task to end, and answers from the fresh library instead of failing the scan's start.
TEST_F(DamagedLibraryCommands, AScansFirstCommandWaitsForTheSetAsideAndAnswersFromTheFreshLibrary) {
    damage_a_photos_leaf();
    auto running = open_library(t->ctx);
    ASSERT_TRUE(running) << running.error();

    CommandResult checked;
    std::thread start([&] { checked = has_results(); });
    // The running task's statements are interrupted once the check has met the damage.
    const auto work = [&] { return running->query_i64(kLongWork); };
    for (int tries = 0; tries < 300 && work(); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(work(), DbResult<int64_t>(std::unexpected("interrupted")));
    EXPECT_TRUE(set_aside().empty());
    running = std::unexpected("task ended");
    start.join();
    EXPECT_EQ(answer(checked), Json(false));
    expect_set_aside_once();
    EXPECT_EQ(answer(count()), Json(0));
}

}  // namespace
}  // namespace dupliscope
