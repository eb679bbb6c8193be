// Hidden names carry the name they stand for, and the recovery gives every hidden file that no
// running action holds a visible name back (or removes a link or copy that holds nothing unique).
#include "engine/file_ops/hidden_recovery.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/file_ops/file_ops_move.hpp"
#include "engine/file_ops/hidden_names.hpp"
#include "engine/file_ops/removal_record.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void write_at(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

TEST(HiddenNames, CarryTheOriginalWithinOneNameAndCutLongOnesWhole) {
    const std::string long_stem(300, 'x');
    std::string accented;
    while (accented.size() < 300) accented += "\xC3\xA9";  // é, two bytes each
    struct Case {
        std::string original;
        bool cut;
        std::string ending;  // what the carried name ends with
    } cases[] = {
        {"IMG_0001.jpg", false, "IMG_0001.jpg"}, {std::string(200, 'y') + ".jpeg", false, ".jpeg"},
        {long_stem + ".heic", true, ".heic"},    {accented + ".jpg", true, ".jpg"},
        {std::string(290, 'z'), true, "zzz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.original.substr(0, 20));
        const auto hidden = hidden_name(kSetAsidePrefix, c.original);
        EXPECT_LE(hidden.name.size(), size_t{NAME_MAX});
        EXPECT_TRUE(is_valid_utf8(hidden.name));
        EXPECT_EQ(hidden.cut, c.cut);
        const auto carried = original_of_hidden(hidden.name, kSetAsidePrefix);
        ASSERT_TRUE(carried.has_value());
        EXPECT_TRUE(carried->ends_with(c.ending)) << *carried;
        if (!c.cut) {
            EXPECT_EQ(*carried, c.original);
        }
        EXPECT_FALSE(original_of_hidden(hidden.name, kProbePrefix).has_value());
    }
    EXPECT_FALSE(original_of_hidden(".dupliscope-aside-abcdefghijkl", kSetAsidePrefix).has_value());
}

// Each kind of leftover of a killed run, as the recovery leaves it.
TEST(HiddenRecovery, GivesEveryFreeHiddenFileAVisibleNameOrRemovesWhatHoldsNothingUnique) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "photos";
    fs::create_directories(dir);
    auto hide = [&](const char* prefix, const std::string& original, const std::string& bytes) {
        const auto path = dir / hidden_name(prefix, original).name;
        write_at(path, bytes);
        return path;
    };
    // Set aside: back under its name, or beside it when a new file took the name.
    hide(kSetAsidePrefix, "a.jpg", "aside a");
    hide(kSetAsidePrefix, "b.jpg", "aside b");
    tmp.write("photos/b.jpg", "new b");
    // A probe link beside its photo goes; one that is the last name of its file is made visible.
    const auto kept = tmp.write("photos/c.jpg", "c");
    ASSERT_EQ(::link(kept.c_str(), (dir / hidden_name(kProbePrefix, "c.jpg").name).c_str()), 0);
    hide(kProbePrefix, "d.jpg", "last name of d");
    // A name from before names were carried is made visible as it is.
    tmp.write("photos/.dupliscope-aside-0123456789ab", "old aside");
    // A move's copy that never got its name goes.
    tmp.write(std::string("photos/") + kMoveTemporaryPrefix + "Xy12zq", "half a copy");
    // A file a running action holds stays as it is.
    const auto held_path = hide(kSetAsidePrefix, "e.jpg", "held");
    const UniqueFd held = hold_hidden_lock(held_path);
    ASSERT_TRUE(held);
    // A name too long to be carried whole comes back whole from the record's note.
    // ... and when that name was taken, a numbered one that still fits.
    const std::string long_name = std::string(250, 'L') + ".jpg";
    const auto cut = hide(kSetAsidePrefix, long_name, "long");
    write_at(dir / long_name, "other long");
    const std::string long_variant = std::string(249, 'L') + "_1.jpg";

    // A move's source whose copy got its name is done; one whose copy is still hidden comes back.
    const auto arrived = hide(kSetAsidePrefix, "f.jpg", "moved f");
    const auto pending = hide(kSetAsidePrefix, "g.jpg", "moving g");
    const auto target = tmp.write("target/f.jpg", "moved f");
    const auto pending_copy = tmp.write("target/.dupliscope-move-pending", "moving g");
    RecordNotes notes{.whole_names = {{cut.string(), long_name}},
                      .moved_copies = {{arrived.string(),
                                        {(tmp.path() / "target/.gone").string(),
                                         {(tmp.path() / "target/taken.jpg").string(), target.string()}}},
                                       {pending.string(), {pending_copy.string(), {target.string()}}}},
                      .links = {},
                      .trashed = {},
                      .temporaries = {}};

    const RecoveryCount count = recover_hidden_files(dir, notes);
    EXPECT_EQ(count.restored, 6u);
    EXPECT_EQ(count.removed, 3u);
    EXPECT_EQ(count.left, 1u);

    EXPECT_EQ(read_file(dir / "a.jpg"), "aside a");
    EXPECT_EQ(read_file(dir / "b.jpg"), "new b");
    EXPECT_EQ(read_file(dir / "b_1.jpg"), "aside b");
    EXPECT_EQ(read_file(dir / "c.jpg"), "c");
    EXPECT_EQ(fs::hard_link_count(dir / "c.jpg"), 1u);
    EXPECT_EQ(read_file(dir / "d.jpg"), "last name of d");
    EXPECT_EQ(read_file(dir / "dupliscope-aside-0123456789ab"), "old aside");
    EXPECT_EQ(read_file(dir / long_name), "other long");
    EXPECT_EQ(read_file(dir / long_variant), "long");
    EXPECT_EQ(read_file(dir / "g.jpg"), "moving g");
    std::vector<std::string> expected{
        held_path.filename().string(),   "a.jpg", "b.jpg",   "b_1.jpg",   "c.jpg", "d.jpg",
        "dupliscope-aside-0123456789ab", "g.jpg", long_name, long_variant};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected);
}

