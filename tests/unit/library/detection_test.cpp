/*
 * Checks which photo libraries are detected, and with what name and path, by pointing the Windows
 * folder variables at a temporary folder and creating files there. Each test builds a UserFolders
 * first and then an Environment from its paths, so the variables are restored before the temporary
 * folder goes away. Files are then touched and detection is run, either directly or through
 * detect(), which turns the results into JSON. The variables belong to the whole process, so these
 * tests must not run alongside other threads that read or change them.
 */
#include "library/detection.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "engine/core/records_json.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

using testing::TempDir;

// The position in this list is the index that set() takes and that saved_ is filled by, so the
// order must match the constructor's arguments.
constexpr const char* kVariables[] = {"APPDATA", "LOCALAPPDATA", "USERPROFILE"};

// Points the three variables at the given values (nothing: unset) and restores them afterwards.
class Environment {
  public:
    Environment(std::optional<std::string> appdata, std::optional<std::string> local,
                std::optional<std::string> profile) {
        for (const char* name : kVariables) {
            // The value is copied at once, since the setenv calls that follow may invalidate the
            // pointer. Null is kept as nullopt, so an unset variable is later unset again and not
            // left empty.
            const char* old = std::getenv(name);
            saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
        }
        set(0, appdata);
        set(1, local);
        set(2, profile);
    }
    // Also runs when a failed ASSERT leaves the test early, so a failure does not leak its
    // variables into the next test.
    ~Environment() {
        for (size_t i = 0; i < saved_.size(); ++i) set(i, saved_[i]);
    }

  private:
    static void set(size_t i, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(kVariables[i], value->c_str(), 1);
        } else {
            ::unsetenv(kVariables[i]);
        }
    }
    std::vector<std::optional<std::string>> saved_;
};

// A user's three folders under one temporary folder.
struct UserFolders {
    // Must stay the first member: the strings below are initialised in declaration order, from
    // this folder and then from one another.
    TempDir dir;
    std::string appdata = (dir / "Roaming").string();
    std::string local = (dir / "Local").string();
    std::string profile = (dir / "Me").string();
    std::string lr_profile = profile + "/Pictures/Lightroom";
    std::string lr_roaming = appdata + "/Adobe/Lightroom";
    std::string lr_local = local + "/Adobe/Lightroom";
    std::string cc = local + "/Adobe/Lightroom CC";
    std::string photos = local + "/Packages/Microsoft.Windows.Photos_8wekyb3d8bbwe/LocalState";

    // Creates the missing parent folders too, so touching a file also makes the library folder
    // around it exist.
    void touch(const std::string& path) const {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "x";
    }
    // Looks at the disk and the variables anew on each call, so a test can add files and ask
    // again. It throws if a path is not UTF-8.
    std::vector<Json> detect() const {
        std::vector<Json> out;
        for (const auto& library : detect_libraries()) out.push_back(to_json(library));
        return out;
    }
};

// The photo count is null and the platform "windows" whether or not the library was found.
Json entry(const char* type, const std::string& name, const std::string& path, bool detected) {
    return Json{{"library_type", type},   {"name", name},         {"path", path},
                {"photo_count", nullptr}, {"detected", detected}, {"platform", "windows"}};
}

// Without a catalog the Classic entry has an empty path, as there is no single place to name; the
// other two report the folder where they would be.
TEST(Detection, NothingInstalledGivesThreeUndetectedEntriesWithTheirComputedPaths) {
    UserFolders user;
    Environment env(user.appdata, user.local, user.profile);
    const auto found = user.detect();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].dump(), entry("lightroom_classic", "Adobe Lightroom Classic", "", false).dump());
    EXPECT_EQ(found[1].dump(), entry("lightroom_cc", "Adobe Lightroom CC", user.cc, false).dump());
    EXPECT_EQ(found[2].dump(), entry("windows_photos", "Windows Photos", user.photos, false).dump());
}

