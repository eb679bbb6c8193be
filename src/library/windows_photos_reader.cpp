#include "library/windows_photos_reader.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_set>

#include "engine/core/scan_cancel.hpp"
#include "engine/scanner/scan_directory.hpp"
#include "engine/scanner/scan_roots.hpp"
#include "library/catalog_files.hpp"

namespace dupliscope {

namespace {

constexpr const char* kLibraryFolderStatement =
    "SELECT Path FROM mediaFolder WHERE IsLibraryFolder = 1 AND Path IS NOT NULL ORDER BY FolderId";
constexpr const char* kTableListStatement = "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name";
constexpr const char* kFolderListStatement =
    "SELECT DISTINCT Folder_Path FROM Folder WHERE Folder_Path IS NOT NULL AND Folder_Path != ''";

constexpr std::array<std::string_view, 4> kMediaDatabaseNames = {"MediaDb.v1.sqlite", "MediaDb.sqlite",
                                                                 "MediaDb.v2.sqlite", "photolibrary.sqlite"};
constexpr std::array<std::string_view, 6> kPhotoWords = {"photo", "image", "media", "asset", "file", "item"};

// The answer of a cancelled reading, the same as the scan commands give.
constexpr const char* kCancelled = "CANCELLED";

constexpr size_t kShownSearchedPaths = 3;
constexpr size_t kShownTables = 10;

constexpr const char* kAddFolderHint = "Try using 'Add Folder' to scan your Pictures folder directly";
constexpr const char* kNoLocalPhotosHint =
    "Try using 'Add Folder' to scan your Pictures folder directly, or download your OneDrive photos for "
    "offline access.";

std::string join_texts(const std::vector<std::string>& texts, size_t limit) {
    std::string out;
    for (size_t i = 0; i < std::min(limit, texts.size()); ++i) {
        if (i > 0) out += ", ";
        out += texts[i];
    }
    return out;
}

// ["a", "b"], with quotes and backslashes inside a name escaped.
std::string quoted_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (char c : names[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

std::vector<std::string> texts_of(CatalogDb& db, std::initializer_list<std::string_view> tables, const char* sql) {
    auto rows = db.prepare_on_tables(tables, sql);
    if (!rows) return {};
    return collect_text_column(db, *rows);
}

// The photos of the library folders, with the reasons why folders gave none.
struct FolderWalk {
    PathList photos;
    uint32_t cloud_only = 0;
    uint32_t gone = 0;
    uint32_t empty = 0;
    bool cancelled = false;

    std::string details() const {
        std::vector<std::string> parts;
        if (cloud_only > 0)
            parts.push_back(std::to_string(cloud_only) +
                            " folder(s) contain only OneDrive cloud files (not downloaded)");
        if (gone > 0) parts.push_back(std::to_string(gone) + " folder(s) no longer exist");
        if (empty > 0) parts.push_back(std::to_string(empty) + " folder(s) have no photos");
        if (parts.empty()) return "";
        return " (" + join_texts(parts, parts.size()) + ")";
    }
};

// Walks each library folder once: texts that name one folder ("/p", "/p/./", "/p//.", a link to
// it) are resolved first and walked once, and a file met again under another folder (a folder
// inside another, a link) is taken once. A cancel that arrives during the walks stops them.
FolderWalk walk_library_folders(const std::vector<std::string>& folders) {
    // As for the catalog's statements, only a cancel raised during this reading counts: the flag
    // stays raised after a cancelled scan, and listing a catalog alone does not lower it.
    const std::atomic<bool> never_cancelled{false};
    const std::atomic<bool>& cancel = is_scan_cancelled() ? never_cancelled : scan_cancelled;
    const std::vector<std::string> no_exclusions;
    std::unordered_set<std::string> walked;
    SeenFiles seen;
    FolderWalk walk;
    for (const auto& text : folders) {
        if (cancel.load(std::memory_order_relaxed)) break;
        const std::string folder = resolve_scan_root(text);
        if (!walked.insert(folder_compare_key(folder)).second) continue;
        if (!path_exists(folder)) {
            ++walk.gone;
            continue;
        }
        auto scan = scan_directory(folder, cancel, no_exclusions, &seen);
        if (!scan.photos.empty()) {
            for (auto& photo : scan.photos) walk.photos.push_back(std::move(photo.path));
        } else if (scan.cloud_skipped > 0) {
            ++walk.cloud_only;
        } else {
            ++walk.empty;
        }
    }
    walk.cancelled = cancel.load(std::memory_order_relaxed);
    return walk;
}

// The library folder texts of layout A, in the app's order.
PathListResult shared_library_folders(CatalogDb& db) {
    auto rows = db.prepare_on_tables({"mediaFolder"}, kLibraryFolderStatement);
    if (!rows) return std::unexpected("Failed to query mediaFolder table: " + rows.error());
    // The statement takes no parameters, so starting it cannot fail.
    auto folders = collect_text_column(db, *rows);
    if (folders.empty())
        return std::unexpected(
            "No library folders found in Windows Photos database. Windows 11 may store photos in OneDrive "
            "cloud. " +
            std::string(kAddFolderHint) + ".");
    return folders;
}

PathListResult read_shared_database(const std::string& folder) {
    const auto database = join_path(folder, "shared.sqlite");
    if (!path_exists(database)) return std::unexpected("shared.sqlite not found");
    auto db = open_catalog_db(database);
    if (!db) return std::unexpected(db.error());
    const auto folders = db->answer(shared_library_folders(*db));
    if (!folders) return std::unexpected(folders.error());

    auto walk = walk_library_folders(*folders);
    if (walk.cancelled) return std::unexpected(kCancelled);
    if (!walk.photos.empty()) return std::move(walk.photos);
    return std::unexpected("Found " + std::to_string(folders->size()) +
                           " library folder(s) in Windows Photos but no locally available photos" +
                           walk.details() + ". " + kNoLocalPhotosHint);
}

// The media database: a known name in the folder, then in its usual sub-folders, then any listed
// entry ending exactly in "sqlite". `searched` records the candidates probed, each once.
std::optional<std::string> find_media_database(const std::string& folder,
                                               std::vector<std::string>& searched) {
    for (auto name : kMediaDatabaseNames) {
        auto candidate = join_path(folder, name);
        searched.push_back(candidate);
        if (path_exists(candidate)) return candidate;
    }
    const std::array<std::string, 4> subfolders = {join_path(folder, "LocalState"),
                                                   join_path(folder, "LocalCache"),
                                                   join_path(folder, "RoamingState"), folder};
    for (const auto& subfolder : subfolders) {
        if (!path_exists(subfolder)) continue;
        for (auto name : kMediaDatabaseNames) {
            auto candidate = join_path(subfolder, name);
            if (std::ranges::find(searched, candidate) == searched.end()) searched.push_back(candidate);
            if (path_exists(candidate)) return candidate;
        }
    }
    for (const auto& item : list_folder(folder)) {
        if (name_extension(item.name) == std::optional<std::string_view>("sqlite")) return item.path;
    }
    return std::nullopt;
}

// The folder texts of layout B; when there are none, the error says what the database holds.
PathListResult media_folders(CatalogDb& db, const std::string& database) {
    const auto tables = texts_of(db, {}, kTableListStatement);
    const auto has_table = [&](std::string_view name) {
        return std::ranges::find(tables, name) != tables.end();
    };
    if (!has_table("Item") || !has_table("Folder") || db.not_a_table({"Item", "Folder"}))
        return std::unexpected(
            "Windows Photos database has unexpected structure. Expected 'Item' and 'Folder' "
            "tables. Found tables: " +
            join_texts(tables, kShownTables) +
            ". Photo-related: " + quoted_list(photo_related_tables(tables)) + ". Database: " + database);

    auto folders = texts_of(db, {"Folder"}, kFolderListStatement);
    if (!folders.empty()) return folders;

    const int64_t items = count_rows(db, "SELECT COUNT(*) FROM Item").value_or(0);
    const int64_t folder_rows = count_rows(db, "SELECT COUNT(*) FROM Folder").value_or(0);
    if (items != 0 || folder_rows != 0)
        return std::unexpected("Windows Photos database has " + std::to_string(items) +
                               " items but no folder paths. Database: " + database);
    const auto kb = file_size_of(database).value_or(0) / 1024;
    return std::unexpected("Windows Photos database is empty (" + std::to_string(kb) +
                           "KB). Database: " + database + ". " + kAddFolderHint + ".");
}

PathListResult read_media_database(const std::string& folder) {
    std::vector<std::string> searched;
    const auto database = find_media_database(folder, searched);
    if (!database)
        return std::unexpected("Windows Photos database not found. Searched: " +
                               join_texts(searched, kShownSearchedPaths));
    auto db = open_catalog_db(*database);
    if (!db) return std::unexpected(db.error());
    const auto folders = db->answer(media_folders(*db, *database));
    if (!folders) return std::unexpected(folders.error());

    auto walk = walk_library_folders(*folders);
    if (walk.cancelled) return std::unexpected(kCancelled);
    if (!walk.photos.empty()) return std::move(walk.photos);
    return std::unexpected("Found " + std::to_string(folders->size()) +
                           " folder(s) in Windows Photos database but no locally available photos" +
                           walk.details() + ". " + kNoLocalPhotosHint);
}

}  // namespace

PathListResult read_windows_photos(const std::string& folder) {
    if (path_exists(join_path(folder, "shared.sqlite"))) return read_shared_database(folder);
    return read_media_database(folder);
}

DbResult<int64_t> count_rows(CatalogDb& db, std::string_view sql) {
    auto rows = db.prepare(sql);
    if (!rows) return std::unexpected(rows.error());
    auto has_row = rows->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return std::unexpected(kQueryReturnedNoRows);
    return rows->read_i64(0);
}

bool is_photo_related_table(std::string_view name) {
    // Only ASCII letters need folding: no other character lower-cases into one of these words
    // ("İ" becomes "i" followed by a combining dot, which breaks the word).
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::ranges::any_of(kPhotoWords,
                               [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::vector<std::string> photo_related_tables(const std::vector<std::string>& names) {
    std::vector<std::string> related;
    for (const auto& name : names)
        if (is_photo_related_table(name)) related.push_back(name);
    return related;
}

}  // namespace dupliscope
