/*
 * Brings the photos listed in another application's catalog into the library, and also answers
 * which such libraries are found and which paths one lists. In a scan the data moves one way: the
 * paths read from the catalog are moved into the verification, and the photos it yields are stored
 * with one call. Both slow steps run through run_unless_cancelled, and the shared cancel flag is
 * looked at again after each. The other two commands neither open the library nor send events.
 */
#include "app/commands_catalog.hpp"

#include "app/command_args.hpp"
#include "app/cancellable_run.hpp"
#include "engine/core/records_json.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/scanner/catalog_paths.hpp"
#include "engine/thumbnails/scan_reset.hpp"
#include "library/detection.hpp"
#include "library/extract_paths.hpp"

namespace dupliscope {

namespace {

constexpr const char* kCatalogProgressEvent = "catalog-scan-progress";
constexpr const char* kCancelled = "CANCELLED";

LibraryType read_library_type(const CommandArgs& args, std::string_view key) {
    return library_type_at(args.one_of(key, kLibraryTypeWireNames));
}

}  // namespace

CommandResult cmd_scan_catalog(const Json& args, CommandContext& ctx) {
    const CommandArgs in("scan_catalog", args);
    const std::string type_name = in.text("libraryType");
    const std::string catalog_path = in.text("catalogPath");
    // An unknown kind is refused here, before the previous results are touched.
    const auto type = library_type_named(type_name);
    if (!type) return std::unexpected("Unknown library type: " + type_name);

    // A cancel left set by an earlier run would make both waits below give up at once.
    set_scan_cancelled(false);
    auto db = open_library(ctx);
    if (!db) return std::unexpected(db.error());
    // This comes before the catalog is read, so a later cancel or read error returns with the
    // library already reset.
    if (auto emptied = start_fresh_scan(*db); !emptied) return std::unexpected(emptied.error());

    ctx.emit(kCatalogProgressEvent, CatalogScanProgress{"reading", 0, 0, 0, 0, 0});
    // The catalog and the photos it lists may lie on a share that stops answering: they are read
    // where a blocked read cannot keep a cancel from being answered.
    auto read = run_unless_cancelled(
        [type = *type, catalog_path](const std::atomic<bool>&) { return extract_library_paths(type, catalog_path); },
        scan_cancelled);
    if (!read) return std::unexpected(kCancelled);
    // There are two layers: read is empty when the cancel came first, while paths holds the list
    // or the extraction's own error.
    auto& paths = *read;
    if (!paths) return std::unexpected(paths.error());
    if (paths->empty()) return std::unexpected("No photos found in catalog.");
    if (is_scan_cancelled()) return std::unexpected(kCancelled);

    // Taken now because the list is moved into the verification below.
    const uint64_t total = paths->size();
    ctx.emit(kCatalogProgressEvent, CatalogScanProgress{"processing", 0, total, 0, 0, 0});
    auto verified = run_unless_cancelled(
        [listed = std::move(*paths)](const std::atomic<bool>& stop) { return verify_catalog_paths(listed, stop); },
        scan_cancelled);
    // A cancel can land just as the verification ends, so the flag is checked too, before anything
    // is stored.
    if (!verified || is_scan_cancelled()) return std::unexpected(kCancelled);
    auto& checked = *verified;
    ctx.emit(kCatalogProgressEvent, CatalogScanProgress{"saving", total, total, checked.verified,
                                                        checked.missing, checked.cloud_skipped});

    if (!checked.photos.empty()) {
        if (auto stored = upsert_photos(*db, checked.photos); !stored) return std::unexpected(stored.error());
    }
    return Json{{"images_found", checked.verified},
                {"missing_count", checked.missing},
                {"cloud_skipped", checked.cloud_skipped}};
}

CommandResult cmd_detect_libraries_command(const Json&, CommandContext&) {
    Json libraries = Json::array();
    for (const auto& library : detect_libraries()) libraries.push_back(to_json(library));
    return Json{{"libraries", std::move(libraries)}};
}

// An empty list is a success here, with count 0, whereas the scan answers it with an error.
CommandResult cmd_extract_library_paths_command(const Json& args, CommandContext&) {
    const CommandArgs in("extract_library_paths_command", args);
    const LibraryType type = read_library_type(in, "libraryType");
    const std::string path = in.text("path");

    auto paths = extract_library_paths(type, path);
    if (!paths) return std::unexpected(paths.error());
    Json listed = Json::array();
    for (const auto& p : *paths) listed.push_back(path_text(p));
    return Json{{"paths", std::move(listed)}, {"count", static_cast<uint64_t>(paths->size())}};
}

}  // namespace dupliscope
