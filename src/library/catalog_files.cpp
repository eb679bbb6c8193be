#include "library/catalog_files.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace dupliscope {

bool path_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<unsigned long long> file_size_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<unsigned long long>(info.st_size);
}

std::string join_path(std::string_view base, std::string_view part) {
    if (part.starts_with('/')) return std::string(part);
    std::string joined(base);
    if (!joined.empty() && !joined.ends_with('/')) joined += '/';
    joined += part;
    return joined;
}

std::optional<std::string_view> name_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view name_stem(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::vector<FolderEntry> list_folder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(folder), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().native();
        std::string path = join_path(folder, name);
        entries.push_back({std::move(name), std::move(path)});
    }
    return entries;
}

std::string utf8_lossy(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<uint8_t>(text[i]);
        if (b0 < 0x80) {
            out += text[i++];
            continue;
        }
        size_t need = 0;
        uint8_t lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        }
        // The longest valid prefix of a sequence becomes one replacement character.
        size_t k = 1;
        for (; need > 0 && k <= need && i + k < text.size(); ++k) {
            const auto b = static_cast<uint8_t>(text[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
        }
        if (need > 0 && k == need + 1) {
            out.append(text.substr(i, k));
        } else {
            out += kReplacement;
        }
        i += k;
    }
    return out;
}

}  // namespace dupliscope
