// The record of a file action keeps what a killed run left until it is settled: a card unplugged
// before the recovery, a rename cut between its link and its unlink (NTFS), a trashing cut short,
// and a data folder that cannot take the record at all. Each run is killed at one exact step: the
// child dies inside the system call it was about to make.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "app/commands_file_actions.hpp"
#include "engine/file_ops/removal_record.hpp"
#include "file_actions_fixture.hpp"
#include "killed_at_call.hpp"
#include "support/trash_home.hpp"

namespace dupliscope::testing {
namespace {

// A drive image that the test can unplug and plug in again, at the same place or another.
class Card {
  public:
    Card(const fs::path& image, const char* make, const char* mount) : image_(image), mount_(mount) {
        made_ = std::system((std::string(make) + " " + image_.string() + " >/dev/null 2>&1").c_str()) == 0;
    }
    ~Card() { unplug(); }
    bool made() const { return made_; }
    bool plug(const fs::path& at) {
        fs::create_directories(at);
        const std::string command =
            std::string(mount_) + " " + image_.string() + " " + at.string() + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return false;
        at_ = at;
        return true;
    }
    void unplug() {
        if (at_.empty()) return;
        // The FUSE program may still be finishing a write: try a few times before detaching.
        for (int attempt = 0; attempt < 50 && ::umount2(at_.c_str(), 0) != 0 && errno == EBUSY; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)::umount2(at_.c_str(), MNT_DETACH);
        at_.clear();
    }

  private:
    fs::path image_;
    const char* mount_;
    fs::path at_;
    bool made_ = false;
};

constexpr const char* kMakeExfat = "truncate -s 8M {} && mkfs.exfat";
constexpr const char* kMakeNtfs = "truncate -s 8M {} && mkntfs -F -Q";
constexpr const char* kMakeFat32 = "truncate -s 40M {} && mkfs.vfat -F 32";

std::string make_command(const char* pattern, const fs::path& image) {
    std::string out = pattern;
    out.replace(out.find("{}"), 2, image.string());
    return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file below `folder` (relative path -> bytes), hidden ones and the trash's included.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) out[fs::relative(entry.path(), folder).string()] = read_file(entry.path());
    return out;
}

// Every name in `folder` (not below), sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class RecordedActions : public LibraryTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "mounting drive images needs root and /dev/fuse";
    }
    void TearDown() override { fs::remove_all(TrashHome::dir / "Trash"); }
    fs::path records() const { return data_ / kRemovalRecordsFolder; }

    CommandResult act(Action action, const std::vector<fs::path>& files, const fs::path& target = {}) {
        Json paths = Json::array();
        for (const auto& file : files) paths.push_back(file.string());
        if (action == Action::move || action == Action::move_across)
            return call(cmd_move_files, tc_.ctx, {{"paths", paths}, {"targetDir", target.string()}});
        return call(cmd_delete_files, tc_.ctx, {{"paths", paths}, {"permanent", action == Action::remove}});
    }

