// What delete_files and move_files refuse to touch: the last copy of a group, anything that is not
// a photo of the library, and files they cannot examine. Each case checks the disk afterwards.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/commands_file_actions.hpp"
#include "app/commands_review.hpp"
#include "platform/os_file.hpp"
#include "engine/file_ops/file_ops_targets.hpp"
#include "file_actions_fixture.hpp"
#include "support/trash_home.hpp"

namespace dupliscope::testing {
namespace {

constexpr Action kAllActions[] = {Action::recycle, Action::remove, Action::move};

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class FileActionSafety : public LibraryTest {
  protected:
    void SetUp() override { ASSERT_EQ(fs::path(g_get_user_data_dir()), TrashHome::dir); }
    // The trash is shared by the whole test program; later tests expect it as empty as it was.
    void TearDown() override { fs::remove_all(TrashHome::dir / "Trash"); }

    CommandResult act(Action action, const std::vector<std::string>& paths) {
        Json list = Json::array();
        for (const auto& p : paths) list.push_back(p);
        if (action == Action::move)
            return call(cmd_move_files, tc_.ctx, {{"paths", list}, {"targetDir", target().string()}});
        return call(cmd_delete_files, tc_.ctx, {{"paths", list}, {"permanent", action == Action::remove}});
    }
    fs::path target() const { return tmp_.path() / "target"; }
    // A photo on disk with its row: exact group `file_hash` (none when empty), taken at `taken`.
    std::string photo(const std::string& relative, const std::string& bytes,
                      const std::string& file_hash = "", int taken = 0) {
        const auto path = tmp_.write(relative, bytes).string();
        add_row(path, file_hash, taken);
        return path;
    }
    void add_row(const std::string& path, const std::string& file_hash = "", int taken = 0) {
        sql("INSERT INTO photos (path, name, size, width, height, selected, file_hash, date_taken) VALUES (" +
            quoted(path) + ", " + quoted(fs::path(path).filename().string()) + ", 10, 4, 3, 0, " +
            (file_hash.empty() ? std::string("NULL") : quoted(file_hash)) + ", " +
            (taken ? std::to_string(taken) : std::string("NULL")) + ")");
    }
    void similarity_group(int id, const std::vector<std::string>& members) {
        sql("INSERT INTO similarity_groups (id, threshold, photo_count) VALUES (" + std::to_string(id) +
            ", 5, " + std::to_string(members.size()) + ")");
        for (const auto& m : members)
            sql("INSERT INTO similarity_group_photos (group_id, photo_path) VALUES (" + std::to_string(id) +
                ", " + quoted(m) + ")");
    }
    static std::string refused(const std::vector<std::pair<std::string, std::string>>& lines) {
        std::string text = "Some files failed:";
        for (const auto& [path, why] : lines) text += "\n" + path + ": " + why;
        return text;
    }
    // The spare the page would act on: the exact groups as the review shows them, marked by
    // "keep-oldest".
    std::vector<std::string> spares_by_keep_oldest() {
        auto groups = call(cmd_get_exact_duplicates, tc_.ctx);
        EXPECT_TRUE(groups.has_value()) << groups.error();
        auto marked = call(cmd_apply_selection_rule, tc_.ctx, {{"groups", *groups}, {"rule", "keep-oldest"}});
        EXPECT_TRUE(marked.has_value()) << marked.error();
        std::vector<std::string> out;
        auto db = library();
        auto rows = db.prepare("SELECT path FROM photos WHERE selected = 1");
        while (rows && rows->step().value_or(false)) out.push_back(*rows->read_text(0));
        return out;
    }
    bool nothing_moved() { return !fs::exists(target()) || fs::is_empty(target()); }
};

// A and B are identical and A is older; after hashing another program removes or changes A.
// "keep-oldest" still keeps A and marks B, and removing B would lose the last copy.
TEST_F(FileActionSafety, SpareWhoseKeptCopyVanishedOrChangedStays) {
    struct Fault {
        const char* name;
        void (*apply)(const fs::path& kept);
    } faults[] = {
        {"removed", [](const fs::path& kept) { fs::remove(kept); }},
        {"edited, same size", [](const fs::path& kept) { write_file(kept, "same bytes but edited!"); }},
        {"edited, other size", [](const fs::path& kept) { write_file(kept, "shorter"); }},
        {"replaced by a folder",
         [](const fs::path& kept) {
             fs::remove(kept);
             fs::create_directory(kept);
         }},
    };
    int n = 0;
    for (const auto& fault : faults) {
        for (Action action : kAllActions) {
            SCOPED_TRACE(std::string(fault.name) + " / " + action_name(action));
            const std::string dir = "c" + std::to_string(++n) + "/", hash = "h" + std::to_string(n);
            const auto kept = photo(dir + "a.jpg", "same bytes as the twin", hash, 100);
            const auto spare = photo(dir + "b.jpg", "same bytes as the twin", hash, 200);
            fault.apply(kept);

            ASSERT_EQ(spares_by_keep_oldest(), std::vector<std::string>{spare});
            auto answer = act(action, {spare});
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), refused({{spare, kLastExactCopyText}}));
            EXPECT_EQ(read_file(spare), "same bytes as the twin");
            EXPECT_TRUE(has_row(spare));
            EXPECT_TRUE(nothing_moved());
            sql("DELETE FROM photos");
        }
    }
}