// LOCALAPPDATA is needed for all three entries, so losing it leaves none. Losing USERPROFILE or
// APPDATA drops only the Classic entry, even though the remaining folders could still be searched.
TEST(Detection, MissingOrInvalidVariablesDropEntries) {
    UserFolders user;
    // The byte 0xFF never occurs in UTF-8; a variable holding it has the same effect as an unset
    // one.
    const std::string bad = "/tmp/\xFF";
    struct Case {
        std::optional<std::string> appdata, local, profile;
        std::vector<std::string> types;
    };
    const std::vector<Case> cases = {
        {user.appdata, user.local, std::nullopt, {"lightroom_cc", "windows_photos"}},
        {std::nullopt, user.local, user.profile, {"lightroom_cc", "windows_photos"}},
        {user.appdata, user.local, bad, {"lightroom_cc", "windows_photos"}},
        {user.appdata, std::nullopt, user.profile, {}},
        {user.appdata, bad, user.profile, {}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        Environment env(cases[i].appdata, cases[i].local, cases[i].profile);
        std::vector<std::string> types;
        for (const auto& library : detect_libraries()) types.emplace_back(wire_name(library.library_type));
        EXPECT_EQ(types, cases[i].types);
    }
}

// The folders are searched in the order profile, roaming, local, and the entry's name is the file
// name without its extension.
TEST(Detection, LightroomCatalogIsTheFirstExactLrcatEntryOfTheFirstFolderHoldingOne) {
    UserFolders user;
    Environment env(user.appdata, user.local, user.profile);
    // Near misses in the first folder, a catalog one level too deep, then real ones further on.
    user.touch(user.lr_profile + "/Catalog.LRCAT");
    user.touch(user.lr_profile + "/Catalog.lrcat-wal");
    user.touch(user.lr_profile + "/Old.lrcat.zip");
    // A name that is nothing but the extension is a hidden file without one in std::filesystem's
    // terms, and does not count.
    user.touch(user.lr_profile + "/.lrcat");
    user.touch(user.lr_profile + "/Deeper/Deep.lrcat");
    user.touch(user.lr_roaming + "/Roaming Catalog.lrcat");
    user.touch(user.lr_local + "/Local.lrcat");
    // The profile folder exists but holds only near misses, so the search moves on to the roaming
    // folder and stops there, before Local.lrcat.
    EXPECT_EQ(user.detect()[0].dump(),
              entry("lightroom_classic", "Roaming Catalog", user.lr_roaming + "/Roaming Catalog.lrcat", true)
                  .dump());

    // A folder with the extension counts, and the first folder wins over the later ones.
    std::filesystem::create_directories(user.lr_profile + "/Archive.lrcat");
    EXPECT_EQ(user.detect()[0].dump(),
              entry("lightroom_classic", "Archive", user.lr_profile + "/Archive.lrcat", true).dump());
}

// The name is for display, so the bad byte becomes U+FFFD (EF BF BD), while the path keeps its raw
// bytes so that it still names the file. Calls detect_libraries() directly because detect() would
// throw on that path.
TEST(Detection, CatalogNameThatIsNotUtf8IsShownReplacedButItsPathCannotBeWritten) {
    UserFolders user;
    Environment env(user.appdata, user.local, user.profile);
    user.touch(user.lr_local + "/Cat\xFF.lrcat");
    const auto found = detect_libraries();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(found[0].detected);
    EXPECT_EQ(found[0].name, "Cat\xEF\xBF\xBD");
    EXPECT_EQ(found[0].path, user.lr_local + "/Cat\xFF.lrcat");
    EXPECT_THROW(to_json(found[0]), JsonWriteError);
}

// For the cloud application it is enough that the path exists, as a folder or a file. Windows
// Photos needs one of two exact database names: the last case creates the LocalState folder with
// other databases in it and stays undetected.
TEST(Detection, CloudAndWindowsPhotosAreDetectedByThePathsThatExist) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // relative to LOCALAPPDATA
        bool cc;
        bool photos;
    };
    const std::string state = "Packages/Microsoft.Windows.Photos_8wekyb3d8bbwe/LocalState/";
    const std::vector<Case> cases = {
        {"cc folder", {"Adobe/Lightroom CC/x"}, true, false},
        {"cc is a file", {"Adobe/Lightroom CC"}, true, false},
        {"shared database", {state + "shared.sqlite"}, false, true},
        {"media database", {state + "MediaDb.v1.sqlite"}, false, true},
        {"other media databases only", {state + "MediaDb.sqlite", state + "MediaDb.v2.sqlite"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so files of an earlier one cannot cause a detection.
        UserFolders user;
        // Leaving USERPROFILE unset drops the Classic entry, which puts the cloud entry at index 0
        // and Windows Photos at index 1.
        Environment env(user.appdata, user.local, std::nullopt);
        for (const auto& file : c.files) user.touch(user.local + "/" + file);
        const auto found = detect_libraries();
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].detected, c.cc);
        EXPECT_EQ(found[0].path, user.cc);
        EXPECT_EQ(found[1].detected, c.photos);
        EXPECT_EQ(found[1].path, user.photos);
    }
}

}  // namespace
}  // namespace dupliscope
