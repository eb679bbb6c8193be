// A folder is known by the volume it is on, whatever the place that volume is mounted at: each kind
// of drive is mounted for real, swapped with another of its kind at one place, and moved to another.
#include "platform/volume_identity.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace dupliscope {
namespace {

namespace fs = std::filesystem;
using testing::free_port;
using testing::TempDir;

// Runs a shell command with {image} and {at} filled in; answers its output, or nothing on failure.
std::optional<std::string> run(std::string command, const fs::path& image, const fs::path& at = {}) {
    for (const auto& [key, value] : {std::pair{"{image}", image.string()}, std::pair{"{at}", at.string()}})
        for (size_t i; (i = command.find(key)) != std::string::npos;) command.replace(i, std::string(key).size(), value);
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[256];
    while (const size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    if (::pclose(pipe) != 0) return std::nullopt;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void unmount(const fs::path& at) {
    for (int attempt = 0; attempt < 50 && ::umount2(at.c_str(), 0) != 0 && errno == EBUSY; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)::umount2(at.c_str(), MNT_DETACH);
}

struct VolumeKind {
    const char* name;
    const char* make;   // {image}
    const char* mount;  // {image} at {at}
    bool has_uuid;      // false: known by its type and mount point only
};

void PrintTo(const VolumeKind& kind, std::ostream* out) {
    *out << kind.name;
}

class VolumeKinds : public ::testing::TestWithParam<VolumeKind> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "mounting drive images needs root and /dev/fuse";
    }
    // Makes a volume and mounts it at `at`; answers its UUID as blkid reads it from the image.
    std::string plug(const fs::path& image, const fs::path& at, bool make = true) {
        fs::create_directories(at);
        if (make) {
            EXPECT_TRUE(run(GetParam().make, image)) << GetParam().make;
        }
        EXPECT_TRUE(run(GetParam().mount, image, at)) << GetParam().mount;
        mounted_.push_back(at);
        if (!GetParam().has_uuid) return {};
        return run("blkid -p -s UUID -o value {image}", image).value_or("no UUID read");
    }
    void unplug(const fs::path& at) {
        unmount(at);
        std::erase(mounted_, at);
    }
    void TearDown() override {
        for (const auto& at : mounted_) unmount(at);
    }
    TempDir tmp_;
    std::vector<fs::path> mounted_;
};

// Card A at one place, then card B of the same kind with the same folders at that place, then A
// at another place: A's folder is known as A's wherever it is, and B's never taken for it.
TEST_P(VolumeKinds, CardIsKnownByItsVolumeNotItsPlace) {
    const fs::path at = tmp_.path() / "card", elsewhere = tmp_.path() / "elsewhere";
    const fs::path image_a = tmp_.path() / "a.img", image_b = tmp_.path() / "b.img";
    const std::string uuid_a = plug(image_a, at);
    fs::create_directories(at / "DCIM/100");
    VolumeIdentities volumes;
    const auto place_a = volumes.place_of(at / "DCIM/100");
    ASSERT_TRUE(place_a.has_value());
    EXPECT_EQ(place_a->inside, "/DCIM/100");
    if (GetParam().has_uuid) {
        ASSERT_FALSE(uuid_a.empty());
        EXPECT_EQ(place_a->volume, "uuid:" + uuid_a);
    } else {
        EXPECT_TRUE(place_a->volume.starts_with("mount:")) << place_a->volume;
        EXPECT_TRUE(place_a->volume.ends_with(":" + at.string())) << place_a->volume;
    }
    EXPECT_EQ(volumes.paths_of(*place_a), std::vector<fs::path>{at / "DCIM/100"});
    // The top of the card is a place on it too.
    EXPECT_EQ(volumes.place_of(at)->volume, place_a->volume);
    EXPECT_EQ(volumes.place_of(at)->inside, "/");
    unplug(at);

    const std::string uuid_b = plug(image_b, at);
    fs::create_directories(at / "DCIM/100");
    VolumeIdentities with_b;
    const auto place_b = with_b.place_of(at / "DCIM/100");
    ASSERT_TRUE(place_b.has_value());
    if (GetParam().has_uuid) {
        EXPECT_NE(place_b->volume, place_a->volume);
        EXPECT_EQ(with_b.paths_of(*place_a), std::vector<fs::path>{}) << "A is not mounted";
    } else {
        EXPECT_EQ(place_b->volume, place_a->volume) << "nothing better than the place to know it by";
    }
    unplug(at);

    plug(image_a, elsewhere, false);
    VolumeIdentities moved;
    const auto paths = moved.paths_of(*place_a);
    if (GetParam().has_uuid) {
        EXPECT_EQ(paths, std::vector<fs::path>{elsewhere / "DCIM/100"});
        EXPECT_EQ(moved.place_of(elsewhere / "DCIM/100"), place_a);
    } else {
        EXPECT_EQ(paths, std::vector<fs::path>{}) << "a mount known by its place is not found elsewhere";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drives, VolumeKinds,
    ::testing::Values(VolumeKind{"exFAT", "truncate -s 8M {image} && mkfs.exfat {image}",
                                 "mount -t exfat-fuse -o loop {image} {at}", true},
                      VolumeKind{"FAT32", "truncate -s 40M {image} && mkfs.vfat -F 32 {image}",
                                 "fusefat -o rw+ {image} {at}", true},
                      VolumeKind{"NTFS", "truncate -s 8M {image} && mkntfs -F -Q {image} && ntfslabel --new-serial {image}",
                                 "ntfs-3g {image} {at}",
                                 true},
                      VolumeKind{"ext4", "truncate -s 8M {image} && mkfs.ext4 -q {image}", "mount -o loop {image} {at}",
                                 true},
                      VolumeKind{"tmpfs", "true", "mount -t tmpfs none {at}", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder of a card seen through a bind mount is the same place on the same volume as through
// the card's own mount point, and is found under both.
TEST(VolumeIdentity, BindMountShowsTheSamePlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir tmp;
    const fs::path image = tmp.path() / "card.img", at = tmp.path() / "card", seen = tmp.path() / "seen";
    fs::create_directories(at);
    fs::create_directories(seen);
    ASSERT_TRUE(run("truncate -s 8M {image} && mkfs.ext4 -q {image} && mount -o loop {image} {at}", image, at));
    fs::create_directories(at / "photos/2024");
    ASSERT_EQ(::mount((at / "photos").c_str(), seen.c_str(), nullptr, MS_BIND, nullptr), 0);
    VolumeIdentities volumes;
    const auto through_bind = volumes.place_of(seen / "2024");
    const auto through_card = volumes.place_of(at / "photos/2024");
    unmount(seen);
    unmount(at);
    ASSERT_TRUE(through_bind.has_value() && through_card.has_value());
    EXPECT_EQ(*through_bind, *through_card);
    EXPECT_EQ(through_bind->inside, "/photos/2024");
}

// A share through smbnetfs is known by its server and share name, not by where smbnetfs is mounted.
TEST(VolumeIdentity, ShareIsKnownByServerAndShareName) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0 ||
        !run("command -v smbd && command -v smbnetfs", {}))
        GTEST_SKIP() << "a share through smbnetfs cannot be had here";
    TempDir tmp;
    const fs::path at = tmp.path() / "net";
    const std::string port = std::to_string(free_port());
    ASSERT_TRUE(run(std::string(SMB_SHARE_SCRIPT) + " start {image} " + port + " {at}", tmp.path() / "server", at));
    const fs::path folder = at / ("127.0.0.1:" + port) / "photos";
    fs::create_directories(folder / "trip");
    VolumeIdentities volumes;
    const auto place = volumes.place_of(folder / "trip");
    const auto paths = place ? volumes.paths_of(*place) : std::vector<fs::path>{};
    (void)run(std::string(SMB_SHARE_SCRIPT) + " stop {image} {at}", tmp.path() / "server", at);
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->volume, "smb:127.0.0.1:" + port + "/photos");
    EXPECT_EQ(place->inside, "/trip");
    // Every smbnetfs mount on the machine shows the share (another test may have one too).
    EXPECT_NE(std::find(paths.begin(), paths.end(), folder / "trip"), paths.end());
}

}  // namespace
}  // namespace dupliscope
