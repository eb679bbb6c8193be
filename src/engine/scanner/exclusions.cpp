#include "engine/scanner/exclusions.hpp"

#include "engine/core/utf8.hpp"

namespace dupliscope {

namespace {

// Length of the valid UTF-8 sequence at the front of `s`, or 0 with `bad` set to the length of
// the maximal invalid prefix (so that prefix becomes one U+FFFD, as lossy readers do).
size_t leading_sequence(std::string_view s, size_t& bad) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = b(0);
    if (b0 < 0x80) return 1;
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (k >= s.size() || b(k) < min || b(k) > max) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 8);
    while (!bytes.empty()) {
        size_t bad = 0;
        if (const size_t len = leading_sequence(bytes, bad)) {
            out.append(bytes.substr(0, len));
            bytes.remove_prefix(len);
        } else {
            out.append("\xEF\xBF\xBD");
            bytes.remove_prefix(bad);
        }
    }
    return out;
}

bool matches(std::string_view text, std::string_view pattern) {
    if (text.starts_with(pattern) || text.ends_with(pattern)) return true;
    // "/" + P or P + "/" anywhere: look at every occurrence of P and its neighbours.
    for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) {
        if (at > 0 && text[at - 1] == '/') return true;
        if (at + pattern.size() < text.size() && text[at + pattern.size()] == '/') return true;
        if (pattern.empty()) break;
    }
    return false;
}

}  // namespace

std::vector<std::string> default_exclusions() {
    return {"C:\\Windows",          "C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData",
            "$Recycle.Bin",         "System Volume Information",
            "AppData\\Local",       "AppData\\Roaming",  "node_modules",            ".git",
            "__pycache__",          ".cache"};
}

bool is_excluded(std::string_view path, const std::vector<std::string>& patterns) {
    if (patterns.empty()) return false;
    std::string lossy;
    std::string_view text = path;
    if (!is_valid_utf8(path)) {
        lossy = lossy_utf8(path);
        text = lossy;
    }
    for (const auto& pattern : patterns)
        if (matches(text, pattern)) return true;
    return false;
}

}  // namespace dupliscope
