/*
 * Walks small trees made on disk and checks what walk_directory_tree reports, in which order, and
 * what it opens on the way. Most tests use walk(), which records each entry as a Seen and lets an
 * optional callback steer the walk; listing_order() builds the expected sequence straight from
 * readdir. The others watch the process from outside the walker: they count open descriptors,
 * listen through inotify, or run the walk in a child process without root rights.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "engine/scanner/directory_walk.hpp"
#include "scanner_fixtures.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

namespace fs = std::filesystem;

// Owns its text, so the list can still be compared once the walk is over.
struct Seen {
    std::string path;
    EntryKind kind;
    bool operator==(const Seen&) const = default;
};

// Without a decide callback each entry is answered with proceed. The entry is recorded before
// decide is asked, so a skipped directory still appears in the result.
std::vector<Seen> walk(const std::string& root, size_t max_open = kMaxOpenDirectories,
                       std::function<WalkControl(const WalkEntry&)> decide = nullptr) {
    std::vector<Seen> seen;
    walk_directory_tree(
        root,
        [&](const WalkEntry& e) {
            seen.push_back({std::string(e.path), e.kind});
            return decide ? decide(e) : WalkControl::proceed;
        },
        max_open);
    return seen;
}

// The expected order, read independently: depth first, each directory in the order readdir lists it.
void listing_order(const std::string& dir, std::vector<Seen>& out) {
    DIR* d = ::opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::pair<std::string, unsigned char>> names;
    while (const dirent* e = ::readdir(d))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.emplace_back(e->d_name, e->d_type);
    ::closedir(d);
    // The names were collected and the handle closed first, so the recursion holds no directory
    // open, however deep it goes. A directory is listed before its contents, and a link is listed
    // but not entered.
    for (const auto& [name, type] : names) {
        const std::string path = dir + "/" + name;
        const EntryKind kind = type == DT_DIR ? EntryKind::directory
                               : type == DT_LNK ? EntryKind::symlink
                               : type == DT_REG ? EntryKind::regular_file
                                                : EntryKind::other;
        out.push_back({path, kind});
        if (kind == EntryKind::directory) listing_order(path, out);
    }
}

// Other tests rely on this exact shape: below "b" lie five entries, which
// ARootThatIsALinkIsFollowed counts, and "g" must hold h.jpg. "empty" covers a directory without
// entries.
void make_tree(const testing::TempDir& dir) {
    for (const char* f : {"a.jpg", "b/c.png", "b/d/e.gif", "b/d/f.txt", "g/h.jpg", "z.jpg", "b/y.bmp"})
        testing::write_bytes(dir / f, "x");
    fs::create_directories(dir / "empty");
}

TEST(DirectoryWalk, RootFirstThenListingOrderDepthFirst) {
    testing::TempDir dir;
    make_tree(dir);
    const std::string root = dir.path().string();
    std::vector<Seen> expected{{root, EntryKind::directory}};
    listing_order(root, expected);
    EXPECT_EQ(walk(root), expected);
    // With a single handle the walker buffers parent listings but keeps the same order.
    EXPECT_EQ(walk(root, 1), expected);
    // A root given with a trailing "/" keeps its text and gets no second separator.
    const auto with_slash = walk(root + "/");
    ASSERT_GT(with_slash.size(), 1u);
    EXPECT_EQ(with_slash[0].path, root + "/");
    EXPECT_EQ(with_slash[1].path, expected[1].path);
}

TEST(DirectoryWalk, NeverHoldsMoreThanTheHandleLimit) {
    testing::TempDir dir;
    fs::path deep = dir.path();
    for (int i = 0; i < 16; ++i) {
        deep /= "d" + std::to_string(i);
        testing::write_bytes(deep / "sibling.jpg", "x");  // a later sibling keeps each parent unfinished
    }
    // Listing /proc/self/fd opens a descriptor of its own. It is counted in the baseline and in
    // each later reading alike, so it cancels out in the difference.
    const auto open_descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    const auto baseline = open_descriptors();
    long most = 0;
    size_t entries = 0;
    walk_directory_tree(dir.path().string(), [&](const WalkEntry&) {
        most = std::max<long>(most, open_descriptors() - baseline);
        ++entries;
        return WalkControl::proceed;
    }, 3);
    // The root, then a folder and a sibling.jpg on each of the 16 levels: 33 entries. This shows
    // that the limit of 3 handles costs no entries.
    EXPECT_EQ(entries, 1u + 16u * 2u);
    EXPECT_LE(most, 3);
}

TEST(DirectoryWalk, LinksBelowTheRootAreReportedNotFollowed) {
    testing::TempDir dir;
    make_tree(dir);
    fs::create_directory_symlink(dir.path(), dir / "b" / "loop");  // would cycle forever if followed
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    const auto seen = walk(dir.path().string());
    size_t links = 0;
    for (const auto& s : seen) {
        EXPECT_EQ(s.path.find("/loop/"), std::string::npos) << s.path;
        // Adds 1 for a link and 0 otherwise; the two links made above must both be reported, one
        // to a folder and one to a file.
        links += s.kind == EntryKind::symlink;
    }
    EXPECT_EQ(links, 2u);
}

TEST(DirectoryWalk, ARootThatIsALinkIsFollowed) {
    testing::TempDir dir;
    make_tree(dir);
    fs::create_directory_symlink(dir / "b", dir / "root-link");
    const std::string link = (dir / "root-link").string();
    const auto seen = walk(link);
    ASSERT_EQ(seen.size(), 6u);  // the root, c.png, d, d/e.gif, d/f.txt, y.bmp
    EXPECT_EQ(seen[0], (Seen{link, EntryKind::directory}));
    // Paths are built on the link's own name, not on the folder it points to.
    for (const auto& s : seen) EXPECT_TRUE(s.path.starts_with(link)) << s.path;

    // A root that leads to a file gives that single entry, with the kind of the target and the
    // path of the link. A root that does not exist gives no entries.
    fs::create_symlink(dir / "a.jpg", dir / "file-link.jpg");
    EXPECT_EQ(walk((dir / "file-link.jpg").string()),
              (std::vector<Seen>{{(dir / "file-link.jpg").string(), EntryKind::regular_file}}));
    EXPECT_TRUE(walk((dir / "missing").string()).empty());
}

TEST(DirectoryWalk, ASkippedDirectoryIsNeverOpened) {
    testing::TempDir dir;
    make_tree(dir);
    // inotify reports every open of a watched directory; the walker must not cause one for "b".
    const int fd = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(fd, 0);
    const int skipped = inotify_add_watch(fd, (dir / "b").c_str(), IN_OPEN | IN_ACCESS);
    const int walked = inotify_add_watch(fd, (dir / "g").c_str(), IN_OPEN | IN_ACCESS);
    const auto seen = walk(dir.path().string(), kMaxOpenDirectories, [&](const WalkEntry& e) {
        return e.path.ends_with("/b") ? WalkControl::skip_subtree : WalkControl::proceed;
    });
    for (const auto& s : seen) EXPECT_EQ(s.path.find("/b/"), std::string::npos) << s.path;

    bool skipped_opened = false, walked_opened = false;
    alignas(inotify_event) char buffer[4096];
    // The descriptor is non-blocking, so read fails once the queue is empty and the loop ends
    // instead of waiting.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->wd == skipped) skipped_opened = true;
            // An event without a name is about the watched directory itself; opening h.jpg inside
            // it would carry a name. For "b" either sort counts, since nothing there may be
            // touched.
            if (event->wd == walked && event->len == 0) walked_opened = true;
            // Events vary in size: the fixed header is followed by len bytes of name, so the next
            // one starts after both.
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(fd);
    EXPECT_TRUE(walked_opened);  // the probe does see a walked directory
    EXPECT_FALSE(skipped_opened);
}

TEST(DirectoryWalk, StopEndsTheWalkAtOnce) {
    testing::TempDir dir;
    make_tree(dir);
    size_t calls = 0;
    walk_directory_tree(dir.path().string(), [&](const WalkEntry&) {
        return ++calls == 3 ? WalkControl::stop : WalkControl::proceed;
    });
    // The third call answers stop, and a walker that went on to a sibling or a parent would raise
    // the count.
    EXPECT_EQ(calls, 3u);
}

// Root may read a mode-000 folder, so the check runs in a child process that has given up root.
TEST(DirectoryWalk, AnUnreadableDirectoryIsReportedButItsContentsSkipped) {
    testing::TempDir dir;
    make_tree(dir);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod((dir / "b").c_str(), 0);
    const std::string root = dir.path().string();
    // Exit code 0 means the walk behaved, 1 that it did not, and 2 that root could not be given
    // up. The group is changed before the user, because a process that is no longer root may not
    // change it. std::_Exit skips destructors and exit handlers, which leaves the clean-up to the
    // parent.
    const auto check = [&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        bool saw_b = false, saw_inside = false, saw_g = false;
        walk_directory_tree(root, [&](const WalkEntry& e) {
            saw_b |= e.path == root + "/b";
            saw_inside |= e.path.starts_with(root + "/b/");
            // Seeing this file proves that the walk went on past the unreadable folder or had
            // covered "g" before it; either listing order will do.
            saw_g |= e.path == root + "/g/h.jpg";
            return WalkControl::proceed;
        });
        std::_Exit(saw_b && !saw_inside && saw_g ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace dupliscope