// Only the records of actions that are over are put right and dropped; a running one's stays.
TEST(HiddenRecovery, RecordsOfFinishedRunsAreWorkedOffAndDropped) {
    TempDir tmp;
    const fs::path records = tmp.path() / "records", killed_dir = tmp.path() / "killed",
                   running_dir = tmp.path() / "running", clean_dir = tmp.path() / "clean";
    for (const auto& dir : {killed_dir, running_dir, clean_dir}) fs::create_directories(dir);
    const std::string long_name = std::string(240, 'k') + ".png";
    {
        // The killed run: its record is left as a killed process leaves it.
        RemovalRecord killed(records, {killed_dir});
        ASSERT_TRUE(killed.written());
        const auto aside =
            place_under_hidden_name(killed_dir, kSetAsidePrefix, long_name, [&](const fs::path& p) {
                write_at(p, "k");
                return 0;
            });
        ASSERT_TRUE(aside.has_value());
        note_hidden_left();
    }
    {
        // A run that ends cleanly leaves no record behind.
        RemovalRecord clean(records, {clean_dir});
        ASSERT_TRUE(clean.written());
    }
    ASSERT_EQ(names_in(records).size(), 1u);
    RemovalRecord running(records, {running_dir});
    const auto running_aside = running_dir / hidden_name(kSetAsidePrefix, "r.jpg").name;
    write_at(running_aside, "r");
    const UniqueFd running_lock = hold_hidden_lock(running_aside);

    const RecoveryCount count = recover_unfinished_actions(records);
    EXPECT_EQ(count.restored, 1u);
    EXPECT_EQ(count.left, 0u);
    EXPECT_EQ(read_file(killed_dir / long_name), "k");
    EXPECT_EQ(names_in(killed_dir), std::vector<std::string>{long_name});
    EXPECT_EQ(names_in(running_dir), std::vector<std::string>{running_aside.filename().string()});
    EXPECT_EQ(names_in(records).size(), 1u) << "the running action's record stays";
}

}  // namespace
}  // namespace dupliscope

