#pragma once
// Which volume a folder is on, known by the volume's own identity rather than by where it is
// mounted: two cards of one kind used in turn at one mount point are told apart, and a card is
// found again wherever it is mounted now. The identity is the UUID (or serial) of the file system
// on the device or image under the mount, FUSE mounts included; an SMB share is known by its
// server and share name; a mount with nothing better (tmpfs, overlay, a pass-through) by its type
// and mount point.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dupliscope {

// A folder as part of its volume.
struct VolumePlace {
    std::string volume;            // "uuid:{UUID}", "smb:{server}/{share}" or "mount:{type}:{mount point}"
    std::filesystem::path inside;  // the folder's path within the volume, from "/"
    bool operator==(const VolumePlace&) const = default;
};

// One line of /proc/self/mountinfo.
struct MountEntry {
    dev_t device = 0;
    std::filesystem::path root;  // the volume's folder seen at the mount point
    std::filesystem::path at;    // the mount point
    std::string type;
    std::string source;
};

// Answers from one reading of the mount table, and probes each device once: made anew for each
// record write and each recovery, as mounts change in between.
class VolumeIdentities {
  public:
    VolumeIdentities();

    // The volume `folder` is on and where in it; nothing when the folder cannot be examined.
    std::optional<VolumePlace> place_of(const std::filesystem::path& folder);
    // Where the folder `place` names is now: under each mount of its volume that shows it (the
    // folder itself need not exist). Empty when the volume is not mounted.
    std::vector<std::filesystem::path> paths_of(const VolumePlace& place);

  private:
    std::string identity_of(const MountEntry& mount);

    std::vector<MountEntry> mounts_;
    std::map<dev_t, std::string> uuids_;  // by device; empty: none found
};

// The mounts in /proc/self/mountinfo, in the order they were made.
std::vector<MountEntry> read_mount_table();

// The UUID of the file system on the block device or image file `source`, empty when none is found.
std::string volume_uuid(const std::filesystem::path& source);

}  // namespace dupliscope