TEST_F(FileActionSafety, SpareWithItsTwinStillThereGoes) {
    for (Action action : kAllActions) {
        SCOPED_TRACE(action_name(action));
        const std::string dir = std::string(action_name(action)) + "/";
        const auto kept = photo(dir + "a.jpg", "twin", "h-" + dir, 100);
        const auto spare = photo(dir + "b.jpg", "twin", "h-" + dir, 200);
        ASSERT_EQ(spares_by_keep_oldest(), std::vector<std::string>{spare});
        auto answer = act(action, {spare});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_FALSE(fs::exists(spare));
        EXPECT_EQ(read_file(kept), "twin");
        EXPECT_FALSE(has_row(spare));
    }
    EXPECT_EQ(read_file(target() / "b.jpg"), "twin");
}

// The same file reached through a link to its folder is no copy of itself: deleting "one of the
// two" would delete both.
TEST_F(FileActionSafety, TwinThatIsTheSameFileThroughALinkDoesNotCount) {
    const auto real = photo("real/a.jpg", "only copy", "h");
    fs::create_directory_symlink(tmp_.path() / "real", tmp_.path() / "link");
    const auto via_link = (tmp_.path() / "link/a.jpg").string();
    add_row(via_link, "h");
    for (Action action : kAllActions) {
        SCOPED_TRACE(action_name(action));
        auto answer = act(action, {via_link});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), refused({{via_link, kLastExactCopyText}}));
        EXPECT_EQ(read_file(real), "only copy");
    }
    // A hard link is a copy in this sense: its name survives.
    const auto hard = (tmp_.path() / "real/hard.jpg").string();
    fs::create_hard_link(real, hard);
    add_row(hard, "h");
    ASSERT_TRUE(act(Action::remove, {hard}).has_value());
    EXPECT_EQ(read_file(real), "only copy");
    EXPECT_FALSE(fs::exists(hard));
}

TEST_F(FileActionSafety, SimilarGroupNeedsOneOtherMemberOnDisk) {
    const auto a = photo("s/a.jpg", "a"), b = photo("s/b.jpg", "b"), c = photo("s/c.jpg", "c");
    similarity_group(1, {a, b, c});
    fs::remove(a);
    // c is still there, so b may go.
    ASSERT_TRUE(act(Action::remove, {b}).has_value());
    EXPECT_FALSE(fs::exists(b));
    // Now nothing but c is left of the group on disk (a's row is still there, its file is not).
    similarity_group(2, {a, c});
    for (Action action : kAllActions) {
        SCOPED_TRACE(action_name(action));
        auto answer = act(action, {c});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), refused({{c, kLastSimilarCopyText}}));
        EXPECT_EQ(read_file(c), "c");
        EXPECT_TRUE(has_row(c));
    }
}

// Choosing every member of a group is the user's decision to let the whole group go, even when the
// members differ by now.
TEST_F(FileActionSafety, EveryMemberChosenRemovesThemAll) {
    for (Action action : kAllActions) {
        SCOPED_TRACE(action_name(action));
        const std::string dir = std::string(action_name(action)) + "/";
        const auto a = photo(dir + "a.jpg", "one", "h-" + dir), b = photo(dir + "b.jpg", "one", "h-" + dir);
        const auto s1 = photo(dir + "s1.jpg", "s1"), s2 = photo(dir + "s2.jpg", "s2");
        similarity_group(action == Action::recycle ? 1 : action == Action::remove ? 2 : 3, {s1, s2});
        write_file(a, "edited meanwhile");
        auto answer = act(action, {a, b, s1, s2});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        for (const auto& p : {a, b, s1, s2}) {
            EXPECT_FALSE(fs::exists(p)) << p;
            EXPECT_FALSE(has_row(p)) << p;
        }
    }
    EXPECT_EQ(read_file(target() / "a.jpg"), "edited meanwhile");
}

