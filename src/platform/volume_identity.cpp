#include "platform/volume_identity.hpp"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUuidVolume = "uuid:";
constexpr std::string_view kShareVolume = "smb:";
constexpr std::string_view kMountVolume = "mount:";

// A FUSE daemon holds its volume's image among at most this many open files.
constexpr int kDaemonFilesProbed = 16;

// mountinfo writes a space, tab, newline and backslash in a path as an octal escape.
std::string unescaped(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Whether the absolute `path` is `folder` or below it (both without a trailing separator but "/").
bool is_within(const fs::path& path, const fs::path& folder) {
    const std::string_view p = path.native(), f = folder.native();
    return f == "/" || (p.starts_with(f) && (p.size() == f.size() || p[f.size()] == '/'));
}

// `path` below `folder`, as a relative path ("" for the folder itself).
fs::path below(const fs::path& path, const fs::path& folder) {
    return path.lexically_relative(folder) == "." ? fs::path() : path.lexically_relative(folder);
}

bool is_share_fuse(const MountEntry& mount) {
    return mount.type == "fuse.smbnetfs" || (mount.type.starts_with("fuse") && mount.source == "smbnetfs");
}

bool is_kernel_share(const MountEntry& mount) {
    return mount.type == "cifs" || mount.type == "smb3";
}

// What a volume's identity can be read from: a device or an image named as the source, or a FUSE
// daemon's open image.
bool may_have_uuid(const MountEntry& mount) {
    return mount.source.starts_with('/') || (mount.type.starts_with("fuse") && !is_share_fuse(mount));
}

std::string probed_uuid(const char* path) {
    blkid_probe probe = blkid_new_probe_from_filename(path);
    if (probe == nullptr) return {};
    std::string uuid;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
    const char* value = nullptr;
    size_t length = 0;
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 &&
        value != nullptr)
        uuid.assign(value, ::strnlen(value, length));
    blkid_free_probe(probe);
    return uuid;
}

// The UUID udev filed the block device `device` under: readable without the right to read the
// device itself.
std::string uuid_by_link(dev_t device) {
    DIR* dir = ::opendir("/dev/disk/by-uuid");
    if (dir == nullptr) return {};
    std::string uuid;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        if (entry->d_name[0] == '.' || ::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;
        if (S_ISBLK(st.st_mode) && st.st_rdev == device) {
            uuid = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return uuid;
}

// The FUSE connection a /dev/fuse descriptor serves, from its fdinfo ("fuse_connection:\tN").
std::optional<unsigned> fuse_connection(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("fuse_connection:")) return static_cast<unsigned>(std::strtoul(line.c_str() + 16, nullptr, 10));
    return std::nullopt;
}

// The UUID of the image the daemon of the FUSE mount on `device` holds open (fusefat names no
// source): the daemon is the process whose /dev/fuse descriptor serves that connection.
std::string uuid_of_fuse_daemon_image(dev_t device) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return {};
    std::string uuid;
    while (const dirent* process = ::readdir(proc)) {
        if (process->d_name[0] < '1' || process->d_name[0] > '9') continue;
        const std::string fd_dir = std::string("/proc/") + process->d_name + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (fds == nullptr) continue;  // another user's, or gone
        std::vector<std::string> files;
        bool serves = false;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(::dirfd(fds), fd->d_name, target, sizeof target - 1);
            if (length <= 0) continue;
            const std::string_view name(target, static_cast<size_t>(length));
            const std::string path = fd_dir + "/" + fd->d_name;
            if (name == "/dev/fuse") {
                const auto connection = fuse_connection(std::string("/proc/") + process->d_name + "/fdinfo/" + fd->d_name);
                if (connection && *connection == ::minor(device) && ::major(device) == 0) serves = true;
            } else if (name.starts_with('/')) {
                files.push_back(path);
            }
        }
        ::closedir(fds);
        if (!serves) continue;
        int probed = 0;
        for (const auto& file : files) {
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) continue;
            if (++probed > kDaemonFilesProbed) break;
            uuid = probed_uuid(file.c_str());
            if (!uuid.empty()) break;
        }
        break;
    }
    ::closedir(proc);
    return uuid;
}

std::string mount_volume(const MountEntry& mount) {
    return std::string(kMountVolume) + mount.type + ":" + mount.at.string();
}

}  // namespace

