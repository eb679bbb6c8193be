#include "engine/file_ops/file_ops_targets.hpp"

#include <dirent.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/file_ops/hidden_names.hpp"
#include "engine/scanner/file_types.hpp"

namespace dupliscope {

namespace {

// The path with every link and "." or ".." resolved; nothing when it cannot be resolved.
std::optional<std::string> resolved(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether a new name for the photo shows up in the member's link count: then the member is the
// photo itself seen through another file system (an overlay or FUSE view reports its own device).
// A folder that takes no link (FAT, exFAT, many shares) cannot tell, and the member counts as
// another file: the check once the spare has left its name still sees an alias vanish with it.
bool shares_link_count(const std::string& photo, const std::string& member, const struct stat& before) {
    const std::filesystem::path path(photo);
    const UniqueFd lock = hold_hidden_lock(path);
    auto probe = place_under_hidden_name(path.parent_path(), kProbePrefix, path.filename().string(),
                                         [&](const std::filesystem::path& name) {
                                             return ::link(photo.c_str(), name.c_str()) == 0 ? 0 : errno;
                                         });
    if (!probe) return false;
    struct stat after {};
    const bool moved = ::stat(member.c_str(), &after) == 0 && after.st_nlink == before.st_nlink + 1;
    ::unlink(probe->c_str());
    return moved;
}

// A mount table field with its octal escapes ("\\040" for a space) undone.
std::string unescaped(std::string_view field) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The lower layers of the overlay that `real` (a resolved path) lies in, each with the path that
// `real` has inside them: what the overlay shows there when nothing was copied up.
std::vector<std::string> lower_layer_paths(const std::string& real) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line, best_point, best_root, best_options;
    while (std::getline(mounts, line)) {
        const auto dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream head(line.substr(0, dash)), tail(line.substr(dash + 3));
        std::string id, parent, numbers, root, point, type, source, options;
        head >> id >> parent >> numbers >> root >> point;
        tail >> type >> source >> options;
        if (type != "overlay") continue;
        point = unescaped(point);
        const bool inside =
            real == point || (real.starts_with(point) && (point == "/" || real[point.size()] == '/'));
        if (inside && point.size() >= best_point.size()) {
            best_point = point;
            best_root = root == "/" ? std::string() : unescaped(root);  // an overlay's subfolder bind-mounted
            best_options = options;
        }
    }
    if (best_options.empty()) return {};
    const std::string inner = best_root + real.substr(best_point == "/" ? 0 : best_point.size());
    std::vector<std::string> layers;
    std::string_view options = best_options;
    while (!options.empty()) {
        const auto comma = options.find(',');
        const std::string_view option = options.substr(0, comma);
        options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
        for (const std::string_view key : {"lowerdir=", "lowerdir+=", "datadir+="}) {
            if (!option.starts_with(key)) continue;
            // Layers are separated by ':' (a data-only layer by "::"); a "\\:" is part of a name.
            std::string layer;
            const std::string value = unescaped(option.substr(key.size()));
            for (size_t i = 0; i <= value.size(); ++i) {
                if (i < value.size() && value[i] == '\\' && i + 1 < value.size()) {
                    layer += value[++i];
                } else if (i == value.size() || value[i] == ':') {
                    if (!layer.empty()) layers.push_back(layer + inner);
                    layer.clear();
                } else {
                    layer += value[i];
                }
            }
        }
    }
    return layers;
}

// Whether `member` is the photo seen through an overlay: an overlay reports the inode number of
// the lower file it shows, and one that copied only the metadata up (metacopy=on) still reads the
// lower file's bytes while its link count is its own.
bool overlay_shows(const struct stat& photo, const std::string& member, const struct stat& st) {
    struct statfs on {};
    if (::statfs(member.c_str(), &on) != 0 || on.f_type != OVERLAYFS_SUPER_MAGIC) return false;
    if (st.st_ino == photo.st_ino) return true;
    const auto real = resolved(member);
    if (!real) return false;
    for (const auto& lower : lower_layer_paths(*real)) {
        struct stat below {};
        if (::stat(lower.c_str(), &below) == 0 && same_inode(photo, below)) return true;
    }
    return false;
}

// Whether `member` (found at `st`) is a file of its own beside the photo at `photo_path`. The same
// inode counts only as a hard link (a name that survives the photo's removal), never as the photo
// reached through a symbolic link or a bind mount.
bool is_other_file(const std::string& photo_path, const struct stat& photo, const std::string& member,
                   const struct stat& st) {
    if (same_inode(photo, st)) return photo.st_nlink >= 2 && resolved(member) != resolved(photo_path);
    if (overlay_shows(photo, member, st)) return false;
    return !shares_link_count(photo_path, member, st);
}

// How the photo's bytes compare with a member's: the same, different, or not known because a read
// failed (its errno, and whether it was the photo's own read).
struct ByteComparison {
    bool same = false;
    int error = 0;
    bool photo_failed = false;
};

ByteComparison compare_bytes(const RegularFile& photo, const RegularFile& member) {
    if (photo.size() != member.size()) return {};
    constexpr size_t kBlock = 1 << 18;
    std::vector<uint8_t> left(kBlock), right(kBlock);
    for (uint64_t offset = 0;;) {
        const auto got_a = pread_fully(photo.fd.get(), left, offset);
        if (!got_a) return {false, got_a.error(), true};
        const auto got_b = pread_fully(member.fd.get(), right, offset);
        if (!got_b) return {false, got_b.error(), false};
        if (*got_a != *got_b) return {};
        if (std::memcmp(left.data(), right.data(), *got_a) != 0) return {};
        if (*got_a < kBlock) return {true};
        offset += *got_a;
    }
}

bool is_empty_folder(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// A folder where drives are mounted, each in a folder of its own that goes with the drive
// (/media/USER, /run/media/USER), or that holds the folders drives are mounted on (/media, /mnt).
bool is_drive_place(const std::filesystem::path& folder) {
    const auto above = folder.parent_path();
    return folder == "/media" || folder == "/mnt" || above == "/media" || above == "/run/media";
}

// Whether `member`, which is not found, was on a drive that is not mounted now. What is left of its
// path ends in a folder that is no mount point now, and that is empty (a mount point without its
// drive, the member below it) or is where drives are mounted (their folders gone with them). The
// member's own folder found empty counts only where drives are mounted: elsewhere it is a folder
// whose last file was removed.
bool drive_not_there(const std::string& member) {
    const std::filesystem::path folder = std::filesystem::path(member).parent_path();
    std::filesystem::path there = folder;
    struct stat st {};
    while (::stat(there.c_str(), &st) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || !there.has_relative_path()) return false;
        there = there.parent_path();
    }
    struct stat above {};
    if (!S_ISDIR(st.st_mode) || !there.has_relative_path() ||
        ::stat(there.parent_path().c_str(), &above) != 0 || above.st_dev != st.st_dev)
        return false;
    if (there != folder) return is_drive_place(there) || is_empty_folder(there);
    return is_drive_place(folder.parent_path()) && is_empty_folder(folder);
}

// Why an exact group's `member`, whose open failed with `error` (0: not a regular file), cannot be
// read now; nothing when it is simply gone or is no regular file: then it holds no copy.
std::optional<std::string> why_unreadable(const std::string& member, int error) {
    if (error == 0) return std::nullopt;
    if (error == ENOENT || error == ENOTDIR) {
        if (drive_not_there(member)) return std::string(kDriveNotThereText);
        return std::nullopt;
    }
    return os_error_text(error);
}

// The exact group's rule: one member is another file (`other`, asked before or after the bytes
// are compared as `other_first` says) with the photo's bytes now. Otherwise the refusal: that a
// member cannot be read now when one cannot (the first), else that none has the same content.
template <class Other>
std::string exact_copy_refusal(const RegularFile& photo, const GroupMembers& members, bool other_first,
                               Other&& other) {
    std::string unreadable;
    for (const auto& member : *members) {
        auto copy = open_regular_file_or_errno(member);
        if (!copy) {
            if (unreadable.empty())
                if (auto why = why_unreadable(member, copy.error()))
                    unreadable = twin_unreadable_text(member, *why);
            continue;
        }
        if (other_first && !other(member, copy->info)) continue;
        const auto compared = compare_bytes(photo, *copy);
        if (compared.error != 0) {
            if (compared.photo_failed) return os_error_text(compared.error);
            if (unreadable.empty()) unreadable = twin_unreadable_text(member, os_error_text(compared.error));
            continue;
        }
        if (compared.same && (other_first || other(member, copy->info))) return {};
    }
    return unreadable.empty() ? std::string(kLastExactCopyText) : unreadable;
}

// The member as a regular file, or nothing.
std::optional<struct stat> regular_member(const std::string& member) {
    struct stat st {};
    if (::stat(member.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st;
}

// Answers the first member for which `kept` holds, or the refusal text of the group.
template <class Kept>
std::string refusal_unless_any(const GroupMembers& members, const char* refusal, Kept&& kept) {
    for (const auto& member : *members)
        if (kept(member)) return {};
    return refusal;
}

}  // namespace

std::string twin_unreadable_text(const std::string& twin, const std::string& why) {
    return "left in place: its group's other copy " + twin + " cannot be read now (" + why +
           "), so this may be the last copy";
}

CallTargets make_call_targets(std::unordered_map<std::string, GroupPartners>&& partners,
                              const std::vector<std::string>& call_paths) {
    const std::unordered_set<std::string> in_call(call_paths.begin(), call_paths.end());
    // Each group's members outside the call, worked out once per group and shared by its photos.
    std::unordered_map<const std::vector<std::string>*, GroupMembers> outside_of;
    auto outside = [&](const GroupMembers& group) -> GroupMembers {
        if (!group) return nullptr;
        auto [it, fresh] = outside_of.try_emplace(group.get());
        if (fresh) {
            std::vector<std::string> kept;
            for (const auto& member : *group)
                if (!in_call.contains(member)) kept.push_back(member);
            if (!kept.empty()) it->second = std::make_shared<const std::vector<std::string>>(std::move(kept));
        }
        return it->second;
    };
    CallTargets targets;
    targets.reserve(partners.size());
    for (auto& [path, p] : partners) {
        SpareGuard guard;
        guard.exact = outside(p.exact);
        for (const auto& group : p.similar)
            if (auto kept = outside(group)) guard.similar.push_back(std::move(kept));
        targets.emplace(path, std::move(guard));
    }
    return targets;
}

void add_removed_members(CallTargets& targets, const FileActionTurn& turn,
                         const std::vector<std::string>& call_paths) {
    const std::unordered_set<std::string> in_call(call_paths.begin(), call_paths.end());
    std::unordered_map<const std::vector<std::string>*, GroupMembers> outside_of;
    std::map<std::pair<const void*, const void*>, GroupMembers> merged_of;
    // Both lists in one, worked out once per pair and shared.
    auto merged = [&](const GroupMembers& a, const GroupMembers& b) -> GroupMembers {
        if (!a) return b;
        auto [it, fresh] = merged_of.try_emplace({a.get(), b.get()});
        if (fresh) {
            std::vector<std::string> both(*a);
            both.insert(both.end(), b->begin(), b->end());
            it->second = std::make_shared<const std::vector<std::string>>(std::move(both));
        }
        return it->second;
    };
    for (auto& [path, guard] : targets) {
        for (const auto& removed : turn.removed_before(path)) {
            auto [it, fresh] = outside_of.try_emplace(removed.paths.get());
            if (fresh) {
                std::vector<std::string> kept;
                for (const auto& member : *removed.paths)
                    if (!in_call.contains(member)) kept.push_back(member);
                if (!kept.empty()) it->second = std::make_shared<const std::vector<std::string>>(std::move(kept));
            }
            if (!it->second) continue;
            if (removed.exact) {
                guard.exact = merged(guard.exact, it->second);
            } else if (guard.similar.empty()) {
                guard.similar.push_back(it->second);
            } else {
                for (auto& group : guard.similar) group = merged(group, it->second);
            }
        }
    }
}

RemovedPartners removed_partners(const std::vector<std::string>& removed, const CallTargets& targets) {
    // The removed photos of each kept list, gathered once per list.
    std::map<std::pair<const std::vector<std::string>*, bool>, std::vector<std::string>> by_list;
    for (const auto& path : removed) {
        const auto it = targets.find(path);
        if (it == targets.end()) continue;
        if (it->second.exact) by_list[{it->second.exact.get(), true}].push_back(path);
        for (const auto& group : it->second.similar) by_list[{group.get(), false}].push_back(path);
    }
    RemovedPartners out;
    for (auto& [key, paths] : by_list) {
        const RemovedMembers members{key.second, std::make_shared<const std::vector<std::string>>(std::move(paths))};
        for (const auto& kept : *key.first) out[kept].push_back(members);
    }
    return out;
}

std::string last_copy_refusal(const std::string& path, const SpareGuard& guard) {
    if (guard.empty()) return {};
    auto photo = open_regular_file(path);
    if (!photo) return photo.error();

    if (guard.exact) {
        auto refusal = exact_copy_refusal(*photo, guard.exact, false,
                                          [&](const std::string& member, const struct stat& st) {
                                              return is_other_file(path, photo->info, member, st);
                                          });
        if (!refusal.empty()) return refusal;
    }
    for (const auto& group : guard.similar) {
        auto refusal = refusal_unless_any(group, kLastSimilarCopyText, [&](const std::string& member) {
            const auto st = regular_member(member);
            return st && is_other_file(path, photo->info, member, *st);
        });
        if (!refusal.empty()) return refusal;
    }
    return {};
}

std::string kept_copy_refusal(const RegularFile& spare, const SpareGuard& guard) {
    if (guard.empty()) return {};
    if (!spare.fd) return kNotCheckedAgainText;
    struct stat now {};
    if (::fstat(spare.fd.get(), &now) != 0) return os_error_text(errno);
    // The spare's own name is gone by now, so a member on its inode is another name of it that
    // survives (a hard link); without one, the member can only be the spare itself.
    auto other = [&](const std::string& member, const struct stat& st) {
        if (same_inode(now, st)) return now.st_nlink >= 2;
        return !overlay_shows(now, member, st);
    };

    if (guard.exact) {
        auto refusal = exact_copy_refusal(spare, guard.exact, true, other);
        if (!refusal.empty()) return refusal;
    }
    for (const auto& group : guard.similar) {
        auto refusal = refusal_unless_any(group, kLastSimilarCopyText, [&](const std::string& member) {
            const auto st = regular_member(member);
            return st && other(member, *st);
        });
        if (!refusal.empty()) return refusal;
    }
    return {};
}

TargetCheck check_target(const std::string& path, const CallTargets& targets) {
    if (path.empty() || path.front() != '/') return {TargetState::refused, kNotAbsoluteText};
    const auto held = targets.find(path);
    if (held == targets.end()) return {TargetState::refused, kNotInLibraryText};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return {TargetState::gone, {}};
        return {TargetState::refused, os_error_text(error)};
    }
    if (!S_ISREG(st.st_mode)) return {TargetState::refused, kNotRegularFileText};
    // Whatever a catalog or the library says, only a file named as a photo is ever acted on.
    const auto name = file_name_of(path);
    const auto extension = name ? file_extension(*name) : std::nullopt;
    if (!extension || !is_supported_extension(*extension)) return {TargetState::refused, kNotPhotoNameText};
    if (auto refusal = last_copy_refusal(path, held->second); !refusal.empty())
        return {TargetState::refused, std::move(refusal)};
    return {TargetState::ready, {}, &held->second};
}

}  // namespace dupliscope