namespace dupliscope {
namespace {

// The record of a killed run over two folders, each with a photo set aside in it: the record's
// bytes, and the photos' hidden paths.
struct KilledRun {
    std::string bytes;
    fs::path record;
    std::vector<fs::path> hidden;
};

KilledRun killed_run(const fs::path& records, const std::vector<fs::path>& folders) {
    KilledRun run;
    {
        RemovalRecord record(records, folders);
        EXPECT_TRUE(record.written());
        for (const auto& folder : folders) {
            const auto aside =
                place_under_hidden_name(folder, kSetAsidePrefix, "p.jpg", [&](const fs::path& p) {
                    write_at(p, "photo of " + folder.filename().string());
                    return 0;
                });
            run.hidden.push_back(*aside);
        }
        note_whole_name(folders.front() / ".unused", "unused.jpg");  // the last entry
        note_hidden_left();
    }
    run.record = fs::directory_iterator(records)->path();
    run.bytes = read_file(run.record);
    return run;
}

// A record that cannot be read whole is set aside under a name that says so and kept for good;
// the folders it still names are put right, and a photo it no longer names stays hidden (nothing
// says where it is).
TEST(DamagedRecord, KeepsWhatCanBeReadAndSetsTheRecordAside) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> damage;
        std::vector<bool> restored;  // per folder
    };
    auto cut_before = [](const std::string& bytes, char entry, int nth) {
        size_t at = 0;
        for (int i = 0; i <= nth; ++i) at = bytes.find(std::string(1, '\0') + entry, at + 1);
        return at + 1;
    };
    const std::vector<Case> cases{
        {"last entry cut", [](const std::string& b) { return b.substr(0, b.size() - 3); }, {true, true}},
        {"truncated within the folders",
         [&](const std::string& b) { return b.substr(0, cut_before(b, 'F', 1) + 4); },
         {true, false}},
        {"garbage between entries",
         [&](const std::string& b) {
             const size_t at = cut_before(b, 'F', 1);
             return b.substr(0, at) + "\x7f\x01garbage\xff" + std::string(1, '\0') + b.substr(at);
         },
         {true, true}},
        {"garbage only",
         [](const std::string&) { return std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10); },
         {false, false}},
        {"empty", [](const std::string&) { return std::string(); }, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path records = tmp.path() / "records";
        std::vector<fs::path> folders{tmp.path() / "one", tmp.path() / "two"};
        for (const auto& folder : folders) fs::create_directories(folder);
        const KilledRun run = killed_run(records, folders);
        write_at(run.record, c.damage(run.bytes));

        for (int pass = 0; pass < 2; ++pass) {
            (void)recover_unfinished_actions(records);
            EXPECT_EQ(names_in(records),
                      std::vector<std::string>{run.record.filename().string() + kDamagedRecordSuffix});
        }
        for (size_t i = 0; i < folders.size(); ++i) {
            const std::string visible = c.restored[i] ? "p.jpg" : run.hidden[i].filename().string();
            EXPECT_EQ(names_in(folders[i]), std::vector<std::string>{visible}) << folders[i];
            EXPECT_EQ(read_file(folders[i] / visible), "photo of " + folders[i].filename().string());
        }
    }
}

// Two killed runs over one folder, only one of which saw the move's copy arrive: the source is
// not put back beside its copy, whichever record is read first.
TEST(HiddenRecovery, RecordsOverOneFolderAreReadTogether) {
    TempDir tmp;
    const fs::path records = tmp.path() / "records", source = tmp.path() / "source",
                   target = tmp.path() / "target";
    fs::create_directories(source);
    fs::create_directories(target);
    const fs::path aside = source / hidden_name(kSetAsidePrefix, "m.jpg").name;
    for (int run = 0; run < 2; ++run) {
        RemovalRecord record(
            records, run == 0 ? std::vector<fs::path>{source} : std::vector<fs::path>{source, target});
        ASSERT_TRUE(record.written());
        if (run == 1) {
            write_at(aside, "moved m");
            note_moved_copy(aside, target / ".dupliscope-move-abc123", target / "m.jpg");
            write_at(target / "m.jpg", "moved m");
        }
        note_hidden_left();
    }
    ASSERT_EQ(names_in(records).size(), 2u);

    const RecoveryCount count = recover_unfinished_actions(records);
    EXPECT_EQ(count.removed, 1u);
    EXPECT_EQ(count.restored, 0u);
    EXPECT_EQ(names_in(source), std::vector<std::string>{});
    EXPECT_EQ(names_in(target), std::vector<std::string>{"m.jpg"});
    EXPECT_EQ(read_file(target / "m.jpg"), "moved m");
    EXPECT_EQ(names_in(records), std::vector<std::string>{});
}

