/*
 * Runs the folder scan and the exclusion list commands over small trees in a temporary folder and
 * checks the answers, the progress events and the stored rows. While a scan walks the tree it asks
 * the installed probe whether a path is local; the probe follows the global hook, which lets a
 * test cancel or write rows in the middle of a scan. A test therefore fills hook before it calls
 * scan. The hook, the probe, the cancel flag and the thumbnail cache belong to the process and not
 * to the context, so SetUp and TearDown reset the first three around every test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/command_args.hpp"
#include "app/commands_scan.hpp"
#include "app/testing_context.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/database/group_queries.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/database/settings.hpp"
#include "engine/thumbnails/thumbnail_cache.hpp"
#include "platform/cloud_files.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

namespace fs = std::filesystem;

// The smallest row the tests need; no file has to exist at the path.
ImageMetadata stored_photo(const std::string& path) {
    ImageMetadata m;
    m.path = path;
    m.name = fs::path(path).filename().string();
    m.size = 1;
    return m;
}

// The probe stands in for what happens while a folder is walked; it is a plain function, so its
// state lives here.
struct WalkHook {
    std::string library;      // library.db, for a second writer
    std::string cancel_at;    // raise scan_cancelled when a path contains this
    std::string insert_when;  // when a path contains this, store the rows below
    std::vector<std::string> rows;
    std::string cloud_marker;  // paths containing this are online-only
} hook;

// Every marker is tested for being empty first, because find with an empty text matches any path
// at position 0.
bool probe(const std::string& path) {
    if (!hook.cancel_at.empty() && path.find(hook.cancel_at) != std::string::npos) set_scan_cancelled(true);
    if (!hook.insert_when.empty() && path.find(hook.insert_when) != std::string::npos) {
        // Opens a connection of its own, so the rows arrive from outside the running scan.
        auto db = open_library_db(hook.library);
        std::vector<ImageMetadata> photos;
        for (const auto& row : hook.rows) photos.push_back(stored_photo(row));
        EXPECT_TRUE(db && upsert_photos(*db, photos));
        // Many paths of a folder can match; clearing the marker stores the rows at the first match
        // and not again.
        hook.insert_when.clear();
    }
    // False reports the path as online-only; without a marker everything counts as local.
    return hook.cloud_marker.empty() || path.find(hook.cloud_marker) == std::string::npos;
}

class ScanCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The library file is created inside this folder, which has to exist before the first
        // command opens it.
        fs::create_directories(data);
        hook = WalkHook{};
        hook.library = (data / "library.db").string();
        set_local_availability_probe(probe);
        set_scan_cancelled(false);
    }
    void TearDown() override {
        set_local_availability_probe(nullptr);
        set_scan_cancelled(false);
    }

    std::string tree(const std::string& rel) const { return (dir / "tree" / rel).string(); }
    // The files hold one byte and are no real JPEGs, which is enough because the scan goes by the
    // name and does not decode. A count of 0 makes an empty folder.
    void photos(const std::string& folder, int count) const {
        fs::create_directories(tree(folder));
        for (int i = 0; i < count; ++i) dir.write("tree/" + folder + "/p" + std::to_string(i) + ".jpg", "x");
    }
    LibraryDb open() {
        auto db = open_library(t.ctx);
        EXPECT_TRUE(db.has_value()) << db.error();
        return std::move(*db);
    }
    // Absolute paths all lie under "/", so this lists the whole library. The sorting is needed by
    // the tests that use binary_search on the result.
    std::vector<std::string> stored_paths() {
        auto db = open();
        auto paths = get_paths_under_folder(db, "/");
        EXPECT_TRUE(paths.has_value());
        std::vector<std::string> out = paths.value_or(std::vector<std::string>{});
        std::sort(out.begin(), out.end());
        return out;
    }
    CommandResult scan(const std::vector<std::string>& folders) {
        // Starts as an array so that a call without folders sends [] and not null, which would be
        // refused as a malformed argument.
        Json list = Json::array();
        for (const auto& f : folders) list.push_back(f);
        return cmd_scan_folders(Json{{"folders", list}}, t.ctx);
    }
    Json answer(CommandResult result) {
        EXPECT_TRUE(result.has_value()) << result.error();
        // The text "failed" stands in for a missing answer, so the caller's comparison fails as
        // well and no absent value is read.
        return result.value_or(Json("failed"));
    }

    testing::TempDir dir;
    // The order of these members matters: data is built from dir, and the context from data.
    fs::path data = dir / "data";
    TestingContext t{data};
};

TEST_F(ScanCommands, ExclusionListsFallBackToTheBuiltInOnes) {
    const Json defaults = answer(cmd_get_default_exclusions(Json{{"ignored", 1}}, t.ctx));
    ASSERT_TRUE(defaults.is_array());
    EXPECT_EQ(defaults[0], "/proc");
    EXPECT_EQ(answer(cmd_get_excluded_paths(Json::object(), t.ctx)), defaults);

    // Saving an empty list does not mean "exclude nothing"; the next read gives the built-in list
    // again.
    EXPECT_EQ(answer(cmd_set_excluded_paths(Json{{"paths", Json::array()}}, t.ctx)), nullptr);
    EXPECT_EQ(answer(cmd_get_excluded_paths(Json::object(), t.ctx)), defaults);

    const Json own = {"/x/Temp", " spaced ", "/x/Temp"};  // stored as sent, duplicates kept
    EXPECT_EQ(answer(cmd_set_excluded_paths(Json{{"paths", own}}, t.ctx)), nullptr);
    EXPECT_EQ(answer(cmd_get_excluded_paths(Json::object(), t.ctx)), own);

    {
        auto db = open();
        // Valid JSON of the wrong shape. Reading the list for the page reports an error here,
        // while a scan that meets unreadable text goes on with the built-in list.
        ASSERT_TRUE(set_setting(db, kExcludedPathsKey, "{\"not\": \"a list\"}"));
    }
    EXPECT_FALSE(cmd_get_excluded_paths(Json::object(), t.ctx).has_value());
}

TEST_F(ScanCommands, MalformedArgumentsTouchNothing) {
    // The commands are called directly, so the exception reaches the test. The missing library.db
    // shows that arguments are checked before the library is opened.
    EXPECT_THROW(cmd_set_excluded_paths(Json{{"paths", "/x"}}, t.ctx), InvalidArgument);
    EXPECT_THROW(cmd_scan_folders(Json::object(), t.ctx), InvalidArgument);
    EXPECT_THROW(cmd_scan_folders(Json{{"folders", Json{1, 2}}}, t.ctx), InvalidArgument);
    EXPECT_FALSE(fs::exists(data / "library.db"));
}

TEST_F(ScanCommands, ReportsTwoEventsPerFolderAndStoresEveryPhoto) {
    photos("a", 10);
    photos("bb", 0);
    photos("ccc", 5);
    photos("ccc/sub", 0);
    dir.write("tree/ccc/online-only.jpg", "x");
    hook.cloud_marker = "online-only";
    // Nested and repeated folders go; the rest are scanned shortest first.
    const auto result = answer(scan({tree("ccc"), tree("ccc/sub"), tree("bb"), tree("a"), tree("a") + "/"}));
    EXPECT_EQ(result.dump(), R"({"images_found":15,"cloud_skipped":1})");

    const auto events = t.emitter.events();
    ASSERT_EQ(events.size(), 6u);
    const std::string order[] = {tree("a"), tree("bb"), tree("ccc")};
    // The running total at the two events of each folder: a goes from 0 to 10, the empty bb stays
    // at 10, and ccc goes from 10 to 15. The online-only file is counted as skipped and not as
    // found. Event i belongs to folder i / 2, so events 4 and 5 report ccc with folder_index 3.
    const uint64_t found[] = {0, 10, 10, 10, 10, 15};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "scan-progress");
        EXPECT_EQ(events[i].payload, (Json{{"current_folder", order[i / 2]},
                                           {"folder_index", i / 2 + 1},
                                           {"total_folders", 3},
                                           {"images_found", found[i]}}));
    }
    EXPECT_EQ(stored_paths().size(), 15u);
    auto db = open();
    auto record = get_photo_record(db, tree("a") + "/p3.jpg");
    ASSERT_TRUE(record && record->has_value());
    EXPECT_EQ((*record)->metadata.size, 1u);
    EXPECT_EQ((*record)->metadata.name, "p3.jpg");
}

TEST_F(ScanCommands, AFreshScanStartsFromEmptyScanData) {
    photos("a", 2);
    {
        auto db = open();
        // Fills the kinds of data that a scan resets, plus the exclusion list, which it must keep.
        // The block closes this connection before the scan begins.
        ASSERT_TRUE(upsert_photos(db, {stored_photo("/old/x.jpg"), stored_photo("/old/y.jpg")}));
        ASSERT_TRUE(save_similarity_groups(db, {{"/old/x.jpg", "/old/y.jpg"}}, 5));
        ASSERT_TRUE(set_similarity_threshold(db, 5));
        ASSERT_TRUE(save_excluded_paths(db, {"nothing-matches-this"}));
    }
    thumbnail_cache().insert("/old/x.jpg", {1, 2, 3});

    // Even a scan without folders empties the old data, and it sends no events.
    EXPECT_EQ(answer(scan({})).dump(), R"({"images_found":0,"cloud_skipped":0})");
    EXPECT_TRUE(t.emitter.events().empty());
    EXPECT_TRUE(stored_paths().empty());
    EXPECT_EQ(thumbnail_cache().size(), 0u);
    auto db = open();
    // The fallback 7 differs from the expected empty value, so a failed read cannot pass for a
    // cleared threshold. The true in the next check does the same.
    EXPECT_EQ(get_similarity_threshold(db).value_or(7), std::nullopt);
    EXPECT_EQ(has_similarity_groups(db).value_or(true), false);
    EXPECT_EQ(load_excluded_paths(db).value_or(std::vector<std::string>{}),
              std::vector<std::string>{"nothing-matches-this"});  // the user's list survives

    // A folder that does not exist still gets both events and is no error.
    EXPECT_EQ(answer(scan({tree("missing")})).dump(), R"({"images_found":0,"cloud_skipped":0})");
    EXPECT_EQ(t.emitter.events().size(), 2u);
}

TEST_F(ScanCommands, RowsUnderTheFolderThatTheWalkDidNotFindAreRemoved) {
    photos("photos/2023", 2);
    // The two names differ just in the place where "_" in an SQL LIKE pattern matches any
    // character, "/" included. The final count of 2 + 3 + 1 = 6 shows that cleaning up under one
    // folder did not take the other's rows.
    photos("photos_2023", 3);
    // Another writer stores rows while the first folder is walked: one under that folder for a file
    // that is not there, one elsewhere.
    hook.insert_when = "/photos/2023/";
    hook.rows = {tree("photos/2023") + "/deleted.jpg", tree("elsewhere") + "/kept.jpg"};
    const auto result = answer(scan({tree("photos/2023"), tree("photos_2023")}));
    EXPECT_EQ(result["images_found"], 5);
    const auto stored = stored_paths();
    EXPECT_EQ(stored.size(), 6u);  // both folders' photos, the row elsewhere, not the stale one
    EXPECT_FALSE(std::binary_search(stored.begin(), stored.end(), tree("photos/2023") + "/deleted.jpg"));
    EXPECT_TRUE(std::binary_search(stored.begin(), stored.end(), tree("elsewhere") + "/kept.jpg"));
}

TEST_F(ScanCommands, ACancelKeepsTheFoldersAlreadyStored) {
    photos("a", 3);
    photos("bb", 4);
    photos("ccc", 5);
    {
        auto db = open();
        // Stored so that the last check can show that a cancelled scan has already dropped the old
        // threshold.
        ASSERT_TRUE(set_similarity_threshold(db, 4));
    }
    set_scan_cancelled(true);  // left over from an earlier cancel: cleared when the scan starts
    // The flag goes up at the first path inside bb. Folder a is complete by then, nothing of bb is
    // stored, and ccc is not started, which gives 3 rows and 3 events.
    hook.cancel_at = "/bb/";
    const auto result = scan({tree("a"), tree("bb"), tree("ccc")});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "CANCELLED");
    EXPECT_TRUE(is_scan_cancelled());          // stays set until something clears it
    EXPECT_EQ(t.emitter.events().size(), 3u);  // both of the first folder, the first of the second
    const auto stored = stored_paths();
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& p : stored) EXPECT_TRUE(p.starts_with(tree("a") + "/")) << p;
    auto db = open();
    EXPECT_EQ(get_similarity_threshold(db).value_or(7), std::nullopt);
}

TEST_F(ScanCommands, AFolderExcludedThroughALinkStaysExcludedWhenTheScanStartsAtTheLink) {
    // The walk meets only resolved paths (the root is resolved first), so the stored folder must
    // be resolved too, or its photos would be listed and offered as spares.
    dir.write("tree/real/kept.jpg", "x");
    dir.write("tree/real/private/secret.jpg", "x");
    fs::create_directory_symlink(tree("real"), tree("link"));
    {
        auto db = open();
        // The exclusion is written through the link, while the stored photo path below is under
        // the real folder. Comparing the two as plain text would miss the match and find two
        // images.
        ASSERT_TRUE(save_excluded_paths(db, {tree("link") + "/private"}));
    }
    EXPECT_EQ(answer(scan({tree("link")})).dump(), R"({"images_found":1,"cloud_skipped":0})");
    EXPECT_EQ(stored_paths(), std::vector<std::string>{(fs::canonical(tree("real")) / "kept.jpg").string()});
}

TEST_F(ScanCommands, TheScanUsesTheStoredListOrTheBuiltInOne) {
    photos("a", 1);
    dir.write("tree/a/.git/hidden.jpg", "x");
    dir.write("tree/a/skipme/other.jpg", "x");
    struct Case {
        std::optional<std::string> stored;  // raw setting text
        std::vector<std::string> expected;  // names found under tree/a
    };
    // The order matters, since the cases share one library and a stored setting stays: the case
    // without a setting has to run before any is written. A list of the user's own replaces the
    // built-in one, so with "skipme" the photo under .git appears and other.jpg goes.
    const Case cases[] = {
        {std::nullopt, {"other.jpg", "p0.jpg"}},
        {"[]", {"other.jpg", "p0.jpg"}},
        {"[\"skipme\"]", {"hidden.jpg", "p0.jpg"}},
        {"not json", {"other.jpg", "p0.jpg"}},  // unreadable: the built-in list, no error
    };
    for (const auto& c : cases) {
        if (c.stored) {
            auto db = open();
            ASSERT_TRUE(set_setting(db, kExcludedPathsKey, *c.stored));
        }
        // Each scan starts from empty scan data, so the names read afterwards come from this case
        // alone.
        ASSERT_TRUE(scan({tree("a")}).has_value());
        std::vector<std::string> names;
        for (const auto& p : stored_paths()) names.push_back(fs::path(p).filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected) << c.stored.value_or("(none)");
    }
}

}  // namespace
}  // namespace dupliscope
