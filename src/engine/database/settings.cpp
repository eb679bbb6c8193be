/*
 * Keeps settings as text rows under a key, with typed readers and writers layered on get_setting
 * and set_setting. The exclusion list is stored as a JSON array of strings and the threshold as
 * decimal digits. A missing row is a success with no value, while a database error passes through
 * unchanged, so callers can tell the two apart.
 */
#include "engine/database/settings.hpp"

#include "engine/core/json.hpp"

namespace dupliscope {

DbResult<std::optional<std::string>> get_setting(LibraryDb& db, std::string_view key) {
    auto stmt = db.prepare("SELECT value FROM settings WHERE key = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_text(1, key); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    auto value = stmt->read_text(0);
    if (!value) return std::unexpected(value.error());
    return std::optional<std::string>{std::move(*value)};
}

DbStatus set_setting(LibraryDb& db, std::string_view key, std::string_view value) {
    // The upsert relies on `key` being unique: a second write under the same key replaces the
    // value instead of failing or adding a row.
    auto stmt = db.prepare(
        "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_text(1, key); !b) return b;
    if (auto b = stmt->bind_text(2, value); !b) return b;
    if (auto r = stmt->execute(); !r) return std::unexpected(r.error());
    return {};
}

DbResult<std::vector<std::string>> load_excluded_paths(LibraryDb& db) {
    auto stored = get_setting(db, kExcludedPathsKey);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::vector<std::string>{};
    try {
        const Json parsed = Json::parse(**stored);
        // Valid JSON of the wrong shape, such as {"a":1}, is thrown as the library's own exception
        // so that it leaves through the same catch as a syntax error.
        if (!parsed.is_array()) throw Json::type_error::create(302, "the stored list is not a JSON array", nullptr);
        std::vector<std::string> patterns;
        patterns.reserve(parsed.size());
        for (const auto& element : parsed) {
            if (!element.is_string())
                throw Json::type_error::create(302, "an element of the list is not a string", nullptr);
            patterns.push_back(element.get<std::string>());
        }
        return patterns;
    } catch (const Json::exception& e) {
        return std::unexpected(std::string("Invalid parameter name: ") + e.what());
    }
}

DbStatus save_excluded_paths(LibraryDb& db, const std::vector<std::string>& patterns) {
    std::string text;
    // dump() throws when a pattern is not valid UTF-8; returning here leaves the list stored
    // earlier untouched.
    try {
        text = Json(patterns).dump();
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return set_setting(db, kExcludedPathsKey, text);
}

std::optional<uint32_t> parse_threshold_text(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checking after each digit keeps the next multiplication far from overflowing 64 bits:
        // "4294967296" reaches 429496729, then fails on its last digit.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

DbResult<std::optional<uint32_t>> get_similarity_threshold(LibraryDb& db) {
    auto stored = get_setting(db, kSimilarityThresholdKey);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<uint32_t>{};
    // Text that does not parse gives the same empty answer as a missing row, not an error.
    return parse_threshold_text(**stored);
}

DbStatus set_similarity_threshold(LibraryDb& db, uint32_t level) {
    return set_setting(db, kSimilarityThresholdKey, std::to_string(level));
}

}  // namespace dupliscope