// A record written by the previous version knows each folder's drive as "{type}:{top}": it is
// still read and recovered where that drive is, and kept (its photo left hidden) where it is not.
TEST(HiddenRecovery, RecordsOfThePreviousVersionAreStillRecovered) {
    struct Case {
        const char* name;
        bool drive_there;
    };
    for (const Case& c : {Case{"drive there", true}, Case{"drive away", false}}) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path records = tmp.path() / "records", folder = tmp.path() / "photos";
        fs::create_directories(records);
        fs::create_directories(folder);
        const auto aside = place_under_hidden_name(folder, kSetAsidePrefix, "p.jpg", [&](const fs::path& p) {
            write_at(p, "photo");
            return 0;
        });
        ASSERT_TRUE(aside.has_value());
        const std::string drive = drive_of(folder);
        ASSERT_FALSE(drive.empty());
        const std::string noted = c.drive_there ? drive : drive.substr(0, drive.find(':')) + ":/unplugged";
        using namespace std::string_literals;
        write_at(records / "1-2", "V1\0F"s + folder.string() + "\0W"s + noted + "\0"s);

        (void)recover_unfinished_actions(records);
        if (c.drive_there) {
            EXPECT_EQ(names_in(folder), std::vector<std::string>{"p.jpg"});
            EXPECT_EQ(read_file(folder / "p.jpg"), "photo");
            EXPECT_EQ(names_in(records), std::vector<std::string>{});
        } else {
            EXPECT_EQ(names_in(folder), std::vector<std::string>{aside->filename().string()});
            EXPECT_EQ(names_in(records), std::vector<std::string>{"1-2"});
        }
    }
}

// A rename on a drive without links reserves its target with an empty file first: killed before
// the rename itself, the empty reservation goes and the photo stays, both where the target was a
// hidden name (a spare set aside) and where it was a visible one (a move).
TEST(HiddenRecovery, AnEmptyReservationLeftByAKilledRenameGoes) {
    TempDir tmp;
    const fs::path records = tmp.path() / "records", folder = tmp.path() / "photos";
    fs::create_directories(folder / "sub");
    const fs::path photo = folder / "p.jpg", other = folder / "q.jpg";
    const fs::path aside = folder / hidden_name(kSetAsidePrefix, "p.jpg").name, moved = folder / "sub" / "q.jpg";
    {
        RemovalRecord record(records, {folder, folder / "sub"});
        ASSERT_TRUE(record.written());
        write_at(photo, "photo p");
        write_at(other, "photo q");
        for (const auto& [from, to] : {std::pair{photo, aside}, std::pair{other, moved}}) {
            ASSERT_EQ(note_link(from, to), 0);
            write_at(to, "");
        }
        note_hidden_left();
    }
    recover_unfinished_actions(records);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"p.jpg", "q.jpg", "sub"}));
    EXPECT_EQ(names_in(folder / "sub"), std::vector<std::string>{});
    EXPECT_EQ(read_file(photo), "photo p");
    EXPECT_EQ(read_file(other), "photo q");
    EXPECT_EQ(names_in(records), std::vector<std::string>{});
}

// A move killed once its copy had its name, whose target folder was then removed with the copy
// while the program was not running: the target's drive is here, so the source does not wait for
// it and comes back under its name; the record stays, as for any folder that cannot be reached.
TEST(HiddenRecovery, SourceOfAMoveWhoseTargetFolderWasRemovedComesBack) {
    TempDir tmp;
    const fs::path records = tmp.path() / "records", source = tmp.path() / "source",
                   target = tmp.path() / "target";
    fs::create_directories(source);
    fs::create_directories(target);
    const fs::path aside = source / hidden_name(kSetAsidePrefix, "m.jpg").name;
    {
        RemovalRecord record(records, {source, target});
        ASSERT_TRUE(record.written());
        write_at(aside, "moved m");
        ASSERT_EQ(note_moved_copy(aside, target / ".dupliscope-move-abc123", target / "m.jpg"), 0);
        write_at(target / "m.jpg", "moved m");
        note_hidden_left();
    }
    fs::remove_all(target);

    const RecoveryCount count = recover_unfinished_actions(records);
    EXPECT_EQ(count.restored, 1u);
    EXPECT_EQ(names_in(source), std::vector<std::string>{"m.jpg"});
    EXPECT_EQ(read_file(source / "m.jpg"), "moved m");
    EXPECT_EQ(names_in(records).size(), 1u);
}

}  // namespace
}  // namespace dupliscope
