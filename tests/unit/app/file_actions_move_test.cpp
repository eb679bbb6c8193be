/*
 * Checks moving photos into a target folder, mostly through the cmd_move_files command and in a
 * few tests through move_without_replacing, which takes callbacks that let a test act in the
 * middle of a move. The fixture ties each photo on disk to a row in the library, so tests can
 * compare the two after a success, a skip or a refusal. A tmpfs mounted on the target, or a folder
 * in /dev/shm, puts source and target on different file systems, where a rename cannot work and a
 * copy is needed. Refusals and interruptions come from file attributes, mounts, a full disk and
 * killed child processes; where the machine cannot provide the mount or the immutable folder a
 * test is built on, that test skips itself.
 */
#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "app/commands_file_actions.hpp"
#include "platform/os_file.hpp"
#include "engine/file_ops/file_ops_move.hpp"
#include "engine/file_ops/file_ops_targets.hpp"
#include "file_actions_fixture.hpp"

namespace dupliscope::testing {
namespace {

// A leading dot belongs to the stem, so ".hidden" has no extension. "photo.tar.gz" splits into
// "photo.tar" and "gz", which puts the number before ".gz". A final dot is dropped once a number
// is added, and "..jpg" has the stem ".", giving "._1.jpg".
TEST(CollisionNames, StemAndExtensionSplitAtTheLastDot) {
    struct Case {
        const char* name;
        const char* first_collision;
    } cases[] = {{"a.jpg", "a_1.jpg"},        {"README", "README_1"},
                 {".hidden", ".hidden_1"},    {"photo.tar.gz", "photo.tar_1.gz"},
                 {"trailing.", "trailing_1"}, {"..jpg", "._1.jpg"}};
    for (const auto& c : cases) EXPECT_EQ(numbered_name(split_name(c.name), 1), c.first_collision) << c.name;
}

TEST(CollisionNames, FinalComponentOfAPathText) {
    EXPECT_EQ(final_component("/x/y/a.jpg"), "a.jpg");
    EXPECT_EQ(final_component("a.jpg"), "a.jpg");
    // A slash at the end is ignored. The root and a path ending in ".." have no usable last name,
    // so their whole text comes back unchanged.
    EXPECT_EQ(final_component("/x/y/"), "y");
    EXPECT_EQ(final_component("/"), "/");
    EXPECT_EQ(final_component("/x/.."), "/x/..");
}

class MoveFiles : public LibraryTest {
  protected:
    // Writes the file and adds its library row. Tests that call tmp_.write alone get a file the
    // library does not know, which is how files already in the target are made.
    fs::path photo(const std::string& relative, const std::string& bytes) {
        auto path = tmp_.write(relative, bytes);
        add_photo(path.string());
        return path;
    }
    // Goes through the command with JSON arguments, so the order of `paths` is the order in which
    // names are handed out, and a failure arrives as one error text for the whole call.
    CommandResult move(const std::vector<fs::path>& paths, const fs::path& target) {
        Json list = Json::array();
        for (const auto& p : paths) list.push_back(p.string());
        return call(cmd_move_files, tc_.ctx, {{"paths", list}, {"targetDir", target.string()}});
    }
    // Only builds the path. The folder appears when a test writes into it or mounts on it, or when
    // the move creates it.
    fs::path target() const { return tmp_.path() / "target"; }
};

TEST_F(MoveFiles, TakenNamesGetTheNextFreeNumberPerStem) {
    tmp_.write("target/a.jpg", "old jpg");
    tmp_.write("target/a.png", "old png");
    tmp_.write("target/a_1.jpg", "old 1");
    const auto jpg = photo("src1/a.jpg", "new jpg"), png = photo("src2/a.png", "new png");
    const auto readme = photo("src/README.JPG", "r"), fresh = photo("src/fresh.jpg", "f");
    tmp_.write("target/README.JPG", "old readme");

    auto answer = move({jpg, png, readme, fresh}, target());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The counter of stem "a" is shared by both extensions: 1 is skipped on disk for the jpg.
    EXPECT_EQ(read_file(target() / "a_2.jpg"), "new jpg");
    // a_1.png and a_2.png are both free on disk. The 3 comes from the shared counter, which the
    // jpg had already taken past 2.
    EXPECT_EQ(read_file(target() / "a_3.png"), "new png");
    // README is a stem of its own, so its count starts at 1 whatever the numbers of "a" have
    // reached.
    EXPECT_EQ(read_file(target() / "README_1.JPG"), "r");
    EXPECT_EQ(read_file(target() / "fresh.jpg"), "f");
    // The element type is deduced from the first entry alone, which is why only that one spells
    // out std::pair.
    for (auto [name, bytes] : {std::pair{"a.jpg", "old jpg"}, {"a.png", "old png"}, {"a_1.jpg", "old 1"}})
        EXPECT_EQ(read_file(target() / name), bytes);
    for (const auto& p : {jpg, png, readme, fresh}) {
        EXPECT_FALSE(fs::exists(p));
        EXPECT_FALSE(has_row(p.string()));
    }
}

TEST_F(MoveFiles, TwoHundredFilesOfOneNameAllArrive) {
    std::vector<fs::path> sources;
    std::set<std::string> contents;
    std::vector<std::string> rows;
    // Every file has its own content. If one move overwrote another's result, a text would be
    // missing from `arrived`, and the comparison would show which one.
    for (int i = 0; i < 200; ++i) {
        sources.push_back(
            tmp_.write("src/" + std::to_string(i) + "/photo.jpg", "content " + std::to_string(i)));
        rows.push_back(sources.back().string());
        contents.insert("content " + std::to_string(i));
    }
    add_photos(rows);
    ASSERT_TRUE(move(sources, target()).has_value());

    std::set<std::string> names, arrived;
    for (const auto& entry : fs::directory_iterator(target())) {
        names.insert(entry.path().filename().string());
        arrived.insert(read_file(entry.path()));
    }
    std::set<std::string> expected_names{"photo.jpg"};
    // The first file keeps the plain name, so 200 files use photo.jpg and the numbers 1 to 199
    // without a gap.
    for (int n = 1; n < 200; ++n) expected_names.insert("photo_" + std::to_string(n) + ".jpg");
    EXPECT_EQ(names, expected_names);
    EXPECT_EQ(arrived, contents);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 0);
}

TEST_F(MoveFiles, NameTakenAfterTheCheckIsNeverReplaced) {
    // A dangling link passes the existence check but occupies the name, just like a file that
    // another process creates between the check and the move.
    tmp_.write("target/a.jpg", "old");
    fs::create_symlink(tmp_.path() / "nowhere", target() / "a_1.jpg");
    const auto a = photo("src/a.jpg", "new");
    ASSERT_TRUE(move({a}, target()).has_value());
    // a.jpg is seen to exist and a_1.jpg turns out to be occupied, so the move goes on to the next
    // number instead of failing.
    EXPECT_EQ(read_file(target() / "a_2.jpg"), "new");
    // is_symlink looks at the link itself. fs::exists would follow it to the missing file and
    // answer false even with the link intact.
    EXPECT_TRUE(fs::is_symlink(target() / "a_1.jpg"));
    EXPECT_EQ(read_file(target() / "a.jpg"), "old");
}

TEST_F(MoveFiles, MoveIntoItsOwnFolderTakesACollisionName) {
    const auto a = photo("target/a.jpg", "me");
    const auto same_twice = photo("src/b.jpg", "b");
    // a.jpg already lies in the target, so its own name counts as taken and it is renamed to
    // a_1.jpg instead of being left alone.
    ASSERT_TRUE(move({a, same_twice, same_twice}, target()).has_value());
    EXPECT_EQ(read_file(target() / "a_1.jpg"), "me");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(has_row(a.string()));
    // The second occurrence found its file gone and was skipped: one move, no failure.
    EXPECT_EQ(read_file(target() / "b.jpg"), "b");
    EXPECT_FALSE(fs::exists(target() / "b_1.jpg"));
}

TEST_F(MoveFiles, MissingSourceIsSkippedAndKeepsItsRow) {
    const auto here = photo("src/here.jpg", "h");
    const auto gone = tmp_.path() / "src/gone.jpg";
    // This photo has a row but never had a file, as if it had been deleted outside the program.
    add_photo(gone.string());
    ASSERT_TRUE(move({gone, here}, target()).has_value());
    EXPECT_TRUE(has_row(gone.string()));
    EXPECT_FALSE(has_row(here.string()));
    EXPECT_EQ(scalar("SELECT success_count FROM action_history"), 1);
    EXPECT_EQ(scalar("SELECT failed_count FROM action_history"), 0);
    // file_count is the number of paths asked for. A skipped file is in neither of the other two
    // counts, so it shows only as the difference: 2 asked, 1 moved, 0 failed.
    EXPECT_EQ(scalar("SELECT file_count FROM action_history"), 2);
    auto db = library();
    auto dest = db.prepare("SELECT destination || '|' || action_type FROM action_history");
    // value_or(false) turns a failed step into the same answer as no row, so either one stops the
    // test before the text is read.
    ASSERT_TRUE(dest && dest->step().value_or(false));
    EXPECT_EQ(*dest->read_text(0), target().string() + "|move");
}

TEST_F(MoveFiles, TargetThatCannotBeCreatedTouchesNothing) {
    const auto a = photo("src/a.jpg", "a");
    tmp_.write("blocker", "a file where a folder should be");
    // "blocker" is a regular file, so no folder can be made below it and the system answers
    // ENOTDIR, which is error 20.
    auto answer = move({a}, tmp_.path() / "blocker/sub");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Not a directory (os error 20)");
    EXPECT_TRUE(fs::exists(a));
    // With no event and no history row, the target must be created before progress is reported or
    // the action is logged.
    EXPECT_TRUE(tc_.emitter.events().empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM action_history"), 0);
}

TEST_F(MoveFiles, EmptyListCreatesTheTargetWithItsParents) {
    // An empty list is a success, not an error, and still creates the whole chain of folders.
    ASSERT_TRUE(move({}, target() / "deep/er").has_value());
    EXPECT_TRUE(fs::is_directory(target() / "deep/er"));
    EXPECT_EQ(tc_.emitter.named("file-op-progress").at(0).payload["current_file"], "Moving 0 files...");
}

TEST_F(MoveFiles, ExistingFileAsTargetFailsFileByFile) {
    const auto a = photo("src/a.jpg", "a");
    tmp_.write("not-a-folder", "x");
    auto answer = move({a}, tmp_.path() / "not-a-folder");
    ASSERT_FALSE(answer.has_value());
    // Here the target path itself exists, so the call gets as far as the single files and the
    // error carries the list heading and the photo's path. When the target cannot be created, the
    // bare system error comes back instead.
    EXPECT_EQ(answer.error(), "Some files failed:\n" + a.string() + ": Not a directory (os error 20)");
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(has_row(a.string()));
}

// A temp folder on another file system than the test's own temp folder, or nothing.
std::optional<fs::path> other_file_system(const TempDir& tmp) {
    struct stat here {
    }, there{};
    // Equal device numbers mean one file system. A rename would succeed there and the copy would
    // never be tested.
    if (::stat(tmp.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
        here.st_dev == there.st_dev)
        return std::nullopt;
    // mkdtemp replaces the six X's in place, so the string must be writable and afterwards holds
    // the real folder name. The caller has to remove that folder.
    std::string pattern = "/dev/shm/dupliscope-move-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return fs::path(pattern);
}

TEST_F(MoveFiles, AcrossFileSystemsCopiesExclusivelyThenRemoves) {
    const auto other = other_file_system(tmp_);
    if (!other)
        GTEST_SKIP() << "no second file system: /dev/shm is missing or on the temp folder's file system";
    // The folder lies outside the test's own temp folder, so it needs its own removal. A
    // destructor also runs when an ASSERT leaves the test early, and the error_code form keeps
    // remove_all from throwing out of it.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{*other};

    const auto a = photo("src/a.jpg", std::string(300000, 'p'));
    const auto b = photo("src2/a.jpg", "second a");
    ::chmod(a.c_str(), 0640);
    // Read before the move, because the source is gone by the time the copy's time is compared.
    const auto mtime = fs::last_write_time(a);
    fs::create_symlink(tmp_.path() / "nowhere", *other / "a_1.jpg");  // taken meanwhile
    { std::ofstream(*other / "a.jpg") << "already there"; }

    auto answer = move({a, b}, *other);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(read_file(*other / "a.jpg"), "already there");
    EXPECT_TRUE(fs::is_symlink(*other / "a_1.jpg"));
    // a.jpg is a file and a_1.jpg a dangling link, so the first photo gets 2 and the second, which
    // has the same stem, gets 3.
    EXPECT_EQ(read_file(*other / "a_2.jpg"), std::string(300000, 'p'));
    EXPECT_EQ(read_file(*other / "a_3.jpg"), "second a");
    // Mode 0640 is read and write for the owner and read for the group. A copy has to carry it
    // over itself, which a rename would do for free.
    EXPECT_EQ(fs::status(*other / "a_2.jpg").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::last_write_time(*other / "a_2.jpg"), mtime);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
}

// Only a move across file systems may copy: any other refusal of the rename is the file's failure,
// and no copy is left behind.
TEST_F(MoveFiles, RenameRefusedIsAFailureWithoutACopy) {
    const auto a = photo("src/a.jpg", "stays");
    // An immutable folder does not let its entries be renamed away or removed. Source and target
    // share a file system here, so the refusal is EPERM and not the cross-device error that
    // permits a copy.
    ImmutableFolder guard(a.parent_path());
    if (!guard.ok()) GTEST_SKIP() << guard.why();
    // The second try would show a leftover of the first, either as a file in the target or as a
    // different error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto answer = move({a}, target());
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(),
                  "Some files failed:\n" + a.string() + ": Operation not permitted (os error 1)");
    }
    EXPECT_EQ(read_file(a), "stays");
    EXPECT_TRUE(fs::is_empty(target()));
    EXPECT_TRUE(has_row(a.string()));
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted to compare with a
    // written-out list.
    std::sort(names.begin(), names.end());
    return names;
}

// A source that cannot leave its folder fails before it is copied, however often the move is
// tried: the target stays as it was (no a.jpg, a_1.jpg, a_2.jpg piling up).
TEST_F(MoveFiles, AcrossFileSystemsSourceThatCannotBeRemovedLeavesNoCopy) {
    TmpfsMount mount(target());
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string denied = "Operation not permitted (os error 1)";
    struct Case {
        const char* name;
        std::string error;
        // Puts the obstacle in place and answers whether that worked. The guard object goes into
        // `hold`; shared_ptr<void> remembers how to destroy what it was made from, so guards of
        // different types fit in one vector.
        std::function<bool(const fs::path& file, std::vector<std::shared_ptr<void>>& hold)> apply;
    } cases[] = {
        {"immutable folder", denied,
         [](const fs::path& file, auto& hold) {
             auto flag = std::make_shared<AttributeFlag>(file.parent_path(), FS_IMMUTABLE_FL);
             hold.push_back(flag);
             return flag->ok();
         }},
        {"append-only folder", denied,
         [](const fs::path& file, auto& hold) {
             // An append-only folder accepts new entries but does not let existing ones be removed
             // or renamed.
             auto flag = std::make_shared<AttributeFlag>(file.parent_path(), FS_APPEND_FL);
             hold.push_back(flag);
             return flag->ok();
         }},
        {"immutable file", denied,
         [](const fs::path& file, auto& hold) {
             // The flag is on the photo itself this time. Its folder stays writable, yet an
             // immutable file can be neither unlinked nor renamed.
             auto flag = std::make_shared<AttributeFlag>(file, FS_IMMUTABLE_FL);
             hold.push_back(flag);
             return flag->ok();
         }},
        {"read-only mount", "Read-only file system (os error 30)",
         [](const fs::path& file, auto& hold) {
             // Binds the folder onto itself read-only, so the same path now refuses changes with
             // EROFS, error 30, where the attribute cases give EPERM.
             auto ro = std::make_shared<TestMount>(TestMount::bind(file.parent_path(), file.parent_path(), true));
             hold.push_back(ro);
             return ro->ok();
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = photo("src" + std::to_string(++n) + "/a.jpg", "kept once");
        // Lives for one pass of the loop, so the guards of one case are released before the next
        // case starts and before the temp folder is cleaned up.
        std::vector<std::shared_ptr<void>> hold;
        if (!c.apply(a, hold)) {
            // Counts as a failure and not a skip, since the mount above already worked; the
            // remaining cases still run.
            ADD_FAILURE() << "cannot set up " << c.name << " here (needs root and ext4 attributes)";
            continue;
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto answer = move({a}, target());
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), "Some files failed:\n" + a.string() + ": " + c.error);
        }
        EXPECT_EQ(read_file(a), "kept once");
        EXPECT_TRUE(fs::is_empty(target())) << names_in(target()).size() << " names in the target";
        EXPECT_TRUE(has_row(a.string()));
    }
}

// The safety net behind that check: when the source cannot go after its copy was made (here its
// kept twin vanished while it was copied), the copy goes again and the source stays.
TEST_F(MoveFiles, AcrossFileSystemsUndoneAfterTheCopyLeavesNoCopy) {
    TmpfsMount mount(target());
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string bytes(1 << 20, 't');
    const auto a = tmp_.write("src/a.jpg", bytes), twin = tmp_.write("twin/a.jpg", bytes);
    SpareGuard guard;
    // Names the twin as the exact copy that has to exist for the source to be given up.
    guard.exact = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{twin.string()});
    auto spare = open_regular_file(a);
    ASSERT_TRUE(spare.has_value());

