/*
 * Walks a directory tree with an explicit stack instead of recursion, so that depth does not use
 * up the call stack. Each frame hands out its children one at a time; a child is reported to the
 * visitor first, and only a directory the visitor lets through is opened and pushed. Before a
 * directory is opened, the handle limit is kept by reading an older frame into memory. Directories
 * are recognised by identity after opening, and one met before is not pushed again.
 */
#include "engine/scanner/directory_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

namespace dupliscope {

namespace {

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISDIR(mode)) return EntryKind::directory;
    if (S_ISREG(mode)) return EntryKind::regular_file;
    if (S_ISLNK(mode)) return EntryKind::symlink;
    return EntryKind::other;
}

std::optional<EntryKind> kind_of_dirent(const dirent& entry, DIR* dir) {
    switch (entry.d_type) {
        case DT_DIR:
            return EntryKind::directory;
        case DT_REG:
            return EntryKind::regular_file;
        case DT_LNK:
            return EntryKind::symlink;
        case DT_UNKNOWN: {
            // Some file systems leave the type out of the listing; ask without following links.
            struct stat st {};
            // The name is looked up relative to the open directory, so no full path has to be
            // built.
            if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
            return kind_of_mode(st.st_mode);
        }
        default:
            return EntryKind::other;
    }
}

bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

struct Child {
    std::string name;
    EntryKind kind;
};

// One directory being read: through its open handle, or from memory once the handle was given up.
struct Frame {
    std::string path;
    // Null means the children come from `rest`, starting at `next`. The frame has no destructor,
    // so the handle is closed by explicit calls to close().
    DIR* dir = nullptr;
    std::vector<Child> rest;
    size_t next = 0;

    // The next child, or nothing when the directory is done (a read error ends it too).
    std::optional<Child> next_child() {
        if (dir == nullptr) {
            if (next < rest.size()) return std::move(rest[next++]);
            return std::nullopt;
        }
        while (const dirent* entry = ::readdir(dir)) {
            // Following ".." would lead the walk back up the tree, and "." into the same
            // directory.
            if (is_dot_or_dotdot(entry->d_name)) continue;
            auto kind = kind_of_dirent(*entry, dir);
            if (!kind) continue;  // vanished since it was listed
            // The name is copied because a later readdir may overwrite the entry.
            return Child{entry->d_name, *kind};
        }
        // The end of the listing gives the handle back here, so run() can pop a finished frame
        // without closing it.
        close();
        return std::nullopt;
    }

    // Reads what is left into memory and gives the handle back.
    void buffer_rest() {
        // Collected in a local vector because next_child() reads from the handle while it is open
        // and turns to `rest` only once it is null.
        std::vector<Child> buffered;
        while (auto child = next_child()) buffered.push_back(std::move(*child));
        close();
        rest = std::move(buffered);
        next = 0;
    }

    void close() {
        if (dir != nullptr) ::closedir(dir);
        dir = nullptr;
    }
};

std::string join(const std::string& parent, std::string_view name) {
    std::string path;
    path.reserve(parent.size() + 1 + name.size());
    path = parent;
    // A parent that ends in "/" gets no second one: "/" and "a" give "/a".
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

DIR* open_directory(const std::string& path, bool follow_link) {
    // Below the root a link is refused even if it replaced the directory after the listing, and
    // O_DIRECTORY refuses anything that is not a directory.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    // Once fdopendir succeeds the descriptor belongs to the DIR and closedir closes it; after a
    // failure it is still ours to close.
    if (dir == nullptr) ::close(fd);
    return dir;
}

class Walker {
  public:
    Walker(size_t max_open, const std::function<WalkControl(const WalkEntry&)>& visit,
           SeenFiles* seen_folders)
        : max_open_(max_open == 0 ? 1 : max_open),
          visit_(visit),
          seen_folders_(seen_folders != nullptr ? *seen_folders : own_seen_folders_) {}
    ~Walker() {
        // A walk ended by `stop` leaves frames on the stack with open handles, which are closed
        // here.
        for (auto& frame : stack_) frame.close();
    }

    void run(const std::string& root) {
        // The root is followed when it is a link: its kind is that of its target.
        struct stat st {};
        if (::stat(root.c_str(), &st) != 0) return;
        const EntryKind kind = kind_of_mode(st.st_mode);
        const WalkControl control = visit_(WalkEntry{root, kind, true});
        if (control == WalkControl::stop) return;
        if (kind == EntryKind::directory && control == WalkControl::proceed) enter(root, true);

        while (!stack_.empty()) {
            auto child = stack_.back().next_child();
            if (!child) {
                stack_.pop_back();
                continue;
            }
            std::string path = join(stack_.back().path, child->name);
            // The entry's path is a view of the local string, so a visitor that wants to keep it
            // must copy the text.
            const WalkControl c = visit_(WalkEntry{path, child->kind, false});
            if (c == WalkControl::stop) return;
            if (child->kind == EntryKind::directory && c == WalkControl::proceed)
                enter(std::move(path), false);
        }
    }

  private:
    void enter(std::string path, bool is_root) {
        size_t open = 0;
        for (const auto& frame : stack_) open += frame.dir != nullptr;
        // At most one handle has to go, since each call adds at most one. With a limit of 2 and
        // the root and "a" open, entering "a/b" reads the rest of the root into memory, closes it,
        // then opens "a/b".
        if (open >= max_open_) {
            for (auto& frame : stack_) {
                if (frame.dir != nullptr) {
                    frame.buffer_rest();
                    break;
                }
            }
        }
        DIR* dir = open_directory(path, is_root);
        if (dir == nullptr) return;  // unreadable: its entry was reported, its contents are skipped
        struct stat st {};
        // The identity is taken from the open handle, so it belongs to the directory that will be
        // read, whatever the path names by now.
        if (::fstat(::dirfd(dir), &st) != 0 || !seen_folders_.first_visit(identity_of(st))) {
            ::closedir(dir);  // already read under another path: its files would come twice
            return;
        }
        stack_.push_back(Frame{std::move(path), dir, {}, 0});
    }

    size_t max_open_;
    // Held by reference, so the visitor must outlive the walker.
    const std::function<WalkControl(const WalkEntry&)>& visit_;
    // Declared before the reference below, which is bound to it when the caller passes no set of
    // its own.
    SeenFiles own_seen_folders_;
    SeenFiles& seen_folders_;
    std::vector<Frame> stack_;
};

}  // namespace

void walk_directory_tree(const std::string& root, const std::function<WalkControl(const WalkEntry&)>& visit,
                         size_t max_open, SeenFiles* seen_folders) {
    Walker walker(max_open, visit, seen_folders);
    walker.run(root);
}

}  // namespace dupliscope
