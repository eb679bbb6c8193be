#include "engine/imaging/memory_figures.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <mutex>
#include <optional>
#include <string>

namespace dupliscope::imaging {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t at = 0;;) {
        const size_t end = text.find(separator, at);
        parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return parts;
        at = end + 1;
    }
}

bool has_token(std::string_view list, std::string_view token) {
    for (std::string_view part : split(list, ','))
        if (part == token) return true;
    return false;
}

// Mountinfo writes a space, tab, newline or backslash in a path as \ and three octal digits.
std::string unescaped(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            bool octal = true;
            for (size_t k = 1; k <= 3; ++k) {
                const char c = field[i + k];
                octal = octal && c >= '0' && c <= '7';
                value = value * 8 + (c - '0');
            }
            if (octal) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// The group's path below a mount's root, or nothing when the group lies outside it.
std::optional<std::string_view> below_root(std::string_view group, std::string_view root) {
    if (root == "/") return group;
    if (!group.starts_with(root)) return std::nullopt;
    const std::string_view rest = group.substr(root.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return rest;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<uint64_t> number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data()) return std::nullopt;
    return value;
}

// The value after `key` on its own line of a "key value" file (memory.stat, /proc/meminfo).
std::optional<uint64_t> keyed(std::string_view text, std::string_view key) {
    for (std::string_view line : split(text, '\n'))
        if (line.starts_with(key) && line.size() > key.size() &&
            (line[key.size()] == ' ' || line[key.size()] == '\t'))
            return number(line.substr(key.size()));
    return std::nullopt;
}

std::optional<uint64_t> file_number(const std::filesystem::path& path) {
    const auto text = read_text(path);
    return text ? number(*text) : std::nullopt;
}

// A limit of at least the physical memory (cgroup v1 writes a huge number for none) bounds
// nothing the available memory does not: its usage and page cache are then not read.
GroupMemory read_group(const std::filesystem::path& dir, bool unified, std::optional<uint64_t> physical) {
    GroupMemory group;
    // cgroup v2 writes "max" for no limit, which reads as none.
    group.limit = file_number(dir / (unified ? "memory.max" : "memory.limit_in_bytes"));
    if (!group.limit || (physical && *group.limit >= *physical)) return group;
    group.usage = file_number(dir / (unified ? "memory.current" : "memory.usage_in_bytes"));
    if (const auto stat = read_text(dir / "memory.stat"))
        group.reclaimable = keyed(*stat, unified ? "inactive_file" : "total_inactive_file").value_or(0);
    return group;
}

// Where the groups named by /proc/self/cgroup are mounted, worked out again only when the process
// is in other groups than at the last reading (the mounts of the hierarchies stay put).
std::vector<MemoryGroupPlace> places_of(const std::string& own_groups) {
    static std::mutex mutex;
    static std::string known_groups;
    static std::vector<MemoryGroupPlace> known_places;
    std::lock_guard lock(mutex);
    if (own_groups != known_groups) {
        const auto mountinfo = read_text("/proc/self/mountinfo");
        known_places =
            mountinfo ? memory_group_places(own_groups, *mountinfo) : std::vector<MemoryGroupPlace>{};
        known_groups = own_groups;
    }
    return known_places;
}

}  // namespace

std::vector<MemoryGroupPlace> memory_group_places(std::string_view own_groups, std::string_view mountinfo) {
    std::vector<MemoryGroupPlace> places;
    for (std::string_view line : split(own_groups, '\n')) {
        // "id:controllers:path"; the unified hierarchy is "0::path".
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        const bool unified = line.substr(0, first) == "0" && controllers.empty();
        if (!unified && !has_token(controllers, "memory")) continue;
        if (!path.starts_with('/')) continue;
        for (std::string_view mount : split(mountinfo, '\n')) {
            // "id parent dev root mountpoint options [optional...] - fstype source superoptions"
            const auto fields = split(mount, ' ');
            size_t dash = 6;
            while (dash < fields.size() && fields[dash] != "-") ++dash;
            if (dash + 3 >= fields.size()) continue;
            const std::string_view type = fields[dash + 1];
            if (unified ? type != "cgroup2" : (type != "cgroup" || !has_token(fields[dash + 3], "memory")))
                continue;
            const std::string root = unescaped(fields[3]);
            const auto below = below_root(path, root);
            if (!below) continue;
            const std::filesystem::path mount_point = unescaped(fields[4]);
            const std::filesystem::path relative = std::filesystem::path(*below).relative_path();
            places.push_back({relative.empty() ? mount_point : mount_point / relative, mount_point, unified});
            break;
        }
    }
    return places;
}

MemoryFigures read_memory_figures() {
    MemoryFigures figures;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) figures.physical = uint64_t(pages) * uint64_t(page_size);
    if (const auto meminfo = read_text("/proc/meminfo"))
        if (const auto kib = keyed(*meminfo, "MemAvailable:")) figures.available = *kib << 10;
    const auto own_groups = read_text("/proc/self/cgroup");
    if (!own_groups) return figures;
    for (const MemoryGroupPlace& place : places_of(*own_groups)) {
        for (std::filesystem::path dir = place.group;; dir = dir.parent_path()) {
            figures.groups.push_back(read_group(dir, place.unified, figures.physical));
            if (dir == place.mount || dir.native().size() <= place.mount.native().size()) break;
        }
    }
    return figures;
}

}  // namespace dupliscope::imaging
