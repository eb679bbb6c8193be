// The drives users plug in: exFAT and FAT32 through FUSE (no RENAME_NOREPLACE, no hard links, one
// made-up inode number for every listed entry, names that ignore case) and NTFS through ntfs-3g;
// btrfs and XFS, whose copies may share their blocks (reflinks) while being files of their own; an
// SMB share through libsmbclient (smbnetfs over a private smbd on 127.0.0.1: no rename or removal
// of an open file, no trash); and a drive that gives a file a new inode number with every rename
// and has neither links nor RENAME_NOREPLACE (a FUSE pass-through, as a share mounted without the
// server's numbers behaves). Each is made, mounted and unmounted inside its test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "app/commands_file_actions.hpp"
#include "app/commands_hashing.hpp"
#include "app/commands_scan.hpp"
#include "engine/file_ops/file_ops_targets.hpp"
#include "engine/file_ops/removal_record.hpp"
#include "file_actions_fixture.hpp"
#include "killed_at_call.hpp"
#include "platform/rename_no_replace.hpp"
#include "platform/trash.hpp"
#include "support/trash_home.hpp"
#include "unit/imaging/image_fixtures.hpp"

namespace dupliscope::testing {
namespace {

struct DriveKind {
    const char* name;
    const char* make;   // shell command; {image} is the image file
    const char* mount;  // shell command; {image} and {at}, {port} a free port on 127.0.0.1
    bool reflinks = false;  // twins are made as reflinked copies, sharing the spare's blocks
    const char* inside = "";   // where the drive's files are below {at}
    const char* stop = "";     // shell command run after the unmount
    bool has_trash = true;     // false: a recycle is refused and the file stays
    const char* needs = "true";  // shell command: the tools the drive needs are there
};

const DriveKind kExfat{"exFAT", "truncate -s 8M {image} && mkfs.exfat {image}",
                       "mount -t exfat-fuse -o loop {image} {at}"};
const DriveKind kFat32{"FAT32", "truncate -s 40M {image} && mkfs.vfat -F 32 {image}",
                       "fusefat -o rw+ {image} {at}"};
const DriveKind kNtfs{"NTFS", "truncate -s 8M {image} && mkntfs -F -Q {image}", "ntfs-3g {image} {at}"};
const DriveKind kBtrfs{"btrfs", "truncate -s 128M {image} && mkfs.btrfs -q {image}", "mount -o loop {image} {at}",
                       true};
const DriveKind kXfs{"XFS", "truncate -s 300M {image} && mkfs.xfs -q {image}", "mount -o loop {image} {at}", true};
const DriveKind kShare{"SMB_share", "true", SMB_SHARE_SCRIPT " start {image} {port} {at}", false,
                       "127.0.0.1:{port}/photos", SMB_SHARE_SCRIPT " stop {image} {at}", false,
                       "command -v smbd && command -v smbnetfs"};
const DriveKind kRenumbering{"renumbering", "mkdir -p {image}", RENUMBERING_FS " {image} {at}", false, "", "",
                             true, "test -x " RENUMBERING_FS};

void PrintTo(const DriveKind& kind, std::ostream* out) {
    *out << kind.name;
}

std::string filled(std::string command, const fs::path& image, const fs::path& at, int port = 0) {
    for (const auto& [key, value] : {std::pair{"{image}", image.string()}, std::pair{"{at}", at.string()},
                                     std::pair{"{port}", std::to_string(port)}})
        for (size_t i; (i = command.find(key)) != std::string::npos;)
            command.replace(i, std::strlen(key), value);
    return command;
}

// A file system image in `folder`, mounted on `folder`/drive for the life of the object.
class DriveImage {
  public:
    DriveImage(const DriveKind& kind, const fs::path& folder)
        : mount_point_(folder / "drive"), image_(folder / "drive.img"), port_(free_port()) {
        fs::create_directories(mount_point_);
        stop_ = filled(kind.stop, image_, mount_point_, port_);
        at_ = mount_point_ / filled(kind.inside, image_, mount_point_, port_);
        mount_ = filled(kind.mount, image_, mount_point_, port_) + " >/dev/null 2>&1";
        const std::string make = filled(kind.make, image_, mount_point_, port_) + " >/dev/null 2>&1";
        for (const std::string& command : {make, mount_}) {
            if (std::system(command.c_str()) != 0) {
                why_ = "failed: " + command;
                return;
            }
        }
        mounted_ = true;
    }
    ~DriveImage() {
        unmount();
        if (!stop_.empty()) (void)std::system((stop_ + " >/dev/null 2>&1").c_str());
    }
    // The drive taken away, as when it is unplugged (a drive of an image file: not a share).
    void unmount() {
        if (!mounted_) return;
        // The FUSE program may still be finishing a write: try a few times before detaching.
        int attempt = 0;
        while (attempt++ < 50 && ::umount2(mount_point_.c_str(), 0) != 0 && errno == EBUSY)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)::umount2(mount_point_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
    // The same drive mounted again at the same place.
    bool mount_again() {
        if (!mounted_) mounted_ = std::system(mount_.c_str()) == 0;
        return mounted_;
    }
    DriveImage(const DriveImage&) = delete;
    DriveImage& operator=(const DriveImage&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    const fs::path& at() const { return at_; }
    int port() const { return port_; }

  private:
    fs::path mount_point_, image_, at_;
    int port_;
    std::string mount_, stop_;
    bool mounted_ = false;
    std::string why_;
};

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every name under `root` that one of the file actions hides a file under.
std::vector<std::string> hidden_names_under(const fs::path& root) {
    std::vector<std::string> hidden;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().starts_with(".dupliscope-"))
            hidden.push_back(entry.path().string());
    return hidden;
}

class DriveTest : public LibraryTest, public ::testing::WithParamInterface<DriveKind> {
  protected:
    void SetUp() override {
        ASSERT_EQ(fs::path(g_get_user_data_dir()), TrashHome::dir);
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/fuse here: FUSE drives cannot be mounted";
        ASSERT_EQ(::geteuid(), 0u) << "mounting the drive images needs root";
        if (std::system(("(" + std::string(GetParam().needs) + ") >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << GetParam().name << " cannot be had here: " << GetParam().needs << " failed";
        drive_.emplace(GetParam(), tmp_.path());
        ASSERT_TRUE(drive_->ok()) << drive_->why();
    }
    void TearDown() override {
        drive_.reset();
        fs::remove_all(TrashHome::dir / "Trash");
    }
    fs::path drive() const { return drive_->at(); }
    // The records of file actions still open in the data folder.
    size_t records_left() const {
        const fs::path records = data_ / kRemovalRecordsFolder;
        if (!fs::exists(records)) return 0;
        return static_cast<size_t>(std::distance(fs::directory_iterator(records), fs::directory_iterator()));
    }
    fs::path drive_trash() const { return drive() / (".Trash-" + std::to_string(::getuid())) / "files"; }

    CommandResult act(Action action, const fs::path& path, const fs::path& target = {}) {
        const Json paths = Json::array({path.string()});
        if (action == Action::move || action == Action::move_across)
            return call(cmd_move_files, tc_.ctx, {{"paths", paths}, {"targetDir", target.string()}});
        return call(cmd_delete_files, tc_.ctx, {{"paths", paths}, {"permanent", action == Action::remove}});
    }

    std::optional<DriveImage> drive_;
};

using DriveActions = DriveTest;

// Each action removes a spare whose twin stays: on the drive, off it, within it and onto it. The
// spare is gone from its place and is where the action put it, the twin is untouched, and no
// hidden name is left on either disk.
TEST_P(DriveActions, EveryActionRemovesTheSpareAndLeavesNothingHidden) {
    struct Case {
        const char* name;
        Action action;
        fs::path from;    // the folder of the spare and its twin
        fs::path target;  // where a move puts the spare
    };
    const fs::path off = tmp_.path() / "off";
    fs::create_directories(off);
    const std::vector<Case> cases{
        {"recycle", Action::recycle, drive() / "recycle", {}},
        {"delete", Action::remove, drive() / "delete", {}},
        {"move off the drive", Action::move_across, drive() / "off", off},
        {"move within the drive", Action::move, drive() / "within", drive() / "within-target"},
        {"move onto the drive", Action::move_across, tmp_.path() / "onto", drive() / "onto-target"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = std::string(300'000, 'p') + c.name;  // more than one copy block
        fs::create_directories(c.from);
        if (!c.target.empty()) fs::create_directories(c.target);
        const fs::path spare = c.from / "IMG_1.jpg", twin = c.from / "IMG_1 copy.jpg";
        write_file(spare, bytes);
        if (GetParam().reflinks && c.from.string().starts_with(drive().string())) {
            const std::string copy = "cp --reflink=always '" + spare.string() + "' '" + twin.string() + "'";
            ASSERT_EQ(std::system(copy.c_str()), 0) << copy;
        } else {
            write_file(twin, bytes);
        }
        add_photo(spare.string(), c.name);
        add_photo(twin.string(), c.name);

        auto answer = act(c.action, spare, c.target);
        if (c.action == Action::recycle && !GetParam().has_trash) {
            // Refused in words, before anything moved.
            ASSERT_FALSE(answer.has_value());
            EXPECT_TRUE(answer.error().starts_with("Some files failed:\n" + spare.string() + ": " +
                                                   kTrashRefusedText + " ("))
                << answer.error();
            EXPECT_EQ(read_file(spare), bytes);
            EXPECT_EQ(read_file(twin), bytes);
            EXPECT_TRUE(has_row(spare.string()));
            continue;
        }
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, Json(nullptr)) << answer->dump();
        EXPECT_FALSE(fs::exists(spare));
        EXPECT_FALSE(has_row(spare.string()));
        EXPECT_EQ(read_file(twin), bytes);
        if (c.action == Action::recycle) {
            EXPECT_EQ(read_file(drive_trash() / "IMG_1.jpg"), bytes);
        }
        if (!c.target.empty()) {
            EXPECT_EQ(read_file(c.target / "IMG_1.jpg"), bytes);
        }
    }
    EXPECT_EQ(hidden_names_under(drive()), std::vector<std::string>{});
    EXPECT_EQ(hidden_names_under(tmp_.path() / "onto"), std::vector<std::string>{});
    EXPECT_EQ(hidden_names_under(off), std::vector<std::string>{});
    EXPECT_EQ(records_left(), 0u);
}

// The drives without RENAME_NOREPLACE and links, where a rename can replace.
using WithoutNoReplace = DriveTest;

// Another program saves a file under the name a move is about to give its photo, at the worst
// moment: once the name was found free and just before the photo is renamed there. Its file stays
// as it wrote it, and the photo takes the next free name.
TEST_P(WithoutNoReplace, AnotherProgramsFileUnderTheTargetNameStays) {
    const fs::path within = drive() / "within-target", onto = drive() / "onto-target";
    struct Case {
        const char* name;
        Action action;
        fs::path from;
        fs::path target;
    };
    for (const Case& c : {Case{"move within the drive", Action::move, drive() / "within", within},
                          Case{"move onto the drive", Action::move_across, tmp_.path() / "onto", onto}}) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.target);
        const std::string bytes = std::string(300'000, 'm') + c.name;
        const fs::path spare = c.from / "IMG_1.jpg", twin = c.from / "IMG_1 copy.jpg";
        write_file(spare, bytes);
        write_file(twin, bytes);
        add_photo(spare.string(), c.name);
        add_photo(twin.string(), c.name);
        const fs::path taken = c.target / "IMG_1.jpg";
        set_reserved_name_hook([&](const fs::path& to) {
            if (to != taken) return;
            const std::string writer = "printf 'saved by another program' > '" + to.string() + "'";
            EXPECT_EQ(std::system(writer.c_str()), 0) << writer;
        });
        auto answer = act(c.action, spare, c.target);
        set_reserved_name_hook({});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(read_file(taken), "saved by another program");
        EXPECT_EQ(read_file(c.target / "IMG_1_1.jpg"), bytes);
        EXPECT_FALSE(fs::exists(spare));
        EXPECT_EQ(read_file(twin), bytes);
    }
    EXPECT_EQ(hidden_names_under(drive()), std::vector<std::string>{});
    EXPECT_EQ(hidden_names_under(tmp_.path() / "onto"), std::vector<std::string>{});
    EXPECT_EQ(records_left(), 0u);
}

// The rename every step relies on never replaces a file, here too: a taken name is refused and
// both files stay as they were, a free name is taken.
TEST_P(DriveActions, RenameNeverReplaces) {
    const fs::path from = drive() / "from.jpg", taken = drive() / "taken.jpg", free = drive() / "free.jpg";
    write_file(from, "moving");
    write_file(taken, "staying");
    EXPECT_EQ(rename_no_replace(from, taken), EEXIST);
    EXPECT_EQ(read_file(from), "moving");
    EXPECT_EQ(read_file(taken), "staying");
    EXPECT_EQ(rename_no_replace(from, free), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_file(free), "moving");
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveActions,
                         ::testing::Values(kExfat, kFat32, kNtfs, kBtrfs, kXfs, kShare, kRenumbering),
                         [](const auto& info) { return std::string(info.param.name); });

// The same folder of the drive seen again through a bind mount made after the scan: no check can
// tell the two names are one file before the spare leaves its name. Each action sees its twin
// vanish with it and puts it back under its name (out of the drive's trash for a recycle, found
// there by what survives a rename), and reports the refusal.
TEST_P(WithoutNoReplace, SpareSeenTwiceThroughABindMountComesBack) {
    const fs::path real = drive() / "real", seen = tmp_.path() / "seen", off = tmp_.path() / "off";
    fs::create_directories(real);
    fs::create_directories(off);
    write_file(real / "IMG_4.jpg", "only copy");
    auto bind = TestMount::bind(real, seen);
    if (!bind.ok()) GTEST_SKIP() << bind.why();
    const fs::path spare = seen / "IMG_4.jpg", twin = real / "IMG_4.jpg";
    add_photo(spare.string(), "alias");
    add_photo(twin.string(), "alias");
    for (const auto& [action, target] :
         {std::pair{Action::recycle, fs::path()}, {Action::remove, fs::path()}, {Action::move_across, off}}) {
        SCOPED_TRACE(action_name(action));
        auto answer = act(action, spare, target);
        ASSERT_FALSE(answer.has_value());
        // A share's trash is made at the top of the bind mount, so a recycle gets that far there too.
        EXPECT_EQ(answer.error(), "Some files failed:\n" + spare.string() + ": " + kLastExactCopyText);
        EXPECT_EQ(read_file(twin), "only copy");
        EXPECT_TRUE(has_row(spare.string()));
        EXPECT_TRUE(fs::is_empty(off));
        EXPECT_TRUE(!fs::exists(seen / ".Trash-0/files") || fs::is_empty(seen / ".Trash-0/files"));
        EXPECT_TRUE(!fs::exists(drive_trash()) || fs::is_empty(drive_trash()));
        EXPECT_EQ(hidden_names_under(drive()), std::vector<std::string>{});
    }
    EXPECT_EQ(records_left(), 0u);
}

// Runs killed once a spare picked at random has left its name, then the recovery: every spare is
// visible once with its bytes (or gone, for a delete), every kept twin untouched, nothing hidden
// and no record left.
TEST_P(WithoutNoReplace, KilledRunsLeaveNothingHidden) {
    std::mt19937 random(4321);
    const fs::path local = tmp_.path() / "local";
    for (const Action action : {Action::remove, Action::move_across}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(action_name(action)) + " round " + std::to_string(round));
            const std::string tag = std::to_string(static_cast<int>(action)) + "-" + std::to_string(round);
            // A delete works on the drive; a move brings local photos onto it.
            const fs::path from = (action == Action::remove ? drive() : local) / ("from" + tag);
            const fs::path kept = from / "kept", target = drive() / ("target" + tag);
            fs::create_directories(kept);
            fs::create_directories(target);
            constexpr int kSpares = 12;
            Json paths = Json::array();
            std::vector<std::string> bytes_of;
            for (int i = 0; i < kSpares; ++i) {
                std::string bytes(150'000, static_cast<char>('a' + i));
                bytes += tag;
                const std::string name = "p" + std::to_string(i) + ".jpg";
                write_file(from / name, bytes);
                write_file(kept / name, bytes);
                add_photo((from / name).string(), tag + "/" + name);
                add_photo((kept / name).string(), tag + "/" + name);
                paths.push_back((from / name).string());
                bytes_of.push_back(std::move(bytes));
            }
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (action == Action::move_across)
                    (void)call(cmd_move_files, tc_.ctx, {{"paths", paths}, {"targetDir", target.string()}});
                else
                    (void)call(cmd_delete_files, tc_.ctx, {{"paths", paths}, {"permanent", true}});
                ::_exit(0);
            }
            const fs::path watched = from / ("p" + std::to_string(random() % kSpares) + ".jpg");
            ASSERT_NE(testing::kill_once_gone(child, watched), testing::ChildEnd::lost);

            // A share lets go of a killed client's open files a moment after the kill: one recovery
            // waits for that.
            recover_interrupted_actions(tc_.ctx);

            for (int i = 0; i < kSpares; ++i) {
                const std::string name = "p" + std::to_string(i) + ".jpg";
                SCOPED_TRACE(name);
                EXPECT_TRUE(read_file(kept / name) == bytes_of[i]);
                int seen = 0;
                for (const fs::path& folder : {from, target}) {
                    if (!fs::exists(folder / name)) continue;
                    EXPECT_TRUE(read_file(folder / name) == bytes_of[i])
                        << (folder / name) << " holds " << fs::file_size(folder / name) << " bytes";
                    ++seen;
                }
                if (action == Action::remove) {
                    EXPECT_LE(seen, 1);
                } else {
                    EXPECT_EQ(seen, 1);
                }
            }
            for (const fs::path& folder : {from, target})
                for (const auto& entry : fs::directory_iterator(folder))
                    EXPECT_TRUE(entry.is_directory() || entry.path().filename().string().starts_with("p"))
                        << "left behind: " << entry.path();
            EXPECT_EQ(hidden_names_under(drive()), std::vector<std::string>{});
            EXPECT_EQ(records_left(), 0u);
            // Room for the next round on the small drives.
            fs::remove_all(from);
            fs::remove_all(target);
        }
    }
    EXPECT_EQ(hidden_names_under(drive()), std::vector<std::string>{});
    EXPECT_EQ(hidden_names_under(local), std::vector<std::string>{});
    EXPECT_EQ(records_left(), 0u);
}

// A run killed with its photo under a hidden name, then recoveries killed one after another at
// their own steps (their record made whole, the rename's first try, its link, the exclusive create
// that reserves the name, the rename over it, the removal of a copy, an aside or an empty
// reservation, the records' removal), then one that ends: the photo stands once, under its own
// name, with its bytes; no empty file, no numbered name, nothing hidden and no record is left.
TEST_P(WithoutNoReplace, KilledRecoveriesLeaveNothingBehind) {
    struct Kill {
        const char* call;  // see die_at_call
        const char* path;  // a text the call's path holds
        DieWhen when = DieWhen::before;
    };
    enum class Side { from, target };
    struct Case {
        const char* name;
        Action action;
        bool onto;  // a move from the local disk onto the drive (else the photo is on the drive)
        Kill action_dies;
        std::vector<Kill> recoveries_die;
        Side ends;  // where the photo is at the end
    };
    // Where the action dies.
    constexpr Kill kSetAside{"rename", ".dupliscope-aside-", DieWhen::after},
        kCopyNaming{"renameat2", ".dupliscope-move-"}, kCopyNamed{"renameat2", ".dupliscope-move-", DieWhen::after},
        kCopyNameReserved{"reserved", "/k1.jpg"};
    // Where a recovery dies.
    constexpr Kill kOwnRecordWritten{"renameat2", ".writing"}, kPutBackTried{"renameat2", ".dupliscope-aside-"}, kPutBackLinked{"link", ".dupliscope-aside-"},
        kNameReserved{"reserved", "/k1.jpg"}, kRenamingOver{"rename", "/k1.jpg"},
        kPutBack{"rename", "/k1.jpg", DieWhen::after}, kRecordsGo{"unlink", kRemovalRecordsFolder},
        kReservationGoes{"unlink", "/k1.jpg"}, kReservationGone{"unlink", "/k1.jpg", DieWhen::after},
        kCopyGoes{"unlink", ".dupliscope-move-"}, kCopyGone{"unlink", ".dupliscope-move-", DieWhen::after},
        kAsideGoes{"unlink", ".dupliscope-aside-"}, kAsideGone{"unlink", ".dupliscope-aside-", DieWhen::after};
    const Action remove = Action::remove, move = Action::move_across;
    const std::vector<Case> cases{
        {"delete: its own record written", remove, false, kSetAside, {kOwnRecordWritten}, Side::from},
        {"delete: put back tried", remove, false, kSetAside, {kPutBackTried}, Side::from},
        {"delete: put back linked", remove, false, kSetAside, {kPutBackLinked}, Side::from},
        {"delete: name reserved", remove, false, kSetAside, {kNameReserved}, Side::from},
        {"delete: renaming over the reservation", remove, false, kSetAside, {kRenamingOver}, Side::from},
        {"delete: put back", remove, false, kSetAside, {kPutBack}, Side::from},
        {"delete: records go", remove, false, kSetAside, {kRecordsGo}, Side::from},
        {"delete: reserved twice", remove, false, kSetAside, {kNameReserved, kNameReserved}, Side::from},
        {"delete: reservation goes", remove, false, kSetAside, {kNameReserved, kReservationGoes}, Side::from},
        {"delete: reservation gone", remove, false, kSetAside, {kNameReserved, kReservationGone}, Side::from},
        {"move off: copy goes", move, false, kCopyNaming, {kCopyGoes}, Side::from},
        {"move off: copy gone", move, false, kCopyNaming, {kCopyGone}, Side::from},
        {"move off: name reserved", move, false, kCopyNaming, {kNameReserved, kPutBack}, Side::from},
        {"move off: aside goes", move, false, kCopyNamed, {kAsideGoes}, Side::target},
        {"move off: aside gone", move, false, kCopyNamed, {kAsideGone, kRecordsGo}, Side::target},
        {"move onto: reservation goes", move, true, kCopyNameReserved, {kReservationGoes}, Side::from},
        {"move onto: reservation gone", move, true, kCopyNameReserved, {kReservationGone, kCopyGoes}, Side::from},
        {"move onto: copy gone", move, true, kCopyNameReserved, {kCopyGone}, Side::from},
    };
    // Runs `work` in a child that dies at `kill`; answers whether it died there.
    auto dies_at = [](const Kill& kill, const std::function<void()>& work) {
        const pid_t child = ::fork();
        if (child == 0) {
            die_at_call(kill.call, kill.path, kill.when);
            work();
            ::_exit(0);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
               WTERMSIG(status) == SIGKILL;
    };
    auto names_in = [](const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const fs::path local = tmp_.path() / "local";
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(index++);
        const fs::path from = (c.onto ? local : drive()) / ("from" + tag);
        const fs::path target = (c.onto ? drive() : local) / ("target" + tag);
        const fs::path photo = from / "k1.jpg", twin = local / ("keep" + tag) / "k1.jpg";
        const std::string bytes = std::string(150'000, 'k') + c.name;
        write_file(photo, bytes);
        write_file(twin, bytes);
        fs::create_directories(target);
        add_photo(photo.string(), tag);
        add_photo(twin.string(), tag);

        [&] {
            ASSERT_TRUE(dies_at(c.action_dies, [&] { (void)act(c.action, photo, target); }));
            for (const Kill& kill : c.recoveries_die) {
                SCOPED_TRACE(std::string("recovery dies at ") + kill.call + " " + kill.path);
                // A share lets go of a killed client's open files a moment after the kill: the
                // recovery waits for that, so it gets to the step where it dies.
                ASSERT_TRUE(dies_at(kill, [&] { recover_interrupted_actions(tc_.ctx); }));
            }
            recover_interrupted_actions(tc_.ctx);

            const fs::path ends = (c.ends == Side::from ? from : target) / "k1.jpg";
            EXPECT_EQ(names_in(ends.parent_path()), std::vector<std::string>{"k1.jpg"});
            EXPECT_EQ(names_in(c.ends == Side::from ? target : from), std::vector<std::string>{});
            std::error_code ec;
            EXPECT_TRUE(read_file(ends) == bytes) << ends << " holds " << fs::file_size(ends, ec) << " bytes";
            EXPECT_TRUE(read_file(twin) == bytes);
            EXPECT_EQ(hidden_names_under(drive()), std::vector<std::string>{});
            EXPECT_EQ(hidden_names_under(local), std::vector<std::string>{});
            EXPECT_EQ(records_left(), 0u);
        }();
        // Room for the next case on the small drives, and nothing of a failed case left for the next.
        fs::remove_all(from);
        fs::remove_all(target);
        fs::remove_all(data_ / kRemovalRecordsFolder);
        sql("DELETE FROM photos");
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, WithoutNoReplace, ::testing::Values(kExfat, kFat32, kShare, kRenumbering),
                         [](const auto& info) { return std::string(info.param.name); });

// The share alone: a server that holds a file a moment after its client closed it, and that can go
// away and come back while its mount stays.
using OnShare = DriveTest;

// Right after the scan and the hashing read the photos, the share still holds them a moment after
// the program closed them: each delete and move waits that moment out, and none answers "busy".
TEST_P(OnShare, ActionsRightAfterAScanAnswerDone) {
    const std::string jpeg = jpeg_bytes(pattern_image(16, 16));
    const fs::path off = tmp_.path() / "off";
    constexpr int kRounds = 8, kPairs = 2;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path scanned = drive() / ("round" + std::to_string(round));
        struct Case {
            const char* name;
            Action action;
            fs::path target;
        };
        const std::vector<Case> cases{{"delete", Action::remove, {}},
                                      {"move within", Action::move, drive() / "within"},
                                      {"move off", Action::move_across, off}};
        std::map<fs::path, std::string> bytes_of;
        for (const Case& c : cases) {
            for (int pair = 0; pair < kPairs; ++pair) {
                // A photo and its twin, unlike every other pair.
                const std::string bytes = jpeg + c.name + std::to_string(round * kPairs + pair);
                const fs::path folder = scanned / c.name;
                for (const char* name : {"spare", "twin"}) {
                    const fs::path path = folder / (name + std::to_string(pair) + "_r" + std::to_string(round) + ".jpg");
                    write_file(path, bytes);
                    bytes_of[path] = bytes;
                }
            }
        }
        ASSERT_TRUE(call(cmd_scan_folders, tc_.ctx, {{"folders", Json::array({scanned.string()})}}).has_value());
        ASSERT_TRUE(call(cmd_compute_hashes, tc_.ctx, {{"similarityNeeded", false}}).has_value());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
            if (!c.target.empty()) fs::create_directories(c.target);
            Json paths = Json::array();
            for (int pair = 0; pair < kPairs; ++pair)
                paths.push_back((scanned / c.name / ("spare" + std::to_string(pair) + "_r" + std::to_string(round) + ".jpg")).string());
            const auto answer =
                c.action == Action::remove
                    ? call(cmd_delete_files, tc_.ctx, {{"paths", paths}, {"permanent", true}})
                    : call(cmd_move_files, tc_.ctx, {{"paths", paths}, {"targetDir", c.target.string()}});
            ASSERT_TRUE(answer.has_value()) << answer.error();
            EXPECT_EQ(*answer, Json(nullptr));
            for (const auto& path : paths) {
                const fs::path spare(path.get<std::string>());
                EXPECT_FALSE(fs::exists(spare)) << spare;
                if (!c.target.empty()) {
                    EXPECT_TRUE(read_file(c.target / spare.filename()) == bytes_of[spare]) << spare;
                }
                const fs::path twin = spare.parent_path() / ("twin" + spare.filename().string().substr(5));
                EXPECT_TRUE(read_file(twin) == bytes_of[twin]) << twin;
            }
        }
    }
    EXPECT_EQ(hidden_names_under(drive()), std::vector<std::string>{});
    EXPECT_EQ(hidden_names_under(off), std::vector<std::string>{});
    EXPECT_EQ(records_left(), 0u);
}

// A batch of moves onto the share, its server gone midway, a recovery while it is away, then one
// with it back: every photo stands once with its bytes, and no hidden copy and no record is left.
TEST_P(OnShare, MovesOntoAShareThatGoesAwayLeaveNothingOnceItIsBack) {
    const fs::path from = tmp_.path() / "local", kept = tmp_.path() / "kept", target = drive() / "target";
    const fs::path served = tmp_.path() / "drive.img" / "share" / "target";  // the server's own folder
    fs::create_directories(target);
    constexpr int kSpares = 200;
    Json paths = Json::array();
    std::vector<std::string> bytes_of;
    for (int i = 0; i < kSpares; ++i) {
        std::string bytes(200'000, static_cast<char>('a' + i % 26));
        bytes += std::to_string(i);
        const std::string name = "m" + std::to_string(i) + ".jpg";
        write_file(from / name, bytes);
        write_file(kept / name, bytes);
        add_photo((from / name).string(), std::to_string(i));
        add_photo((kept / name).string(), std::to_string(i));
        paths.push_back((from / name).string());
        bytes_of.push_back(std::move(bytes));
    }
    std::thread mover([&] {
        const auto answer = call(cmd_move_files, tc_.ctx, {{"paths", paths}, {"targetDir", target.string()}});
        EXPECT_FALSE(answer.has_value()) << "the server went away midway, yet every move answered done";
    });
    // Midway: once a tenth of the photos have arrived at the server.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto arrived = [&] {
        std::error_code ec;
        return std::distance(fs::directory_iterator(served, ec), fs::directory_iterator());
    };
    while (arrived() < kSpares / 10 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string share = std::string(SMB_SHARE_SCRIPT) + " pause " + (tmp_.path() / "drive.img").string();
    EXPECT_EQ(std::system(share.c_str()), 0) << share;
    mover.join();

    recover_interrupted_actions(tc_.ctx);
    const std::string back = filled(SMB_SHARE_SCRIPT " resume {image} {port} {at}", tmp_.path() / "drive.img",
                                    tmp_.path() / "drive", drive_->port());
    ASSERT_EQ(std::system(back.c_str()), 0) << back;
    recover_interrupted_actions(tc_.ctx);

    for (int i = 0; i < kSpares; ++i) {
        const std::string name = "m" + std::to_string(i) + ".jpg";
        SCOPED_TRACE(name);
        EXPECT_TRUE(read_file(kept / name) == bytes_of[i]);
        int seen = 0;
        for (const fs::path& folder : {from, target}) {
            if (!fs::exists(folder / name)) continue;
            EXPECT_TRUE(read_file(folder / name) == bytes_of[i]) << (folder / name);
            ++seen;
        }
        EXPECT_EQ(seen, 1);
    }
    EXPECT_EQ(hidden_names_under(drive()), std::vector<std::string>{});
    EXPECT_EQ(hidden_names_under(from), std::vector<std::string>{});
    EXPECT_EQ(records_left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Drives, OnShare, ::testing::Values(kShare),
                         [](const auto& info) { return std::string(info.param.name); });

using TwoSpellings = DriveTest;

// A drive that ignores case, scanned as Photos/ and as PHOTOS/: one file that looks like an exact
// pair, and no link can tell. Each action lets the spare leave its name, sees its twin vanish with
// it and puts it back (out of the drive's trash for a recycle), also when the folder is reached
// through a symbolic link from another disk.
TEST_P(TwoSpellings, OneFileUnderTwoSpellingsStays) {
    const fs::path within = drive() / "within", off = tmp_.path() / "off";
    fs::create_directories(within);
    fs::create_directories(off);
    write_file(drive() / "real/Photos/IMG_2.jpg", "only copy");
    fs::create_directory_symlink(drive() / "real", tmp_.path() / "link");
    for (const fs::path& folder : {drive() / "real", tmp_.path() / "link"}) {
        SCOPED_TRACE(folder.string());
        const fs::path spare = folder / "PHOTOS/IMG_2.jpg", twin = folder / "Photos/IMG_2.jpg";
        add_photo(spare.string(), folder.string());
        add_photo(twin.string(), folder.string());
        for (const auto& [action, target] : {std::pair{Action::recycle, fs::path()},
                                             {Action::remove, fs::path()},
                                             {Action::move, within},
                                             {Action::move_across, off}}) {
            SCOPED_TRACE(action_name(action));
            auto answer = act(action, spare, target);
            ASSERT_FALSE(answer.has_value());
            if (action == Action::recycle && !GetParam().has_trash) {
                EXPECT_TRUE(answer.error().starts_with("Some files failed:\n" + spare.string() + ": " +
                                                       kTrashRefusedText + " ("))
                    << answer.error();
            } else {
                EXPECT_EQ(answer.error(), "Some files failed:\n" + spare.string() + ": " + kLastExactCopyText);
            }
            EXPECT_EQ(read_file(twin), "only copy");
            EXPECT_TRUE(has_row(spare.string()));
            EXPECT_TRUE(fs::is_empty(within));
            EXPECT_TRUE(fs::is_empty(off));
            EXPECT_TRUE(!fs::exists(drive_trash()) || fs::is_empty(drive_trash()));
            EXPECT_EQ(hidden_names_under(drive()), std::vector<std::string>{});
        }
    }
}

// A put-back that cannot happen says where the file is: the trash entry when its name was taken
// meanwhile, the trash folders searched when it is not there.
TEST_P(TwoSpellings, FailedPutBackSaysWhereTheFileIs) {
    if (!GetParam().has_trash) GTEST_SKIP() << "no trash on " << GetParam().name;
    const fs::path photo = drive() / "Photos/IMG_3.jpg";
    write_file(photo, "trashed");
    struct stat trashed {};
    ASSERT_EQ(::stat(photo.c_str(), &trashed), 0);
    ASSERT_TRUE(move_to_trash(photo).has_value());
    write_file(photo, "new file under the name");

    auto restored = restore_from_trash(photo, trashed);
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error(),
              (drive_trash() / "IMG_3.jpg").string() + " cannot go back: File exists (os error 17)");
    EXPECT_EQ(read_file(drive_trash() / "IMG_3.jpg"), "trashed");

    struct stat other = trashed;
    other.st_ino += 1000;
    other.st_size += 1;
    restored = restore_from_trash(photo, other);
    ASSERT_FALSE(restored.has_value());
    EXPECT_TRUE(restored.error().starts_with("not found in ")) << restored.error();
    EXPECT_NE(restored.error().find(drive_trash().string()), std::string::npos) << restored.error();
}

INSTANTIATE_TEST_SUITE_P(Drives, TwoSpellings, ::testing::Values(kExfat, kFat32, kShare),
                         [](const auto& info) { return std::string(info.param.name); });

using DriveAway = DriveTest;

// A local spare whose only twin is on a drive unplugged since the scan stays, and says that its
// twin cannot be read now (not that it differs); once the drive is back, the same action goes.
TEST_P(DriveAway, SpareWhoseTwinsDriveIsAwayStaysUntilItIsBack) {
    const fs::path local = tmp_.path() / "local", off = tmp_.path() / "off";
    fs::create_directories(off);
    for (const auto& [action, target] :
         {std::pair{Action::remove, fs::path()}, {Action::recycle, fs::path()}, {Action::move_across, off}}) {
        SCOPED_TRACE(action_name(action));
        const std::string name = "IMG_" + std::to_string(static_cast<int>(action)) + ".jpg";
        const std::string bytes = std::string(200'000, 'd') + name;
        const fs::path spare = local / name, twin = drive() / "DCIM" / name;
        write_file(spare, bytes);
        write_file(twin, bytes);
        add_photo(spare.string(), name);
        add_photo(twin.string(), name);

        drive_->unmount();
        auto answer = act(action, spare, target);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "Some files failed:\n" + spare.string() + ": " +
                                      twin_unreadable_text(twin.string(), kDriveNotThereText));
        EXPECT_EQ(read_file(spare), bytes);
        EXPECT_TRUE(has_row(spare.string()));
        EXPECT_TRUE(fs::is_empty(off));
        EXPECT_FALSE(fs::exists(TrashHome::dir / "Trash/files" / name));

        ASSERT_TRUE(drive_->mount_again());
        answer = act(action, spare, target);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_FALSE(fs::exists(spare));
        EXPECT_FALSE(has_row(spare.string()));
        EXPECT_EQ(read_file(twin), bytes);
        if (action == Action::recycle) {
            EXPECT_EQ(read_file(TrashHome::dir / "Trash/files" / name), bytes);
        }
        if (action == Action::move_across) {
            EXPECT_EQ(read_file(off / name), bytes);
        }
    }
    EXPECT_EQ(hidden_names_under(drive()), std::vector<std::string>{});
    EXPECT_EQ(hidden_names_under(local), std::vector<std::string>{});
    EXPECT_EQ(records_left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveAway, ::testing::Values(kExfat, kFat32),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dupliscope::testing
