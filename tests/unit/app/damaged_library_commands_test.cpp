// A library whose header is sound but one of whose data pages is damaged: the command that meets
// the damage answers its error and sets the library aside, and the next command works on a fresh
// library, whatever command met it and whichever other tasks had the library open.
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
    struct Case {
        const char* name;
        std::function<CommandResult(DamagedLibraryCommands&)> meets_damage;
    };
    const std::vector<Case> cases = {
        {"scan", [](auto& f) { return f.scan(); }},
        {"listing", [](auto& f) { return f.list_duplicates(); }},
        {"hashing", [](auto& f) { return f.hash(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_library(c.name);
        damage_a_photos_leaf();

        const auto met = c.meets_damage(*this);
        ASSERT_FALSE(met);
        EXPECT_EQ(met.error(), kMalformed);
        expect_set_aside_once();

        EXPECT_EQ(answer(count()), Json(0));
        EXPECT_EQ(answer(scan()), Json({{"images_found", kPhotos}, {"cloud_skipped", 0}}));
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
    const auto work = running->query_i64(
        "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 10000) SELECT COUNT(*) FROM r");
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

}  // namespace
}  // namespace dupliscope