// Only paths that the library holds as photos, as absolute paths of regular files named as photos.
TEST_F(FileActionSafety, AnythingButAPhotoOfTheLibraryIsRefused) {
    const auto folder = tmp_.path() / "album";
    tmp_.write("album/inside.jpg", "inside");
    add_row(folder.string());
    const auto outside = tmp_.write("outside.jpg", "not in the library").string();
    const auto fifo = (tmp_.path() / "fifo.jpg").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    add_row(fifo);
    add_row("relative/a.jpg");
    fs::create_directories(tmp_.path() / "relative");
    tmp_.write("relative/a.jpg", "relative");
    // What a catalog's "notes.txt\0.jpg" became before its texts were checked.
    const auto notes = tmp_.write("notes.txt", "notes").string();
    add_row(notes);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {folder.string(), kNotRegularFileText},
        {notes, kNotPhotoNameText},
        {"relative/a.jpg", kNotAbsoluteText},
        {outside, kNotInLibraryText},
        {fifo, kNotRegularFileText},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(c.first);
    for (Action action : kAllActions) {
        SCOPED_TRACE(action_name(action));
        auto answer = act(action, paths);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), refused(cases));
        EXPECT_EQ(read_file(folder / "inside.jpg"), "inside");
        EXPECT_EQ(read_file(outside), "not in the library");
        EXPECT_EQ(read_file(notes), "notes");
        EXPECT_EQ(read_file(tmp_.path() / "relative/a.jpg"), "relative");
        struct stat st {};
        EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        EXPECT_TRUE(has_row(folder.string()));
        EXPECT_TRUE(has_row(fifo));
        EXPECT_TRUE(nothing_moved());
        const auto trashed = TrashHome::dir / "Trash/files";
        EXPECT_TRUE(!fs::exists(trashed) || fs::is_empty(trashed));
    }
}

// Only "no such file" and "not a directory" mean the file is gone; any other failure to examine it
// is a failure, counted, and its row stays.
TEST_F(FileActionSafety, FileThatCannotBeExaminedIsAFailureNotGone) {
    const auto loop = (tmp_.path() / "loop.jpg").string();
    fs::create_symlink(loop, loop);  // a link to itself: ELOOP
    add_row(loop);
    const auto too_long = (tmp_.path() / (std::string(300, 'n') + ".jpg")).string();  // ENAMETOOLONG
    add_row(too_long);
    std::vector<std::pair<std::string, std::string>> cases = {
        {loop, "Too many levels of symbolic links (os error 40)"},
        {too_long, "File name too long (os error 36)"},
    };
    if (::geteuid() != 0) {  // root reads every folder, so this case needs an ordinary user
        const auto shut = tmp_.write("shut/a.jpg", "a").string();
        add_row(shut);
        fs::permissions(tmp_.path() / "shut", fs::perms::none);
        cases.push_back({shut, "Permission denied (os error 13)"});
    }
    // Gone for sure: missing, and a path through a file.
    const auto missing = (tmp_.path() / "missing.jpg").string();
    const auto through_file = (tmp_.write("plain.jpg", "p") / "a.jpg").string();

    for (Action action : kAllActions) {
        SCOPED_TRACE(action_name(action));
        std::vector<std::string> paths{missing, through_file};
        add_row(missing);
        add_row(through_file);
        for (const auto& c : cases) paths.push_back(c.first);
        auto answer = act(action, paths);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), refused(cases));
        for (const auto& c : cases) EXPECT_TRUE(has_row(c.first)) << c.first;
        EXPECT_TRUE(fs::is_symlink(loop));
        // A delete drops the rows of the files that are gone; a move leaves them.
        EXPECT_EQ(has_row(missing), action == Action::move);
        EXPECT_EQ(has_row(through_file), action == Action::move);
        EXPECT_EQ(scalar("SELECT failed_count FROM action_history ORDER BY id DESC LIMIT 1"),
                  static_cast<int64_t>(cases.size()));
        EXPECT_EQ(scalar("SELECT success_count FROM action_history ORDER BY id DESC LIMIT 1"), 0);
        sql("DELETE FROM photos WHERE path IN (" + quoted(missing) + ", " + quoted(through_file) + ")");
    }
    if (::geteuid() != 0) fs::permissions(tmp_.path() / "shut", fs::perms::owner_all);
}

// Another connection holds the write lock past the busy timeout: the repair fails, the files stay
// done, and the history row is still written once the lock is free.
TEST_F(FileActionSafety, FailedRepairStillWritesTheHistoryRow) {
    const auto a = photo("a.jpg", "a");
    auto holder = library();
    ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('held', '1');"));
    // Longer than every repair step and one ordinary busy wait together.
    std::jthread release([&holder] {
        std::this_thread::sleep_for(std::chrono::seconds(22));
        (void)holder.exec("COMMIT");
    });

    auto answer = act(Action::remove, {a});
    release.join();
    ASSERT_FALSE(answer.has_value());
    // The file went; only the library could not follow, and the answer says so.
    EXPECT_TRUE(
        answer.error().starts_with("The files were deleted, but the library could not be updated:\nBatch DB "
                                   "delete error: database is locked"))
        << answer.error();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM action_history WHERE action_type = 'delete' AND success_count = 1"), 1);
}

}  // namespace
}  // namespace dupliscope::testing