    NameCounterMap counters;
    // The first callback deletes the twin while the move is under way. The second is asked before
    // the source goes and, with the twin missing, answers with the refusal that becomes the move's
    // error.
    auto moved = move_without_replacing(
        a, target(), "a.jpg", counters, [&] { fs::remove(twin); },
        [&] { return kept_copy_refusal(*spare, guard); });
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), kLastExactCopyText);
    EXPECT_EQ(read_file(a), bytes);
    // The source stands under its own name again, with no hidden name beside it.
    EXPECT_EQ(names_in(a.parent_path()), std::vector<std::string>{"a.jpg"});
    EXPECT_TRUE(fs::is_empty(target()));
}

TEST_F(MoveFiles, FullFileSystemLeavesNoPartialCopy) {
    TmpfsMount mount(target());  // 4 MB
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    // 6 MiB cannot fit on the 4 MB mount, while the second photo's few bytes can once the failed
    // copy has been cleared away.
    const std::string big(6 << 20, 'b');
    const auto a = photo("src/a.jpg", big), small = photo("src/small.jpg", "fits");
    auto answer = move({a, small}, target());
    // One failed file makes the whole answer an error, even though the other photo was moved.
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              "Some files failed:\n" + a.string() + ": No space left on device (os error 28)");
    EXPECT_EQ(read_file(a), big);
    EXPECT_TRUE(has_row(a.string()));
    // Neither the photo's name nor the temporary copy is left; the file that fit arrived.
    EXPECT_EQ(names_in(target()), std::vector<std::string>{"small.jpg"});
    EXPECT_EQ(read_file(target() / "small.jpg"), "fits");
}