std::vector<MountEntry> read_mount_table() {
    std::vector<MountEntry> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // "id parent major:minor root mount-point options [optional fields...] - type source super-options"
        std::istringstream fields(line);
        std::string id, parent, numbers, root, at, options, field;
        if (!(fields >> id >> parent >> numbers >> root >> at >> options)) continue;
        while (fields >> field && field != "-") {
        }
        MountEntry mount;
        if (!(fields >> mount.type >> mount.source)) continue;
        unsigned major_number = 0, minor_number = 0;
        if (std::sscanf(numbers.c_str(), "%u:%u", &major_number, &minor_number) != 2) continue;
        mount.device = ::makedev(major_number, minor_number);
        mount.root = unescaped(root);
        mount.at = unescaped(at);
        mount.source = unescaped(mount.source);
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

std::string volume_uuid(const fs::path& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return {};
    if (S_ISBLK(st.st_mode)) {
        if (auto uuid = uuid_by_link(st.st_rdev); !uuid.empty()) return uuid;
    } else if (!S_ISREG(st.st_mode)) {
        return {};
    }
    return probed_uuid(source.c_str());
}

VolumeIdentities::VolumeIdentities() : mounts_(read_mount_table()) {}

std::string VolumeIdentities::identity_of(const MountEntry& mount) {
    // One device is one volume, however many places show it.
    auto [it, fresh] = uuids_.try_emplace(mount.device);
    if (fresh) {
        if (mount.source.starts_with('/'))
            it->second = volume_uuid(mount.source);
        else if (mount.type.starts_with("fuse") && !is_share_fuse(mount))
            it->second = uuid_of_fuse_daemon_image(mount.device);
    }
    return it->second.empty() ? mount_volume(mount) : std::string(kUuidVolume) + it->second;
}

std::optional<VolumePlace> VolumeIdentities::place_of(const fs::path& folder) {
    struct stat st {};
    char real[PATH_MAX];
    if (::stat(folder.c_str(), &st) != 0 || ::realpath(folder.c_str(), real) == nullptr) return std::nullopt;
    const fs::path path(real);
    // The deepest mount point above the folder that is on its device (a subvolume's own device
    // has no line: then the deepest mount point at all); a later line covers an earlier one.
    const MountEntry* on = nullptr;
    for (const bool by_device : {true, false}) {
        for (const auto& mount : mounts_)
            if ((!by_device || mount.device == st.st_dev) && is_within(path, mount.at) &&
                (on == nullptr || mount.at.native().size() >= on->at.native().size()))
                on = &mount;
        if (on != nullptr) break;
    }
    if (on == nullptr) return std::nullopt;
    const fs::path rest = below(path, on->at);
    if (is_share_fuse(*on)) {
        // {mount point}/{server}/{share}/...
        auto part = rest.begin();
        if (std::distance(rest.begin(), rest.end()) >= 2) {
            const fs::path server = *part++, share = *part++;
            fs::path inside = "/";
            for (; part != rest.end(); ++part) inside /= *part;
            return VolumePlace{std::string(kShareVolume) + server.string() + "/" + share.string(), inside};
        }
        return VolumePlace{mount_volume(*on), fs::path("/") / rest};
    }
    const fs::path inside = (on->root / rest).lexically_normal();
    if (is_kernel_share(*on)) {
        const std::string_view share = std::string_view(on->source).substr(on->source.starts_with("//") ? 2 : 0);
        return VolumePlace{std::string(kShareVolume) + std::string(share), inside};
    }
    return VolumePlace{identity_of(*on), inside};
}

std::vector<fs::path> VolumeIdentities::paths_of(const VolumePlace& place) {
    std::vector<fs::path> out;
    auto add_below = [&](const MountEntry& mount, const fs::path& root) {
        if (is_within(place.inside, root)) out.push_back((mount.at / below(place.inside, root)).lexically_normal());
    };
    if (place.volume.starts_with(kShareVolume)) {
        const std::string share = place.volume.substr(kShareVolume.size());
        for (const auto& mount : mounts_) {
            if (is_kernel_share(mount) && std::string_view(mount.source).substr(mount.source.starts_with("//") ? 2 : 0) == share) {
                add_below(mount, mount.root);
            } else if (is_share_fuse(mount)) {
                // Such a mount shows every server it can reach: the share is there when it answers.
                struct stat st {};
                if (::stat((mount.at / share).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    out.push_back((mount.at / share / below(place.inside, "/")).lexically_normal());
            }
        }
        return out;
    }
    for (const auto& mount : mounts_) {
        if (place.volume.starts_with(kMountVolume)) {
            if (mount_volume(mount) == place.volume) add_below(mount, is_share_fuse(mount) ? fs::path("/") : mount.root);
        } else if (may_have_uuid(mount) && identity_of(mount) == place.volume) {
            add_below(mount, mount.root);
        }
    }
    return out;
}

}  // namespace dupliscope
