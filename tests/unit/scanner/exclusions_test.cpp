#include <gtest/gtest.h>

#include "engine/scanner/exclusions.hpp"
#include "engine/scanner/scan_roots.hpp"

namespace dupliscope {
namespace {

TEST(Exclusions, BuiltInListIsTheTwelvePatternsInOrder) {
    const std::vector<std::string> expected = {
        "C:\\Windows",   "C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData",
        "$Recycle.Bin",  "System Volume Information",
        "AppData\\Local", "AppData\\Roaming", "node_modules", ".git", "__pycache__", ".cache"};
    EXPECT_EQ(default_exclusions(), expected);
}

TEST(Exclusions, PlainCaseSensitiveTextMatchAtStartEndOrBesideASeparator) {
    struct Case {
        std::string path;
        std::vector<std::string> patterns;
        bool excluded;
    };
    const Case cases[] = {
        // "/" + P: a partial path also catches a longer sibling name.
        {"/home/u/AppData/LocalLow/x.jpg", {"AppData/Local"}, true},
        {"/src/.github/logo.png", {".git"}, true},
        {"/src/project.git/logo.png", {".git"}, true},  // P + "/"
        {"/src/project.gitx/logo.png", {".git"}, false},
        // starts with P: a full folder also catches a longer folder name.
        {"/usr/share.old/x.jpg", {"/usr/share"}, true},
        {"/usr/Share/x.jpg", {"/usr/share"}, false},  // case-sensitive
        // P + "/" and ends with P.
        {"/x/node_modules/y/z.png", {"node_modules"}, true},
        {"/x/my.cache", {".cache"}, true},
        {"/x/cache/a.jpg", {".cache"}, false},
        // The built-in Windows patterns keep their backslashes and never match Linux folders.
        {"/home/u/AppData/Local/a.jpg", {"AppData\\Local"}, false},
        // Invalid UTF-8 bytes read as U+FFFD, which a pattern may name.
        {"/x/\xff/a.jpg", {"\xEF\xBF\xBD"}, true},
        {"/x/a.jpg", {}, false},
        {"/x/a.jpg", {""}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_excluded(c.path, c.patterns), c.excluded) << c.path;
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