// A move killed in the middle of its copy (the window closed, the process ended) leaves no
// truncated file under the photo's name: what was written is only in the hidden temporary.
TEST_F(MoveFiles, CopyKilledMidwayLeavesNoPartialPhoto) {
    TmpfsMount mount(target());
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string bytes(2 << 20, 'k');
    const auto a = tmp_.write("src/a.jpg", bytes);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has copies of the parent's mount and temp folder objects. It ends by SIGKILL or
    // _exit, which run no destructors, so it cannot unmount or delete what the parent still uses.
    if (child == 0) {
        NameCounterMap counters;
        (void)move_without_replacing(a, target(), "a.jpg", counters, [] { ::raise(SIGKILL); });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that ended normally never reached the callback, and the checks below would then
    // prove nothing about an interrupted copy.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the copy was not interrupted";

    EXPECT_FALSE(fs::exists(target() / "a.jpg"));
    // Allows any number of leftovers, including none, as long as each has the temporary prefix.
    for (const auto& name : names_in(target())) EXPECT_TRUE(name.starts_with(kMoveTemporaryPrefix)) << name;
    EXPECT_EQ(read_file(a), bytes);
}

// A FIFO swapped in for a photo must not block the copy across file systems (opening it for
// reading would wait for a writer forever).
TEST_F(MoveFiles, FifoAcrossFileSystemsFailsAtOnce) {
    TmpfsMount mount(target());
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    fs::create_directories(tmp_.path() / "src");
    const auto fifo = tmp_.path() / "src/a.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    NameCounterMap counters;
    // Nothing ever writes to this FIFO, so a blocking open would show up as a test that hangs, not
    // as a failed check.
    auto moved = move_without_replacing(fifo, target(), "a.jpg", counters);
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), kNotRegularFileText);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_empty(target()));
}