    // Runs the action in a child that dies at `call` of a path holding `path` (before it, or right
    // after it succeeded); answers whether it died there (rather than ending).
    bool killed_at(const char* call_name, const std::string& path, Action action, const fs::path& file,
                   const fs::path& target = {}, DieWhen when = DieWhen::before) {
        const pid_t child = ::fork();
        if (child == 0) {
            die_at_call(call_name, path.c_str(), when);
            (void)act(action, {file}, target);
            ::_exit(0);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
               WTERMSIG(status) == SIGKILL;
    }

    // A pair: the spare at `spare` and its twin at `twin`, one exact group in the library.
    void pair(const fs::path& spare, const fs::path& twin, const std::string& bytes) {
        write_file(spare, bytes);
        write_file(twin, bytes);
        add_photo(spare.string(), "h-" + spare.filename().string());
        add_photo(twin.string(), "h-" + spare.filename().string());
    }
};

// A move off an exFAT card killed after the photo was set aside; the card is unplugged when the
// recovery first runs. The record stays through that recovery and a later action; plugged in at
// another place, the card is found there and the photo comes back under its name, and so it is
// where the card was first. Also when the photo stood at the card's top, whose mount point is an
// empty folder while unplugged.
TEST_F(RecordedActions, UnpluggedCardKeepsTheRecordUntilItIsBack) {
    const fs::path at = tmp_.path() / "card", elsewhere = tmp_.path() / "card-elsewhere";
    const fs::path off = tmp_.path() / "off", keep = tmp_.path() / "keep";
    for (const fs::path& folder : {fs::path("DCIM"), fs::path()}) {
        SCOPED_TRACE("photo in the card's " + (folder.empty() ? std::string("top") : folder.string()));
        const fs::path image = tmp_.path() / ("card" + std::to_string(folder.empty()) + ".img");
        Card card(image, make_command(kMakeExfat, image).c_str(), "mount -t exfat-fuse -o loop");
        ASSERT_TRUE(card.made());
        ASSERT_TRUE(card.plug(at));
        const std::string bytes = std::string(300'000, 'c') + folder.string();
        const fs::path photo = at / folder / "IMG_7.jpg";
        pair(photo, keep / "IMG_7.jpg", bytes);
        fs::create_directories(off);

        // Dies as the copy is about to get its name: the photo is set aside on the card.
        ASSERT_TRUE(killed_at("renameat2", ".dupliscope-move-", Action::move_across, photo, off));
        ASSERT_FALSE(fs::exists(photo));
        ASSERT_EQ(names_in(records()).size(), 1u);

        card.unplug();
        recover_interrupted_actions(tc_.ctx);
        EXPECT_EQ(names_in(records()).size(), 1u) << "the record stays while the card is away";
        EXPECT_EQ(names_in(off), std::vector<std::string>{}) << "the unfinished copy goes";
        auto answer = act(Action::move_across, {}, off);
        EXPECT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(names_in(records()).size(), 1u) << "and through a later action";

        ASSERT_TRUE(card.plug(elsewhere));
        recover_interrupted_actions(tc_.ctx);
        EXPECT_TRUE(read_file(elsewhere / folder / "IMG_7.jpg") == bytes);
        EXPECT_EQ(names_in(elsewhere / folder), std::vector<std::string>{"IMG_7.jpg"});
        EXPECT_EQ(names_in(records()), std::vector<std::string>{}) << "put right at the other place";
        card.unplug();

        ASSERT_TRUE(card.plug(at));
        recover_interrupted_actions(tc_.ctx);
        EXPECT_EQ(read_file(photo), bytes);
        EXPECT_EQ(names_in(at / folder), std::vector<std::string>{"IMG_7.jpg"});
        EXPECT_EQ(read_file(keep / "IMG_7.jpg"), bytes);
        EXPECT_EQ(names_in(off), std::vector<std::string>{});
        EXPECT_EQ(names_in(records()), std::vector<std::string>{});
        EXPECT_TRUE(has_row(photo.string()));
        card.unplug();
        sql("DELETE FROM photos");
        fs::remove_all(keep);
    }
}

// A move between the local disk and an exFAT card, killed just before or just after its copy took
// its name, with the card unplugged before the recovery and another killed run's record naming the
// local folder too. While the card is away nothing is put back and the move's record stays; once
// it is back, the photo stands once (where the move had got to) besides its kept twin, with
// nothing hidden and no record left.
TEST_F(RecordedActions, MoveWaitsForTheCardOnEitherSide) {
    struct Case {
        const char* name;
        bool onto_card;  // from the local disk onto the card (else off the card)
        const char* dies_at;
        const char* dies_on;
        bool arrived;  // the photo ends in the target (else back in its folder)
    };
    const Case cases[] = {
        {"onto the card, copy named", true, "unlink", ".dupliscope-aside-", true},
        {"onto the card, copy not named", true, "renameat2", ".dupliscope-move-", false},
        {"off the card, copy named", false, "unlink", ".dupliscope-aside-", true},
        {"off the card, copy not named", false, "renameat2", ".dupliscope-move-", false},
    };
    const fs::path at = tmp_.path() / "card", image = tmp_.path() / "card.img";
    Card card(image, make_command(kMakeExfat, image).c_str(), "mount -t exfat-fuse -o loop");
    ASSERT_TRUE(card.made());
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(card.plug(at));
        const std::string tag = std::to_string(index++);
        const fs::path local = tmp_.path() / ("local" + tag), on_card = at / ("card" + tag);
        const fs::path from = c.onto_card ? local : on_card, target = c.onto_card ? on_card : local;
        const fs::path photo = from / "m.jpg", twin = tmp_.path() / ("keep" + tag) / "m.jpg";
        const std::string bytes = std::string(200'000, 'm') + c.name;
        pair(photo, twin, bytes);
        fs::create_directories(target);

        ASSERT_TRUE(killed_at(c.dies_at, c.dies_on, Action::move_across, photo, target));
        const std::vector<std::string> move_record = names_in(records());
        ASSERT_EQ(move_record.size(), 1u);
        {
            RemovalRecord other(records(), {local});
            ASSERT_TRUE(other.written());
            note_hidden_left();
        }
        const std::vector<std::string> local_before = names_in(local);

        card.unplug();
        recover_interrupted_actions(tc_.ctx);
        const std::vector<std::string> kept_records = names_in(records());
        EXPECT_TRUE(std::ranges::find(kept_records, move_record.front()) != kept_records.end())
            << "the move's record stays while the card is away";
        if (c.onto_card) {
            EXPECT_EQ(names_in(local), local_before) << "the set-aside source waits for the card";
            EXPECT_FALSE(fs::exists(photo));
        } else {
            EXPECT_EQ(names_in(local), c.arrived ? std::vector<std::string>{"m.jpg"} : std::vector<std::string>{})
                << "the copy stays when it has its name, and goes when it has not";
        }

        ASSERT_TRUE(card.plug(at));
        recover_interrupted_actions(tc_.ctx);
        const fs::path ends = c.arrived ? target / "m.jpg" : photo;
        EXPECT_EQ(names_in(ends.parent_path()), std::vector<std::string>{"m.jpg"});
        EXPECT_EQ(names_in(c.arrived ? from : target), std::vector<std::string>{});
        EXPECT_TRUE(read_file(ends) == bytes) << ends << " holds " << fs::file_size(ends) << " bytes";
        EXPECT_TRUE(read_file(twin) == bytes);
        EXPECT_EQ(names_in(records()), std::vector<std::string>{});
        card.unplug();
        sql("DELETE FROM photos");
    }
}

// Cards of one kind are used in turn at one place. A run is killed on card A; when the recovery
// runs, card B sits at A's place with the same folders, a photo of its own under the name A's
// photo had, a file under the very hidden name A's photo stands under, and another program's trash
// record of that name without its file. B is left exactly as it was and A's record is kept
// (through a later action too); A is then put right where it comes back, at its place or at
// another, and only then is its record dropped.
TEST_F(RecordedActions, AnotherCardAtThePlaceIsLeftAloneAndTheCardIsFoundWhereverItIs) {
    struct Kind {
        const char* name;
        const char* make;
        const char* mount;
    };
    struct Kill {
        const char* name;
        Action action;
        const char* call;
        const char* dies_at;
    };
    const Kind kinds[] = {{"exFAT", kMakeExfat, "mount -t exfat-fuse -o loop"},
                          {"FAT32", kMakeFat32, "fusefat -o rw+"}};
    const Kill kills[] = {
        {"delete killed after the aside rename", Action::remove, "unlink", "/.dupliscope-aside-"},
        {"move off the card killed as its copy gets its name", Action::move_across, "renameat2",
         ".dupliscope-move-"},
        {"recycle killed as the trash takes the photo", Action::recycle, "rename", "/files/"},
    };
    const fs::path at = tmp_.path() / "card", elsewhere = tmp_.path() / "card-elsewhere";
    const fs::path off = tmp_.path() / "off", keep = tmp_.path() / "keep";
    const std::string trash = ".Trash-" + std::to_string(::getuid());
    for (const Kind& kind : kinds) {
        for (const Kill& kill : kills) {
            for (const fs::path& back_at : {at, elsewhere}) {
                SCOPED_TRACE(std::string(kind.name) + ", " + kill.name + ", A back at " + back_at.string());
                const fs::path image_a = tmp_.path() / "a.img", image_b = tmp_.path() / "b.img";
                Card a(image_a, make_command(kind.make, image_a).c_str(), kind.mount);
                Card b(image_b, make_command(kind.make, image_b).c_str(), kind.mount);
                ASSERT_TRUE(a.made() && b.made());
                fs::create_directories(off);
                const std::string bytes = std::string(300'000, 'a') + kill.name;
                ASSERT_TRUE(a.plug(at));
                const fs::path photo = at / "DCIM/IMG_1.jpg";
                pair(photo, keep / "IMG_1.jpg", bytes);
                ASSERT_TRUE(killed_at(kill.call, kill.dies_at, kill.action, photo, off));
                ASSERT_EQ(names_in(records()).size(), 1u);
                std::vector<std::string> hidden_on_a;
                for (const auto& name : names_in(at / "DCIM"))
                    if (name.starts_with(".dupliscope-")) hidden_on_a.push_back(name);
                a.unplug();

                ASSERT_TRUE(b.plug(at));
                write_file(at / "DCIM/IMG_1.jpg", "card B's own IMG_1");
                write_file(at / "DCIM/IMG_2.jpg", "card B's IMG_2");
                for (const auto& name : hidden_on_a) write_file(at / "DCIM" / name, "card B's " + name);
                write_file(at / trash / "info/IMG_1.jpg.trashinfo", "[Trash Info]\nPath=DCIM/IMG_1.jpg\n");
                const auto card_b = files_below(at);
                recover_interrupted_actions(tc_.ctx);
                EXPECT_EQ(files_below(at), card_b) << "card B is left as it was";
                EXPECT_EQ(names_in(records()).size(), 1u) << "A's record waits for A";
                auto answer = act(Action::move_across, {}, off);
                EXPECT_TRUE(answer.has_value()) << answer.error();
                EXPECT_EQ(files_below(at), card_b) << "also through a later action";
                EXPECT_EQ(names_in(records()).size(), 1u);
                b.unplug();

                ASSERT_TRUE(a.plug(back_at));
                recover_interrupted_actions(tc_.ctx);
                EXPECT_EQ(names_in(back_at / "DCIM"), std::vector<std::string>{"IMG_1.jpg"});
                EXPECT_TRUE(read_file(back_at / "DCIM/IMG_1.jpg") == bytes);
                std::vector<std::string> on_a;
                for (const auto& [path, held] : files_below(back_at)) on_a.push_back(path);
                EXPECT_EQ(on_a, std::vector<std::string>{"DCIM/IMG_1.jpg"}) << "no other file anywhere on A";
                EXPECT_EQ(names_in(back_at / trash / "info"), std::vector<std::string>{});
                EXPECT_EQ(names_in(back_at / trash / "files"), std::vector<std::string>{});
                EXPECT_TRUE(read_file(keep / "IMG_1.jpg") == bytes);
                EXPECT_EQ(names_in(keep), std::vector<std::string>{"IMG_1.jpg"});
                EXPECT_EQ(names_in(off), std::vector<std::string>{});
                EXPECT_EQ(names_in(records()), std::vector<std::string>{});
                a.unplug();
                sql("DELETE FROM photos");
                fs::remove_all(keep);
                fs::remove(image_a);
                fs::remove(image_b);
            }
        }
    }
}

// NTFS through ntfs-3g renames by a link and an unlink. Killed between the two, the photo stands
// under two names; the recovery leaves one, and a photo is never in both a move's source and
// target. Moving it again adds no numbered name.
TEST_F(RecordedActions, NtfsRenameCutBetweenLinkAndUnlinkLeavesOneName) {
    const fs::path image = tmp_.path() / "ntfs.img", drive = tmp_.path() / "ntfs";
    Card card(image, make_command(kMakeNtfs, image).c_str(), "ntfs-3g");
    ASSERT_TRUE(card.made());
    ASSERT_TRUE(card.plug(drive));
    struct Case {
        const char* name;
        Action action;
        fs::path photo, twin, target;
        std::string dies_at;  // the unlink that ends the rename
        fs::path ends_at;     // where the photo is afterwards (empty: deleted)
    };
    const fs::path onto = tmp_.path() / "onto";
    const std::vector<Case> cases{
        {"delete: set aside",
         Action::remove,
         drive / "d/k1.jpg",
         drive / "d-keep/k1.jpg",
         {},
         "/d/k1.jpg",
         drive / "d/k1.jpg"},
        {"move within", Action::move, drive / "w/k1.jpg", drive / "w-keep/k1.jpg", drive / "w-target",
         "/w/k1.jpg", drive / "w-target/k1.jpg"},
        {"move onto: copy given its name", Action::move_across, onto / "k1.jpg", onto / "keep/k1.jpg",
         drive / "o-target", ".dupliscope-move-", drive / "o-target/k1.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = std::string(200'000, 'n') + c.name;
        pair(c.photo, c.twin, bytes);
        if (!c.target.empty()) fs::create_directories(c.target);

        ASSERT_TRUE(killed_at("unlink", c.dies_at, c.action, c.photo, c.target));
        recover_interrupted_actions(tc_.ctx);

        EXPECT_EQ(read_file(c.ends_at), bytes);
        EXPECT_EQ(fs::hard_link_count(c.ends_at), 1u);
        std::vector<std::string> in_source = names_in(c.photo.parent_path());
        std::erase(in_source, "keep");
        EXPECT_EQ(in_source,
                  c.ends_at == c.photo ? std::vector<std::string>{"k1.jpg"} : std::vector<std::string>{});
        if (!c.target.empty()) {
            EXPECT_EQ(names_in(c.target), std::vector<std::string>{"k1.jpg"});
        }
        EXPECT_EQ(read_file(c.twin), bytes);
        EXPECT_EQ(names_in(records()), std::vector<std::string>{});

        // The same action again: a photo already moved is skipped, one put back goes now.
        auto answer = act(c.action, {c.photo}, c.target);
        EXPECT_TRUE(answer.has_value()) << answer.error();
        EXPECT_FALSE(fs::exists(c.photo));
        if (!c.target.empty()) {
            EXPECT_EQ(names_in(c.target), std::vector<std::string>{"k1.jpg"});
            EXPECT_EQ(read_file(c.target / "k1.jpg"), bytes);
        }
        EXPECT_EQ(names_in(c.photo.parent_path()), c.photo.parent_path() == onto
                                                       ? std::vector<std::string>{"keep"}
                                                       : std::vector<std::string>{});
        EXPECT_EQ(read_file(c.twin), bytes);
        EXPECT_EQ(names_in(records()), std::vector<std::string>{});
        sql("DELETE FROM photos");
    }
}

// A recycle killed while the trash takes the photo (its deletion record written, or being
// written, and the file not yet in the trash): the next action removes that record and its
// temporary, and leaves every deletion record whose file is in the trash, and other programs'.
TEST_F(RecordedActions, KilledRecycleLeavesNoOrphanTrashRecord) {
    const fs::path trash = TrashHome::dir / "Trash";
    struct Case {
        const char* name;
        const char* dies_at;  // the rename the trashing was about to make
    } cases[] = {{"deletion record being written", "/Trash/info/"}, {"file about to go", "/Trash/files/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Another IMG_9.jpg already in the trash, and another program's record without a file.
        write_file(trash / "files/IMG_9.jpg", "trashed before");
        write_file(trash / "info/IMG_9.jpg.trashinfo", "[Trash Info]\nPath=/elsewhere/IMG_9.jpg\n");
        write_file(trash / "info/other.jpg.trashinfo", "[Trash Info]\nPath=/elsewhere/other.jpg\n");
        const fs::path photo = tmp_.path() / "r/IMG_9.jpg", twin = tmp_.path() / "r-keep/IMG_9.jpg";
        pair(photo, twin, std::string("recycled ") + c.name);

        ASSERT_TRUE(killed_at("rename", c.dies_at, Action::recycle, photo));
        std::cerr << "left in info/: " << ::testing::PrintToString(names_in(trash / "info")) << "\n";
        auto answer = act(Action::move_across, {}, tmp_.path() / "unused");
        EXPECT_TRUE(answer.has_value()) << answer.error();

        EXPECT_EQ(names_in(trash / "info"),
                  (std::vector<std::string>{"IMG_9.jpg.trashinfo", "other.jpg.trashinfo"}));
        EXPECT_EQ(names_in(trash / "files"), std::vector<std::string>{"IMG_9.jpg"});
        EXPECT_EQ(read_file(trash / "files/IMG_9.jpg"), "trashed before");
        EXPECT_EQ(read_file(photo), std::string("recycled ") + c.name);
        EXPECT_EQ(read_file(twin), std::string("recycled ") + c.name);
        EXPECT_EQ(names_in(photo.parent_path()), std::vector<std::string>{"IMG_9.jpg"});
        EXPECT_EQ(names_in(records()), std::vector<std::string>{});
        fs::remove_all(trash);
        sql("DELETE FROM photos");
    }
}

// A data folder that cannot take the record: every action refuses before it touches a file.
TEST_F(RecordedActions, FullDataFolderRefusesAndNothingMoves) {
    TmpfsMount small(data_, "1m");
    if (!small.ok()) GTEST_SKIP() << small.why();
    const fs::path photo = tmp_.path() / "f/IMG_5.jpg", twin = tmp_.path() / "f-keep/IMG_5.jpg";
    const fs::path target = tmp_.path() / "f-target";
    pair(photo, twin, "full");
    {
        // Fills what is left of the data folder.
        std::ofstream filler(data_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    const std::string where = (data_ / kRemovalRecordsFolder).string();
    const std::string why =
        ": the record that lets this action be put right after an interruption could not "
        "be written in " +
        where + ": No space left on device (os error 28)";
    for (const auto& [action, text] : {std::pair{Action::recycle, "Nothing was removed" + why},
                                       {Action::remove, "Nothing was removed" + why},
                                       {Action::move_across, "Nothing was moved" + why}}) {
        SCOPED_TRACE(action_name(action));
        auto answer = act(action, {photo}, target);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), text);
        EXPECT_EQ(read_file(photo), "full");
        EXPECT_EQ(names_in(photo.parent_path()), std::vector<std::string>{"IMG_5.jpg"});
        EXPECT_EQ(read_file(twin), "full");
        EXPECT_EQ(names_in(target), std::vector<std::string>{});
        EXPECT_TRUE(!fs::exists(TrashHome::dir / "Trash/files") ||
                    fs::is_empty(TrashHome::dir / "Trash/files"));
        EXPECT_EQ(names_in(records()), std::vector<std::string>{});
        EXPECT_TRUE(has_row(photo.string()));
    }
}

// A data folder that cannot take the recovery's own record: the recovery touches nothing (the
// photo a killed delete set aside stays so, with its record); once there is room, it comes back.
TEST_F(RecordedActions, FullDataFolderLeavesTheRecoveryForLater) {
    TmpfsMount small(data_, "1m");
    if (!small.ok()) GTEST_SKIP() << small.why();
    const fs::path photo = tmp_.path() / "f/IMG_6.jpg", twin = tmp_.path() / "f-keep/IMG_6.jpg";
    pair(photo, twin, "set aside");
    ASSERT_TRUE(killed_at("renameat2", "/IMG_6.jpg", Action::remove, photo, {}, DieWhen::after));
    const std::vector<std::string> hidden = names_in(photo.parent_path());
    ASSERT_EQ(hidden.size(), 1u);
    ASSERT_TRUE(hidden.front().starts_with(".dupliscope-aside-")) << hidden.front();
    const std::vector<std::string> record = names_in(records());
    ASSERT_EQ(record.size(), 1u);
    {
        std::ofstream filler(data_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }

    recover_interrupted_actions(tc_.ctx);
    EXPECT_EQ(names_in(photo.parent_path()), hidden);
    EXPECT_EQ(names_in(records()), record);

    fs::remove(data_ / "filler");
    recover_interrupted_actions(tc_.ctx);
    EXPECT_EQ(names_in(photo.parent_path()), std::vector<std::string>{"IMG_6.jpg"});
    EXPECT_EQ(read_file(photo), "set aside");
    EXPECT_EQ(read_file(twin), "set aside");
    EXPECT_EQ(names_in(records()), std::vector<std::string>{});
}

}  // namespace
}  // namespace dupliscope::testing
