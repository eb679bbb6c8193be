// Every path a record names on a card moves with the card, and none of them is kept while another
// card sits at its place: a record of each kind of note over a card folder and a local one, read
// back with the card where it was, at another place, and swapped for another card.
#include "engine/file_ops/record_placement.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace dupliscope {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

bool mount_image(const fs::path& image, const fs::path& at, bool make) {
    fs::create_directories(at);
    std::string command = "mount -o loop " + image.string() + " " + at.string();
    if (make) command = "truncate -s 8M " + image.string() + " && mkfs.ext4 -q " + image.string() + " && " + command;
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Detaches whatever is still mounted at its places when the test ends, however it ends.
struct Unmounted {
    std::vector<fs::path> places;
    ~Unmounted() {
        for (const auto& place : places) (void)::umount2(place.c_str(), MNT_DETACH);
    }
};

struct Placed {
    std::vector<std::string> folders;  // "path" or "path (away)"
    std::vector<std::string> notes;    // one line per note, in a fixed order
};

Placed placed(const fs::path& records) {
    auto read = unfinished_records(records);
    EXPECT_EQ(read.size(), 1u);
    Placed out;
    if (read.empty()) return out;
    VolumeIdentities volumes;
    place_record(read[0], volumes);
    for (const auto& folder : read[0].folders)
        out.folders.push_back(folder.path.string() + (folder.away ? " (away)" : ""));
    const auto& notes = read[0].notes;
    for (const auto& [hidden, original] : notes.whole_names) out.notes.push_back("name " + hidden + " " + original);
    for (const auto& [aside, copy] : notes.moved_copies) {
        std::string line = "move " + aside + " " + copy.temporary;
        for (const auto& destination : copy.destinations) line += " " + destination;
        out.notes.push_back(line);
    }
    for (const auto& link : notes.links) out.notes.push_back("link " + link.from + " " + link.to);
    for (const auto& path : notes.trashed) out.notes.push_back("trash " + path);
    std::sort(out.notes.begin(), out.notes.end());
    return out;
}

TEST(RecordPlacement, NotesFollowTheCardAndWaitWhileAnotherSitsAtItsPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting images needs root";
    TempDir tmp;
    const fs::path at = tmp.path() / "card", elsewhere = tmp.path() / "elsewhere", local = tmp.path() / "local";
    const fs::path records = tmp.path() / "records", image_a = tmp.path() / "a.img", image_b = tmp.path() / "b.img";
    const Unmounted unmounted{{at, elsewhere}};
    ASSERT_TRUE(mount_image(image_a, at, true));
    const fs::path card = at / "DCIM";
    fs::create_directories(card);
    fs::create_directories(local);
    {
        RemovalRecord record(records, {card, local});
        ASSERT_TRUE(record.written());
        EXPECT_EQ(note_whole_name(card / ".hidden", "long name.jpg"), 0);
        EXPECT_EQ(note_moved_copy(card / ".aside-off", local / ".move-1", local / "off.jpg"), 0);
        EXPECT_EQ(note_moved_copy(local / ".aside-onto", card / ".move-2", card / "onto.jpg"), 0);
        EXPECT_EQ(note_link(card / "from.jpg", card / "to.jpg"), 0);
        EXPECT_EQ(note_trashing(card / "trashed.jpg"), 0);
        EXPECT_EQ(note_trashing(local / "trashed.jpg"), 0);
        note_hidden_left();
    }
    auto notes_with_card_at = [&](const fs::path& top) {
        const std::string c = (top / "DCIM").string() + "/", l = local.string() + "/";
        std::vector<std::string> notes{"link " + c + "from.jpg " + c + "to.jpg",
                                       "move " + c + ".aside-off " + l + ".move-1 " + l + "off.jpg",
                                       "move " + l + ".aside-onto " + c + ".move-2 " + c + "onto.jpg",
                                       "name " + c + ".hidden long name.jpg",
                                       "trash " + c + "trashed.jpg",
                                       "trash " + l + "trashed.jpg"};
        std::sort(notes.begin(), notes.end());
        return notes;
    };

    const Placed where_it_was = placed(records);
    EXPECT_EQ(where_it_was.folders, (std::vector<std::string>{card.string(), local.string()}));
    EXPECT_EQ(where_it_was.notes, notes_with_card_at(at));

    ASSERT_EQ(::umount2(at.c_str(), 0), 0);
    ASSERT_TRUE(mount_image(image_a, elsewhere, false));
    const Placed moved = placed(records);
    EXPECT_EQ(moved.folders, (std::vector<std::string>{(elsewhere / "DCIM").string(), local.string()}));
    EXPECT_EQ(moved.notes, notes_with_card_at(elsewhere));
    ASSERT_EQ(::umount2(elsewhere.c_str(), 0), 0);

    ASSERT_TRUE(mount_image(image_b, at, true));
    fs::create_directories(card);
    const Placed other_card = placed(records);
    (void)::umount2(at.c_str(), 0);
    EXPECT_EQ(other_card.folders, (std::vector<std::string>{card.string() + " (away)", local.string()}));
    // What names the card only is left out; a move keeps its note as recorded, so the recovery
    // sees its card side away and leaves its source set aside.
    const std::string c = card.string() + "/", l = local.string() + "/";
    EXPECT_EQ(other_card.notes, (std::vector<std::string>{
                                    "move " + c + ".aside-off " + l + ".move-1 " + l + "off.jpg",
                                    "move " + l + ".aside-onto " + c + ".move-2 " + c + "onto.jpg",
                                    "trash " + l + "trashed.jpg"}));
}

// A folder removed since the record was written, on a volume that is here, is gone with all it held:
// it does not keep its record waiting as an unplugged card's folder does.
TEST(RecordPlacement, RemovedFolderOnAVolumeThatIsHereIsNotAway) {
    TempDir tmp;
    const fs::path records = tmp.path() / "records", kept = tmp.path() / "kept", removed = tmp.path() / "a/removed";
    fs::create_directories(kept);
    fs::create_directories(removed);
    {
        RemovalRecord record(records, {kept, removed});
        ASSERT_TRUE(record.written());
        note_hidden_left();
    }
    fs::remove_all(tmp.path() / "a");
    EXPECT_EQ(placed(records).folders, (std::vector<std::string>{kept.string(), removed.string()}));
}

}  // namespace
}  // namespace dupliscope
