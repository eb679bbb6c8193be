#include "engine/file_ops/empty_folders.hpp"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "engine/file_ops/file_ops.hpp"

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_dot_entry(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

bool is_folder_following_links(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Path texts for the page: bytes that are not UTF-8 become U+FFFD.
std::string lossy_text(const fs::path& path) {
    gchar* valid = g_utf8_make_valid(path.c_str(), -1);
    std::string text = valid;
    g_free(valid);
    return text;
}

// The sub-folders of `folder` in listing order, links left out. The listing is read whole and
// closed before any of them is entered, so deep trees do not hold one descriptor per level.
std::vector<fs::path> list_subfolders(const fs::path& folder) {
    std::vector<fs::path> out;
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) return out;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) break;  // end, or an unreadable entry: the listing stops there
        if (is_dot_entry(entry->d_name)) continue;
        fs::path child = folder / entry->d_name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(child.c_str(), &st) != 0) continue;
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_DIR) out.push_back(std::move(child));
    }
    return out;
}

}  // namespace

bool dir_is_empty(const fs::path& folder) {
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) return false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) return errno == 0;  // a read error is an entry we could not read
        if (!is_dot_entry(entry->d_name)) return false;
    }
}

void find_empty_folders(const fs::path& folder, std::vector<std::string>& result) {
    // Depth-first, each folder reported after everything inside it, as a recursive walk would.
    struct Frame {
        std::vector<fs::path> children;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.push_back({list_subfolders(folder)});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.children.size()) {
            stack.pop_back();
            if (!stack.empty()) {
                const fs::path& finished = stack.back().children[stack.back().next - 1];
                if (dir_is_empty(finished)) result.push_back(lossy_text(finished));
            }
            continue;
        }
        const fs::path& child = top.children[top.next++];
        stack.push_back({list_subfolders(child)});
    }
}

std::vector<std::string> scan_empty_folders(const std::vector<std::string>& roots) {
    std::vector<std::string> result;
    for (const auto& root : roots)
        if (is_folder_following_links(root)) find_empty_folders(root, result);
    auto depth = [](const std::string& text) { return std::count(text.begin(), text.end(), '/'); };
    std::stable_sort(result.begin(), result.end(),
                     [&](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
    return result;
}

std::expected<uint64_t, std::string> delete_empty_folders(const std::vector<std::string>& paths) {
    uint64_t removed = 0;
    std::vector<std::string> failures;
    for (const auto& path : paths) {
        if (!is_folder_following_links(path)) continue;
        if (::rmdir(path.c_str()) == 0)
            ++removed;
        else
            failures.push_back(failure_line(path, io_error_text(errno)));
    }
    if (failures.empty()) return removed;
    std::string text = "Deleted " + std::to_string(removed) + " folders. Errors:";
    for (const auto& line : failures) text += "\n" + line;
    return std::unexpected(std::move(text));
}

}  // namespace dupliscope
