/*
 * Scans temporary folder trees and a hand-made catalog through the scan commands and checks that
 * each physical file ends up under one stored path, whatever links, spellings or catalog entries
 * lead to it. A test writes photos below the fixture's folder, runs a command on the fixture's
 * context, then reads the stored paths back over a connection of its own. Expected paths are built
 * from the canonical form of the temporary folder, because they are compared as text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/commands_catalog.hpp"
#include "app/commands_scan.hpp"
#include "app/testing_context.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/database/sqlite.hpp"
#include "support/test_support.hpp"

// A photo reached under two paths must be stored once, or it would be offered as a duplicate of
// itself and removing the "spare" would remove the only copy.
namespace dupliscope {
namespace {

namespace fs = std::filesystem;

class OneFileOnce : public ::testing::Test {
  protected:
    // The cancel flag is set through a free function, not the context, so it outlives a test;
    // clearing it keeps a cancel left behind earlier from ending these scans. The library lives in
    // "data", beside the photo folders that get scanned.
    void SetUp() override {
        std::filesystem::create_directories(dir / "data");
        set_scan_cancelled(false);
    }

    // Asking for paths under "/" covers every absolute path. Sorting makes the comparison
    // independent of the order in which the query returns rows, and a failed query yields an empty
    // list, which no expectation here accepts.
    std::vector<std::string> stored_paths() {
        auto db = open_library(t.ctx);
        EXPECT_TRUE(db.has_value());
        auto paths = get_paths_under_folder(*db, "/");
        std::vector<std::string> out = paths.value_or(std::vector<std::string>{});
        std::sort(out.begin(), out.end());
        return out;
    }
    Json scan_folders(const std::vector<std::string>& folders) {
        Json list = Json::array();
        for (const auto& f : folders) list.push_back(f);
        auto answer = cmd_scan_folders(Json{{"folders", list}}, t.ctx);
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer.value_or(Json());
    }

    // A Lightroom Classic catalog listing each full path as its own root folder and file name.
    std::string catalog(const std::vector<std::string>& paths) {
        const auto path = (dir / "Catalog.lrcat").string();
        // A catalog left at this path would already hold the tables, and CREATE TABLE would then
        // fail.
        fs::remove(path);
        auto db = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 5000);
        EXPECT_TRUE(db.has_value());
        std::string sql =
            "CREATE TABLE AgLibraryRootFolder (id_local INTEGER PRIMARY KEY, absolutePath);"
            "CREATE TABLE AgLibraryFolder (id_local INTEGER PRIMARY KEY, rootFolder INTEGER, pathFromRoot);"
            "CREATE TABLE AgLibraryFile (id_local INTEGER PRIMARY KEY, folder INTEGER, baseName, extension);";
        // Each path gets one row in all three tables under the same id, so the joins pair them one
        // to one. For "/t/p//a.jpg" the rows hold root folder "/t/p//", base name "a" and
        // extension "jpg".
        for (size_t i = 0; i < paths.size(); ++i) {
            const fs::path p(paths[i]);
            const auto id = std::to_string(i + 1);
            // Holds the whole file name, extension included; it is split at its last dot below, so
            // each path given here needs a dot in its name.
            const auto stem = p.filename().string();
            const auto dot = stem.rfind('.');
            // The folder text is kept exactly as spelled (trailing "/" included) by the path join.
            const auto folder = paths[i].substr(0, paths[i].size() - stem.size());
            sql += "INSERT INTO AgLibraryRootFolder VALUES (" + id + ", '" + folder + "');";
            sql += "INSERT INTO AgLibraryFolder VALUES (" + id + ", " + id + ", '');";
            sql += "INSERT INTO AgLibraryFile VALUES (" + id + ", " + id + ", '" + stem.substr(0, dot) +
                   "', '" + stem.substr(dot + 1) + "');";
        }
        EXPECT_TRUE(db->exec(sql).has_value());
        return path;
    }

    // Declared before the context, which takes its folder from it, and therefore destroyed after
    // it.
    testing::TempDir dir;
    TestingContext t{dir / "data"};
};

TEST_F(OneFileOnce, AFolderALinkToItAndOtherSpellingsOfItAreScannedOnce) {
    const auto real = fs::canonical(dir.path());
    // Both photos have the same content on purpose: two stored rows show that files are told apart
    // by identity, not by their bytes.
    dir.write("photos/a.jpg", "same");
    dir.write("photos/2023/b.jpg", "same");
    fs::create_directory_symlink(real / "photos", real / "Pictures");
    const std::string photos = (real / "photos").string();

    // Four of the entries lead to "photos" itself and the last to its subfolder "2023", which is
    // already covered by scanning "photos".
    const auto answer = scan_folders({(real / "Pictures").string(), photos, "/" + photos + "//",
                                      photos + "/2023/..", (real / "Pictures" / "2023").string()});
    EXPECT_EQ(answer["images_found"], 2);
    EXPECT_EQ(stored_paths(), (std::vector<std::string>{photos + "/2023/b.jpg", photos + "/a.jpg"}));
    const auto events = t.emitter.events();
    ASSERT_EQ(events.size(), 2u);  // one folder
    // The link was listed first, yet the real folder is the one reported.
    EXPECT_EQ(events[0].payload["current_folder"], photos);
}

TEST_F(OneFileOnce, AHardLinkInAnotherFolderIsStoredUnderTheFirstPathOnly) {
    const auto real = fs::canonical(dir.path());
    dir.write("a/one.jpg", "1");
    dir.write("bb/own.jpg", "2");
    // Resolving links cannot join these two names, since both are equally real paths; only the
    // identity of the file behind them shows that they are one.
    fs::create_hard_link(real / "a" / "one.jpg", real / "bb" / "one-again.jpg");
    const auto answer = scan_folders({(real / "bb").string(), (real / "a").string()});
    // The folders are scanned shortest first, so "a" reaches the shared file first.
    EXPECT_EQ(answer["images_found"], 2);
    EXPECT_EQ(stored_paths(), (std::vector<std::string>{(real / "a" / "one.jpg").string(),
                                                        (real / "bb" / "own.jpg").string()}));
}

TEST_F(OneFileOnce, ACatalogNamingOneFileManyWaysStoresItOnceAndSkipsSpecialFiles) {
    const auto real = fs::canonical(dir.path());
    const std::string p = (real / "p").string();
    dir.write("p/a.jpg", "a");
    dir.write("p/b.jpg", "b");
    fs::create_symlink(real / "p" / "a.jpg", real / "p" / "link.jpg");
    fs::create_hard_link(real / "p" / "a.jpg", real / "p" / "hard.jpg");
    // Opening a pipe for reading normally blocks until a writer appears, so a scan that opened
    // this one would hang.
    ASSERT_EQ(::mkfifo((real / "p" / "pipe.jpg").c_str(), 0600), 0);
    // Reading /dev/zero never reaches an end, so these links have to be recognised as something
    // other than photos before their content is read.
    fs::create_symlink("/dev/zero", real / "p" / "zero1.jpg");
    fs::create_symlink("/dev/zero", real / "p" / "zero2.jpg");

    const auto path =
        catalog({p + "/a.jpg", p + "/pipe.jpg", p + "//a.jpg", p + "/b.jpg", p + "/link.jpg",
                 p + "/zero1.jpg", p + "/./a.jpg", p + "/hard.jpg", p + "/zero2.jpg", p + "/a.jpg"});
    auto answer = cmd_scan_catalog({{"libraryType", "lightroom_classic"}, {"catalogPath", path}}, t.ctx);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Of the ten entries six lead to a.jpg, one to b.jpg and three to special files. Repeats of
    // a.jpg add to neither count, while zero1 and zero2 count as missing separately although they
    // share one target. Comparing the text also fixes the order of the keys.
    EXPECT_EQ(answer->dump(), R"({"images_found":2,"missing_count":3,"cloud_skipped":0})");
    EXPECT_EQ(stored_paths(), (std::vector<std::string>{p + "/a.jpg", p + "/b.jpg"}));
}

}  // namespace
}  // namespace dupliscope
