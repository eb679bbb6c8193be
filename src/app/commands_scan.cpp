#include "app/commands_scan.hpp"

#include <memory>
#include <unordered_set>

#include "app/command_args.hpp"
#include "app/cancellable_run.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/database/settings.hpp"
#include "engine/scanner/exclusions.hpp"
#include "engine/scanner/scan_directory.hpp"
#include "engine/scanner/scan_roots.hpp"
#include "engine/thumbnails/scan_reset.hpp"

namespace dupliscope {

namespace {

constexpr const char* kCancelled = "CANCELLED";

Json text_array(const std::vector<std::string>& texts) {
    Json out = Json::array();
    for (const auto& text : texts) out.push_back(text);
    return out;
}

// A stored list is used instead of the built-in one; an empty or unreadable list counts as none.
std::vector<std::string> scan_exclusion_patterns(LibraryDb& db) {
    auto stored = load_excluded_paths(db);
    return !stored || stored->empty() ? default_exclusions() : std::move(*stored);
}

struct ResolvedScan {
    std::vector<std::string> folders;
    std::vector<std::string> exclusions;
};

}  // namespace

CommandResult cmd_get_default_exclusions(const Json&, CommandContext&) {
    return text_array(default_exclusions());
}

CommandResult cmd_get_excluded_paths(const Json&, CommandContext& ctx) {
    auto db = open_library(ctx);
    if (!db) return std::unexpected(db.error());
    auto stored = load_excluded_paths(*db);
    if (!stored) return std::unexpected(stored.error());
    return text_array(stored->empty() ? default_exclusions() : *stored);
}

CommandResult cmd_set_excluded_paths(const Json& args, CommandContext& ctx) {
    const auto paths = CommandArgs("set_excluded_paths", args).texts("paths");
    auto db = open_library(ctx);
    if (!db) return std::unexpected(db.error());
    if (auto saved = save_excluded_paths(*db, paths); !saved) return std::unexpected(saved.error());
    return Json(nullptr);
}

CommandResult cmd_scan_folders(const Json& args, CommandContext& ctx) {
    const auto requested = CommandArgs("scan_folders", args).texts("folders");
    set_scan_cancelled(false);

    // Damage met here sets the library aside and the scan starts on the fresh one; the walk has
    // not begun, so nothing is done twice.
    std::vector<std::string> patterns;
    auto opened = open_library_for(ctx, [&](LibraryDb& db) {
        patterns = scan_exclusion_patterns(db);
        return start_fresh_scan(db);
    });
    if (!opened) return std::unexpected(opened.error());
    LibraryDb& db = *opened;
    // Everything that touches the folders runs where a read that blocks (a share that stopped
    // answering) cannot keep the command from answering a cancel.
    auto resolved = run_unless_cancelled(
        [requested, patterns = std::move(patterns)](const std::atomic<bool>&) {
            // A folder and a link to it, or "/x" and "//x", must come out as one folder. Full
            // folder paths among the exclusions are resolved alike, as the walk meets only
            // resolved paths.
            return ResolvedScan{dedupe_scan_folders(resolve_scan_roots(requested)), resolve_exclusions(patterns)};
        },
        scan_cancelled);
    if (!resolved) return std::unexpected(kCancelled);
    const auto& folders = resolved->folders;
    auto exclusions = std::make_shared<const std::vector<std::string>>(std::move(resolved->exclusions));

    const uint64_t total_folders = folders.size();
    uint64_t images_found = 0;
    uint64_t cloud_skipped = 0;
    // Shared by all folders: a file reached again from another folder (a bind mount, a hard link)
    // is one photo, kept under the path that reached it first.
    auto seen = std::make_shared<SeenFiles>();
    for (uint64_t i = 0; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        if (is_scan_cancelled()) return std::unexpected(kCancelled);
        ctx.emit("scan-progress", ScanProgress{folder, i + 1, total_folders, images_found});

        auto walked = run_unless_cancelled(
            [folder, exclusions, seen](const std::atomic<bool>& stop) {
                return scan_directory(folder, stop, *exclusions, seen.get());
            },
            scan_cancelled);
        if (!walked || is_scan_cancelled()) return std::unexpected(kCancelled);
        DirectoryScan& scan = *walked;
        ctx.emit("scan-progress",
                 ScanProgress{folder, i + 1, total_folders, images_found + scan.photos.size()});

        // Rows under this folder that the walk did not find again belong to files that are gone.
        auto stored = get_paths_under_folder(db, folder);
        if (!stored) return std::unexpected(stored.error());
        std::unordered_set<std::string_view> found;
        found.reserve(scan.photos.size());
        for (const auto& photo : scan.photos) found.insert(photo.path);
        std::vector<std::string> stale;
        for (auto& path : *stored)
            if (!found.contains(path)) stale.push_back(std::move(path));

        if (is_scan_cancelled()) return std::unexpected(kCancelled);
        if (!stale.empty())
            if (auto deleted = delete_photos_by_paths(db, stale); !deleted)
                return std::unexpected(deleted.error());
        if (is_scan_cancelled()) return std::unexpected(kCancelled);
        if (auto stored_photos = upsert_photos(db, scan.photos); !stored_photos)
            return std::unexpected(stored_photos.error());

        images_found += scan.photos.size();
        cloud_skipped += scan.cloud_skipped;
    }

    Json answer = Json::object();
    answer["images_found"] = images_found;
    answer["cloud_skipped"] = cloud_skipped;
    return answer;
}

}  // namespace dupliscope
