#include "platform/trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/file_identity.hpp"
#include "platform/os_file.hpp"
#include "platform/rename_no_replace.hpp"

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

// The folder at the top of the file system that holds `path` (where the last parent on the same
// device is).
fs::path top_of_file_system(const fs::path& path) {
    fs::path top = path.parent_path();
    struct stat here {};
    if (::stat(top.c_str(), &here) != 0) return top;
    while (top.has_relative_path()) {
        const fs::path up = top.parent_path();
        struct stat above {};
        if (::stat(up.c_str(), &above) != 0 || above.st_dev != here.st_dev) break;
        top = up;
    }
    return top;
}

// The trash folders a file from `original` can have gone to, in the order the desktop tries them.
std::vector<fs::path> trash_folders_for(const fs::path& original) {
    const fs::path top = top_of_file_system(original);
    const std::string uid = std::to_string(::getuid());
    return {fs::path(g_get_user_data_dir()) / "Trash", top / ".Trash" / uid, top / (".Trash-" + uid)};
}

// The trash record's "Path=" of the entry `name` in the trash folder `trash`, %-escapes undone.
std::string trashed_from(const fs::path& trash, const std::string& name) {
    std::ifstream info(trash / "info" / (name + ".trashinfo"));
    std::string line;
    while (std::getline(info, line)) {
        if (!line.starts_with("Path=")) continue;
        std::string out;
        for (size_t i = 5; i < line.size(); ++i) {
            if (line[i] == '%' && i + 2 < line.size() && std::isxdigit(static_cast<unsigned char>(line[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
                out += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += line[i];
            }
        }
        return out;
    }
    return {};
}

// The name in `trash`/files of the entry that is the file `trashed` described, known by what a
// rename keeps there (see file_identity.hpp). Every candidate is looked at itself: a FUSE drive
// lists one made-up inode number for all its entries. Where more than one matches (a drive that
// renumbers its files, two copies trashed alike), the one whose record names `original` wins.
std::optional<std::string> entry_with_identity(const fs::path& trash, const struct stat& trashed,
                                               const fs::path& original) {
    const fs::path files = trash / "files";
    DIR* dir = ::opendir(files.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file_after_rename(trashed, st, files / entry->d_name))
            found.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    if (found.size() <= 1) return found.empty() ? std::nullopt : std::optional(found.front());
    for (const auto& name : found) {
        const std::string from = trashed_from(trash, name);
        if (!from.empty() && (from == original.string() || original.string().ends_with("/" + from))) return name;
    }
    return std::nullopt;
}

// `path` with its folder's links resolved: the trash a file went to belongs to the disk the folder
// really is on, whatever symbolic link the path runs through.
fs::path with_real_folder(const fs::path& path) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.parent_path().c_str(), nullptr), &::free);
    return real ? fs::path(real.get()) / path.filename() : path;
}

constexpr std::string_view kInfoSuffix = ".trashinfo";

// The original path a deletion record names ("Path=", escaped as a URI path; relative to the top
// of the file system in a trash there), or nothing.
std::optional<std::string> named_path(const fs::path& info) {
    UniqueFd fd(::open(info.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (64 << 10))
        return std::nullopt;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    const auto got = read_fully(fd.get(), {reinterpret_cast<uint8_t*>(text.data()), text.size()});
    if (!got) return std::nullopt;
    text.resize(*got);
    const auto at = text.find("\nPath=");
    if (at == std::string::npos) return text.empty() ? std::optional<std::string>("") : std::nullopt;
    const auto begin = at + 6;  // past "\nPath="
    const std::string escaped = text.substr(begin, text.find('\n', begin) - begin);
    std::unique_ptr<char, decltype(&::g_free)> plain(g_uri_unescape_string(escaped.c_str(), nullptr),
                                                     &::g_free);
    return plain ? std::string(plain.get()) : escaped;
}

// Whether this user may take `file` (found at `path`) out of its folder: the folder must let them
// write and search it, and a sticky folder (as /tmp is) only lets the file's or the folder's owner
// take a file out.
bool folder_lets_go(const fs::path& path, const struct stat& file) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return errno != EACCES && errno != EPERM;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & S_ISVTX) == 0) return true;
    const uid_t me = ::geteuid();
    return me == 0 || file.st_uid == me || st.st_uid == me;
}

}  // namespace