TEST_F(MoveFiles, ReadOnlyTargetIsAFailurePerFile) {
    const auto a = photo("src/a.jpg", "a");
    fs::create_directories(target());
    // The folder has to exist before it is made immutable. The move then finds its target but
    // cannot add an entry to it.
    ImmutableFolder guard(target());
    if (!guard.ok()) GTEST_SKIP() << guard.why();
    auto answer = move({a}, target());
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Some files failed:\n" + a.string() + ": Operation not permitted (os error 1)");
    EXPECT_EQ(read_file(a), "a");
    EXPECT_TRUE(fs::is_empty(target()));
}

// A relative target would be taken from the process's working directory: refused before anything
// is created or moved.
TEST_F(MoveFiles, RelativeTargetIsRefusedBeforeAnythingHappens) {
    const auto a = photo("src/a.jpg", "a");
    for (const std::string relative : {"dupliscope-relative-target", "./dupliscope-relative-target", ""}) {
        SCOPED_TRACE("\"" + relative + "\"");
        auto answer = call(cmd_move_files, tc_.ctx,
                           {{"paths", Json::array({a.string()})}, {"targetDir", relative}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "The target folder must be an absolute path");
        // Looks in the working directory, where a relative target would have ended up.
        EXPECT_FALSE(fs::exists(fs::current_path() / "dupliscope-relative-target"));
        EXPECT_EQ(read_file(a), "a");
        EXPECT_TRUE(has_row(a.string()));
    }
    EXPECT_TRUE(tc_.emitter.events().empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM action_history"), 0);
}

// A child process that starts a move across file systems and stops in the middle of its copy,
// holding its temporary copy in the target.
class CopyingChild {
  public:
    // The child reports through a pipe, so the constructor returns only after the copy has reached
    // the callback or the child has ended. If the pipe or the fork fails, started() stays false.
    CopyingChild(const fs::path& source, const fs::path& target) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            NameCounterMap counters;
            (void)move_without_replacing(source, target, source.filename().string(), counters, [&] {
                (void)!::write(ready[1], "x", 1);
                // pause returns after a handled signal, hence the loop. The child stays inside the
                // callback, with its copy unfinished, until it is killed.
                for (;;) ::pause();
            });
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent has closed its own write end by now. If the child dies before it writes, read
        // meets the end of the pipe and returns 0 instead of waiting forever.
        started_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~CopyingChild() { kill(); }
    bool started() const { return started_; }
    void kill() {
        // Makes a second call harmless, as when the destructor follows an explicit kill. It also
        // keeps -1 away from ::kill, which would take it as every process it may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    bool started_ = false;
};

// Temporaries of a run that was killed go with the next move into the folder; a copy still in
// progress keeps its own, and nothing else named like them (a folder, a link) is touched.
TEST_F(MoveFiles, NextMoveRemovesTemporariesOfKilledRuns) {
    // Declared before the two children, so they are destroyed first and no child still has a file
    // open when the mount is taken down.
    TmpfsMount mount(target());
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string big(3 << 20, 'c');
    const auto killed_source = tmp_.write("src/killed.jpg", big), live_source = tmp_.write("src/live.jpg", big);

    CopyingChild killed(killed_source, target());
    ASSERT_TRUE(killed.started());
    killed.kill();
    const auto stale = names_in(target());
    ASSERT_EQ(stale.size(), 1u);
    ASSERT_TRUE(stale[0].starts_with(kMoveTemporaryPrefix)) << stale[0];

    CopyingChild live(live_source, target());
    ASSERT_TRUE(live.started());
    // Finds the live child's temporary by leaving out the stale name, which works whether or not
    // the stale file is still there.
    std::vector<std::string> others;
    for (const auto& name : names_in(target()))
        if (name != stale[0]) others.push_back(name);
    ASSERT_EQ(others.size(), 1u);
    const std::string live_temp = others[0];
    const std::string folder_decoy = std::string(kMoveTemporaryPrefix) + "folder";
    const std::string link_decoy = std::string(kMoveTemporaryPrefix) + "link";
    fs::create_directory(target() / folder_decoy);
    // The link leads to a real photo. A cleanup that followed it would damage killed_source, which
    // is compared with its original bytes below.
    fs::create_symlink(killed_source, target() / link_decoy);

    const auto a = photo("src2/a.jpg", "a");
    auto answer = move({a}, target());
    ASSERT_TRUE(answer.has_value()) << answer.error();

    // The stale temporary is left out on purpose: the move of a.jpg must have removed it and
    // nothing else.
    std::vector<std::string> expected{live_temp, folder_decoy, link_decoy, "a.jpg"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(target()), expected);
    EXPECT_EQ(read_file(killed_source), big);
    EXPECT_EQ(read_file(live_source), big);
    // The child has to live until the checks are done, because its running copy is what sets its
    // temporary apart from an abandoned one.
    live.kill();
}

}  // namespace
}  // namespace dupliscope::testing
