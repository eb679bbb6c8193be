/*
 * Looks up a file's cached thumbnail by the MD5 of its URI, trying the size folders from largest
 * to smallest. Each candidate is read whole, then its text chunks are searched for the recorded
 * modification time, which must equal the file's present one. A failure at any step yields an
 * empty result, not an error.
 */
#include "platform/desktop_thumbnails.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iterator>
#include <string_view>

#include "platform/os_file.hpp"

namespace dupliscope {

namespace {

// A cached thumbnail is a small PNG; anything larger is not one we want to read.
constexpr uint64_t kMaxThumbnailFileBytes = 16 * 1024 * 1024;

// Most significant byte first, so 00 00 01 02 gives 258. The caller makes sure that four bytes
// exist at the offset.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The value of the tEXt chunk `key` before the image data, or nothing.
std::optional<std::string> png_text(const std::vector<uint8_t>& png, std::string_view key) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()))
        return std::nullopt;
    size_t pos = 8;
    // Twelve bytes are a chunk's length, type and checksum around its data. The position never
    // passes the end, so the subtraction cannot wrap.
    while (png.size() - pos >= 12) {
        const uint32_t length = be32(png, pos);
        const std::string_view type(reinterpret_cast<const char*>(png.data() + pos + 4), 4);
        // Compared by subtraction so that a huge length cannot overflow a sum: with 40 bytes left,
        // at most 28 may be data.
        if (length > png.size() - pos - 12) return std::nullopt;
        if (type == "IDAT" || type == "IEND") return std::nullopt;
        if (type == "tEXt") {
            const std::string_view data(reinterpret_cast<const char*>(png.data() + pos + 8), length);
            const size_t nul = data.find('\0');
            if (nul != std::string_view::npos && data.substr(0, nul) == key)
                return std::string(data.substr(nul + 1));
        }
        pos += 12 + size_t{length};
    }
    return std::nullopt;
}

// Only a regular file, opened without blocking: anything can sit in a cache folder.
std::optional<std::vector<uint8_t>> read_small_file(const std::filesystem::path& path) {
    auto file = open_regular_file(path);
    if (!file || file->size() > kMaxThumbnailFileBytes) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(file->size()));
    const auto got = read_fully(file->fd.get(), bytes);
    if (!got) return std::nullopt;
    // The file may have shrunk since its size was taken; the unread tail is cut off.
    bytes.resize(*got);
    return bytes;
}

}  // namespace

std::optional<std::string> thumbnail_file_uri(const std::filesystem::path& file) {
    std::error_code ec;
    // Dots are removed by text alone and links are kept, so a link and its target have different
    // URIs.
    const auto absolute = std::filesystem::absolute(file, ec).lexically_normal();
    if (ec) return std::nullopt;
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    if (uri == nullptr) return std::nullopt;
    std::string out(uri);
    g_free(uri);
    return out;
}

std::optional<std::filesystem::path> thumbnail_cache_root() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
        return std::filesystem::path(cache) / "thumbnails";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home) / ".cache" / "thumbnails";
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> read_desktop_thumbnail(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    const auto root = thumbnail_cache_root();
    const auto uri = thumbnail_file_uri(file);
    if (!root || !uri) return std::nullopt;
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri->c_str(), -1);
    const std::string name = std::string(digest) + ".png";
    g_free(digest);
    // Compared as text with the PNG's value. A PNG without that chunk gives an empty optional,
    // which equals no string, so it is passed over.
    const std::string mtime = std::to_string(static_cast<long long>(st.st_mtime));

    for (const char* size : {"x-large", "large", "normal"}) {
        auto png = read_small_file(*root / size / name);
        if (!png) continue;
        // A thumbnail of an older version of the file shows the wrong picture.
        if (png_text(*png, "Thumb::MTime") != mtime) continue;
        return png;
    }
    return std::nullopt;
}

}  // namespace dupliscope