std::expected<void, std::string> move_to_trash(const fs::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (trashed) return {};
    std::string text = error != nullptr ? error->message : "Unable to move the file to the trash";
    const bool denied = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED);
    if (error != nullptr) g_error_free(error);
    // A file left where it was is refused in words, with the trash's own text for whoever looks
    // further: a folder that does not let the user take the file out of it, or a drive whose trash
    // cannot be made (a share whose top is the network itself).
    if (struct stat st {}; ::lstat(path.c_str(), &st) == 0) {
        const bool folder_refuses = denied && !folder_lets_go(path, st);
        text = std::string(folder_refuses ? kFolderRefusedText : kTrashRefusedText) + " (" + text + ")";
    }
    return std::unexpected(std::move(text));
}

std::expected<void, std::string> restore_from_trash(const fs::path& original, const struct stat& trashed) {
    std::string looked_in;
    const fs::path real = with_real_folder(original);
    for (const auto& trash : trash_folders_for(real)) {
        const fs::path files = trash / "files";
        const auto name = entry_with_identity(trash, trashed, real);
        if (!name) {
            looked_in += (looked_in.empty() ? "" : ", ") + files.string();
            continue;
        }
        if (const int error = rename_no_replace(files / *name, original); error != 0)
            return std::unexpected((files / *name).string() + " cannot go back: " + os_error_text(error));
        ::unlink((trash / "info" / (*name + ".trashinfo")).c_str());
        return {};
    }
    return std::unexpected("not found in " + looked_in);
}

}  // namespace dupliscope

namespace dupliscope {

size_t remove_orphan_trash_records(const std::vector<fs::path>& originals) {
    // Each trash folder once, with what its records may name: every path, also with its folder's
    // links resolved, and relative to the file system's top for a trash there; and the name stems
    // its reserved records start with.
    struct Named {
        std::unordered_set<std::string> paths;
        std::vector<std::string> stems;
    };
    std::map<fs::path, Named> by_trash;
    for (const auto& original : originals) {
        const fs::path real = with_real_folder(original);
        const std::string top = top_of_file_system(real).string() + "/";
        for (const auto& trash : trash_folders_for(real)) {
            Named& named = by_trash[trash];
            named.paths.insert(original.string());
            named.paths.insert(real.string());
            if (real.string().starts_with(top)) named.paths.insert(real.string().substr(top.size()));
            named.stems.push_back(original.filename().stem().string());
        }
    }
    size_t removed = 0;
    for (const auto& [trash, named] : by_trash) {
        const fs::path info = trash / "info", files = trash / "files";
        DIR* dir = ::opendir(info.c_str());
        if (dir == nullptr) continue;
        std::vector<std::string> orphans;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            // "{name}.trashinfo", or its temporary "{name}.trashinfo.XXXXXX" while it is written.
            const auto suffix = name.rfind(kInfoSuffix);
            if (suffix == std::string_view::npos || suffix == 0) continue;
            const std::string trashed(name.substr(0, suffix));
            struct stat st {};
            if (::lstat((files / trashed).c_str(), &st) == 0 || errno != ENOENT)
                continue;  // its file is there
            const auto path = named_path(info / entry->d_name);
            if (!path) continue;
            // Empty: reserved or begun and never written; only those of these names' trash names.
            const bool ours =
                path->empty()
                    ? std::ranges::any_of(named.stems,
                                          [&](const std::string& stem) { return trashed.starts_with(stem); })
                    : named.paths.contains(*path);
            if (ours) orphans.emplace_back(name);
        }
        ::closedir(dir);
        for (const auto& name : orphans)
            if (::unlink((info / name).c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace dupliscope
