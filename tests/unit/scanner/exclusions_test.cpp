#include "engine/scanner/exclusions.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "engine/scanner/scan_directory.hpp"
#include "engine/scanner/scan_roots.hpp"
#include "support/test_support.hpp"
#include "support/fresh_process.hpp"

namespace dupliscope {
namespace {

struct EnvGuard {
    std::string name;
    std::optional<std::string> before;
    EnvGuard(std::string n, const char* value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) before = v;
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~EnvGuard() {
        if (before)
            ::setenv(name.c_str(), before->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

const std::string kUid = std::to_string(::getuid());
const std::string kUserVolumeTrash = ".Trash-" + kUid;
const std::string kOtherVolumeTrash = ".Trash-" + std::to_string(::getuid() + 1);
const std::string kUserRun = "/run/user/" + kUid;
const std::vector<std::string> kBuiltIn = {
    "/proc",        "/sys",   "/dev",         "/run/user/" + kUid + "/doc",
    "/boot",        "/usr",   "/opt",         "/var/lib",
    "lost+found",   ".Trash", ".local/share", ".config",
    "node_modules", ".git",   "__pycache__",  ".cache"};

TEST(Exclusions, BuiltInListIsTheLinuxSystemTrashAndCacheFolders) {
    {
        EnvGuard xdg("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(default_exclusions(), kBuiltIn);
    }
    {
        // The default place, or any place the list already covers, adds nothing.
        EnvGuard xdg("XDG_DATA_HOME", "/home/u/.local/share");
        EXPECT_EQ(default_exclusions(), kBuiltIn);
        EnvGuard relative("XDG_DATA_HOME", "data");  // not absolute: ignored, as the rules say
        EXPECT_EQ(default_exclusions(), kBuiltIn);
    }
    {
        EnvGuard xdg("XDG_DATA_HOME", "/data/u/xdg/");
        auto expected = kBuiltIn;
        expected.push_back("/data/u/xdg/Trash");
        EXPECT_EQ(default_exclusions(), expected);
    }
}

TEST(Exclusions, TheTrashAndSystemFoldersAreExcludedByDefault) {
    EnvGuard xdg("XDG_DATA_HOME", "/data/u/xdg");
    const auto patterns = default_exclusions();
    struct Case {
        std::string path;
        bool excluded;
    };
    const Case cases[] = {
        {"/home/u/.local/share/Trash/files/a.jpg", true},
        {"/home/u/.local/share/Trash/expunged/1/a.jpg", true},
        // Every volume trash, whoever's it is and however deep the volume is mounted.
        {"/media/u/disk/" + kUserVolumeTrash + "/files/a.jpg", true},
        {"/media/u/disk/" + kOtherVolumeTrash + "/files/a.jpg", true},
        {"/media/u/disk/.Trash-0/info", true},
        {"/media/u/disk/.Trash/1000/files/a.jpg", true},
        {"/mnt/backup/2019/old disk/.Trash-1001/files/a.jpg", true},
        {"/mnt/backup/" + kOtherVolumeTrash, true},
        // Names that only begin like a trash folder are the user's.
        {"/media/u/disk/.Trash-/a.jpg", false},
        {"/media/u/disk/.Trash-abc/a.jpg", false},
        {"/media/u/disk/.Trash-1001x/a.jpg", false},
        {"/media/u/disk/.Trash-10-01/a.jpg", false},
        {"/media/u/disk/.Trashy/a.jpg", false},
        {"/media/u/disk/old.Trash-1001/a.jpg", false},
        {"/data/u/xdg/Trash/files/a.jpg", true},
        {"/home/u/.config/app/a.png", true},
        {"/usr/share/backgrounds/a.jpg", true},
        {"/var/lib/flatpak/a.png", true},
        {"/proc/self/root/a.jpg", true},
        {"/home/u/Pictures/a.jpg", false},
        {"/home/u/Pictures/Trash/a.jpg", false},  // a folder the user named Trash is theirs
        // A system folder's name inside the user's own folders is no system folder.
        {"/home/u/dev/a.jpg", false},
        {"/home/u/Photos/run/a.jpg", false},
        {"/home/u/Photos/boot", false},
        {"/media/u/disk/usr/a.jpg", false},
        {"/data/u/xdg/Photos/a.jpg", false},
        {"/var/photos/a.jpg", false},
        // Removable drives mount under /run/media, phones and shares under /run/user/UID/gvfs: they
        // scan. Only the document portal, other names of files in the home folder, is left out.
        {"/run/media/u/stick/DCIM/a.jpg", false},
        {kUserRun + "/gvfs/mtp:host=Phone_1234/Internal storage/DCIM/a.jpg", false},
        {kUserRun + "/gvfs/smb-share:server=nas,share=photos/2020/a.jpg", false},
        {kUserRun + "/gvfs/sftp:host=box/home/u/a.jpg", false},
        {kUserRun + "/doc/1a2b/a.jpg", true},
        {kUserRun + "/doc", true},
        {kUserRun + "/docs/a.jpg", false},
        {"/home/u/run/user/" + kUid + "/doc/a.jpg", false},
        // Only whole names match: longer names that begin or end like a pattern are the user's.
        {"/home/u/Photos/usr/a.jpg", false},
        {"/home/u/node_modules_backup/a.jpg", false},
        {"/home/u/src/node_modules/pkg/a.jpg", true},
        {"/home/u/.github photos/a.jpg", false},
        {"/home/u/Photos/.gitkeep-not.jpg", false},
        {"/home/u/my.cache/a.jpg", false},
        {"/home/u/x.local/share/a.jpg", false},
        {"/home/u/.local/shared/a.jpg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_excluded(c.path, patterns), c.excluded) << c.path;
}

TEST(Exclusions, AScanUnderTheBuiltInListNeverEntersATrash) {
    testing::TempDir dir;
    EnvGuard xdg("XDG_DATA_HOME", (dir / "xdg").c_str());
    const auto patterns = default_exclusions();
    if (is_excluded(dir.path().string(), patterns)) GTEST_SKIP() << "the temporary folder itself is excluded";
    const std::vector<std::string> scanned = {
        "home/Pictures/kept.jpg",
        // Folders named like a trash but not one are the user's.
        "volume/.Trash-abc/kept.jpg",
        "volume/.Trashy/kept.jpg",
        "volume/Photos/Trash/kept.jpg",
    };
    for (const auto& path : scanned) dir.write(path, "1");
    dir.write("home/.local/share/Trash/files/kept.jpg", "1");
    dir.write("volume/" + kUserVolumeTrash + "/files/kept.jpg", "1");
    dir.write("volume/.Trash/1000/files/kept.jpg", "1");
    dir.write("xdg/Trash/files/kept.jpg", "1");
    // A removable drive where every account's trash is readable by all, as on FAT: another
    // account's trash, and a trash at depth (an old volume copied into a folder).
    dir.write("volume/" + kOtherVolumeTrash + "/files/kept.jpg", "1");
    dir.write("volume/.Trash-0/files/kept.jpg", "1");
    dir.write("volume/backup/old stick/.Trash-1001/files/kept.jpg", "1");
    dir.write("volume/backup/old stick/.Trash/1001/files/kept.jpg", "1");
    std::atomic<bool> cancel{false};
    const auto scan = scan_directory(dir.path().string(), cancel, patterns);
    std::vector<std::string> found, expected;
    for (const auto& photo : scan.photos) found.push_back(photo.path);
    for (const auto& path : scanned) expected.push_back((dir / path).string());
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

// The real /run of a private mount namespace (a tmpfs over it, in a child process, so nothing of
// the machine's /run is seen or changed): a phone and a share mounted by the desktop under gvfs and
// a removable drive scan; the document portal does not.
TEST(Exclusions, UnderRunOnlyTheDocumentPortalIsLeftOut) {
    const std::vector<std::string> scanned = {
        kUserRun + "/gvfs/mtp:host=Phone_1234/Internal storage/DCIM/Camera/a.jpg",
        kUserRun + "/gvfs/smb-share:server=nas,share=photos/2020/a.jpg",
        "/run/media/u/stick/DCIM/a.jpg",
    };
    const std::string answer = testing::in_fresh_process([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("skip: no mount namespace: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", 0, "size=1m") != 0)
            return std::string("skip: cannot mount a tmpfs on /run: ") + std::strerror(errno);
        const auto write = [](const std::filesystem::path& path) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << "1";
        };
        for (const auto& path : scanned) write(path);
        write(kUserRun + "/doc/1a2b/a.jpg");
        write(kUserRun + "/doc/by-app/org.example.Viewer/3c4d/a.jpg");
        std::atomic<bool> cancel{false};
        const auto scan = scan_directory("/run", cancel, resolve_exclusions(default_exclusions()));
        std::string found;
        for (const auto& photo : scan.photos) found += photo.path + "\n";
        (void)::umount2("/run", MNT_DETACH);
        return found;
    });
    if (answer.starts_with("skip: ")) GTEST_SKIP() << answer;
    std::vector<std::string> found, expected = scanned;
    for (size_t begin = 0, end; (end = answer.find('\n', begin)) != std::string::npos; begin = end + 1)
        found.push_back(answer.substr(begin, end - begin));
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

TEST(Exclusions, PatternsMatchWholePathComponentsCaseSensitively) {
    struct Case {
        std::string path;
        std::vector<std::string> patterns;
        bool excluded;
    };
    const Case cases[] = {
        // A name matches only as a whole name, wherever it stands.
        {"/src/.git/logo.png", {".git"}, true},
        {"/src/.git", {".git"}, true},
        {"/src/.github/logo.png", {".git"}, false},
        {"/src/project.git/logo.png", {".git"}, false},
        {".git/logo.png", {".git"}, true},  // at the start of a path too
        // Several components match as one run of whole names.
        {"/home/u/AppData/Local/x.jpg", {"AppData/Local"}, true},
        {"/home/u/AppData/LocalLow/x.jpg", {"AppData/Local"}, false},
        {"/home/u/MyAppData/Local/x.jpg", {"AppData/Local"}, false},
        // A full folder path matches only at the start, and only as whole names.
        {"/usr/share/x.jpg", {"/usr/share"}, true},
        {"/usr/share", {"/usr/share"}, true},
        {"/usr/share.old/x.jpg", {"/usr/share"}, false},
        {"/backup/usr/share/x.jpg", {"/usr/share"}, false},
        {"/backup/usr/share", {"/usr/share"}, false},
        {"/usr/Share/x.jpg", {"/usr/share"}, false},  // case-sensitive
        // A pattern ending in the name .Trash covers every account's trash beside it, nothing else.
        {"/media/u/disk/.Trash-1001/a.jpg", {"/media/u/disk/.Trash"}, true},
        {"/media/u/other/.Trash-1001/a.jpg", {"/media/u/disk/.Trash"}, false},
        {"/media/u/disk/.Trash-1001/files/a.jpg", {"disk/.Trash"}, true},
        {"/media/u/disk/.Trash-1001/files/a.jpg", {".Trash/files"}, false},
        {"/media/u/disk/.Trash-1001/a.jpg", {"my.Trash"}, false},
        {"/media/u/disk/.Trash-1001/a.jpg", {".Trash/"}, false},
        // A trailing "/" already ends at a separator; "/" alone is every absolute path.
        {"/x/private/a.jpg", {"/x/private/"}, true},
        {"/x/private2/a.jpg", {"/x/private/"}, false},
        {"/x/a.jpg", {"/"}, true},
        // A backslash is a name character, never a separator.
        {"/home/u/AppData/Local/a.jpg", {"AppData\\Local"}, false},
        // Invalid UTF-8 bytes read as U+FFFD, which a pattern may name.
        {"/x/\xff/a.jpg", {"\xEF\xBF\xBD"}, true},
        {"/x/a.jpg", {}, false},
        {"/x/a.jpg", {""}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_excluded(c.path, c.patterns), c.excluded)
            << c.path << " " << ::testing::PrintToString(c.patterns);
}

TEST(Exclusions, FullFolderPathsAreResolvedLikeScanRoots) {
    testing::TempDir dir;
    const auto real = std::filesystem::canonical(dir.path()) / "real";
    std::filesystem::create_directories(real / "private");
    std::filesystem::create_directory_symlink(real, dir / "link");
    const std::string link = (dir / "link").string();
    const std::vector<std::string> patterns = {link + "/private", link + "/../real/private/",
                                               link + "/missing/../x", "link/private", ".git"};
    const std::vector<std::string> resolved = {(real / "private").string(), (real / "private").string(),
                                               link + "/missing/../x", "link/private", ".git"};
    EXPECT_EQ(resolve_exclusions(patterns), resolved);
}

TEST(ScanRoots, CompareKeyDropsOneTrailingSlashAndKeepsCase) {
    EXPECT_EQ(folder_compare_key("/x/Photos/"), "/x/Photos");
    EXPECT_EQ(folder_compare_key("/x/photos//"), "/x/photos/");
    EXPECT_EQ(folder_compare_key("/"), "/");
    EXPECT_EQ(folder_compare_key("/x/a\\b"), "/x/a\\b");  // a backslash is a name character here
}

TEST(ScanRoots, DedupeKeepsOuterFoldersOrderedByKeyLength) {
    using List = std::vector<std::string>;
    struct Case {
        List in, out;
    };
    const Case cases[] = {
        {{"/x/photos/2023", "/x/photos"}, {"/x/photos"}},
        {{"/x/photos", "/x/photos/"}, {"/x/photos"}},
        {{"/x/photos/", "/x/photos"}, {"/x/photos/"}},  // equal keys: the earlier one stays
        {{"/x/photos", "/x/photos 2023", "/x/photos2"}, {"/x/photos", "/x/photos2", "/x/photos 2023"}},
        {{"/y/pictures/family", "/x/p"}, {"/x/p", "/y/pictures/family"}},
        {{"/", "/home/me/Pictures"}, {"/"}},
        {{"//srv/share", "//srv/share/x"}, {"//srv/share"}},
        {{"/x/photos//", "/x/photos/a"}, {"/x/photos//"}},
        // Linux names are case-sensitive: these are two folders.
        {{"/x/Photos", "/x/photos"}, {"/x/Photos", "/x/photos"}},
        {{"/x/ÄRCHIV/x", "/x/ärchiv"}, {"/x/ärchiv", "/x/ÄRCHIV/x"}},
        {{"/x/photos/"}, {"/x/photos/"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(dedupe_scan_folders(c.in), c.out) << ::testing::PrintToString(c.in);
}

}  // namespace
}  // namespace dupliscope
