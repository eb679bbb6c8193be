/*
 * Holds the fixed table that ties a command name sent by the page to the function that answers it
 * and to the way that function is run. The dispatcher searches the table from the top for an exact
 * match and runs the function of the row it finds. A name without a row is not handled, so a new
 * command can be reached only once it has a row here.
 */
#include "app/dispatcher.hpp"
#include "app/commands_core.hpp"
#include "app/commands_status.hpp"
#include "app/commands_window.hpp"
#include "app/commands_update.hpp"
#include "app/commands_scan.hpp"
#include "app/commands_catalog.hpp"
#include "app/commands_hashing.hpp"
#include "app/commands_thumbnails.hpp"
#include "app/commands_review.hpp"
#include "app/commands_file_actions.hpp"

namespace dupliscope {

namespace {

// An inline_answer row runs on the thread that calls invoke_handler and gets an empty object for
// its arguments, so a command that reads arguments or may block has to be a task. Names must be
// unique: the search stops at the first match, and a second row with the same name would never
// run.
constexpr Route kRoutes[] = {
    {"cancel_scan", RouteKind::inline_answer, cmd_cancel_scan},
    {"reset_scan_cancel", RouteKind::inline_answer, cmd_reset_scan_cancel},
    {"get_default_exclusions", RouteKind::inline_answer, cmd_get_default_exclusions},
    {"scan_folders", RouteKind::task, cmd_scan_folders},
    {"scan_catalog", RouteKind::task, cmd_scan_catalog},
    {"detect_libraries_command", RouteKind::task, cmd_detect_libraries_command},
    {"extract_library_paths_command", RouteKind::task, cmd_extract_library_paths_command},
    {"get_excluded_paths", RouteKind::task, cmd_get_excluded_paths},
    {"set_excluded_paths", RouteKind::task, cmd_set_excluded_paths},
    {"compute_hashes", RouteKind::task, cmd_compute_hashes},
    {"get_thumbnail", RouteKind::task, cmd_get_thumbnail},
    {"get_thumbnails_batch", RouteKind::task, cmd_get_thumbnails_batch},
    {"get_full_image", RouteKind::task, cmd_get_full_image},
    {"get_scan_metadata", RouteKind::task, cmd_get_scan_metadata},
    {"has_scan_results", RouteKind::task, cmd_has_scan_results},
    {"get_photo_count", RouteKind::task, cmd_get_photo_count},
    {"get_scanned_threshold", RouteKind::task, cmd_get_scanned_threshold},
    {"get_photo_debug_info", RouteKind::task, cmd_get_photo_debug_info},
    {"clear_database", RouteKind::task, cmd_clear_database},
    {"window_minimize", RouteKind::task, cmd_window_minimize},
    {"window_toggle_maximize", RouteKind::task, cmd_window_toggle_maximize},
    {"window_close", RouteKind::task, cmd_window_close},
    {"check_for_updates", RouteKind::task, cmd_check_for_updates},
    {"get_exact_duplicates", RouteKind::task, cmd_get_exact_duplicates},
    {"get_similar_photos", RouteKind::task, cmd_get_similar_photos},
    {"apply_selection_rule", RouteKind::task, cmd_apply_selection_rule},
    {"toggle_selection", RouteKind::task, cmd_toggle_selection},
    {"toggle_selection_batch", RouteKind::task, cmd_toggle_selection_batch},
    {"clear_selections_in_db", RouteKind::task, cmd_clear_selections_in_db},
    {"get_selected_count", RouteKind::task, cmd_get_selected_count},
    {"delete_files", RouteKind::task, cmd_delete_files},
    {"move_files", RouteKind::task, cmd_move_files},
    {"open_file", RouteKind::task, cmd_open_file},
    {"reveal_in_explorer", RouteKind::task, cmd_reveal_in_explorer},
    {"scan_empty_folders", RouteKind::task, cmd_scan_empty_folders},
    {"delete_empty_folders", RouteKind::task, cmd_delete_empty_folders},
    {"get_action_history", RouteKind::task, cmd_get_action_history},
    {"delete_action_history_item", RouteKind::task, cmd_delete_action_history_item},
    {"clear_action_history", RouteKind::task, cmd_clear_action_history},
};

}  // namespace

// The span views an array with static storage, so the Route pointers taken from it stay valid for
// tasks that are still running after the lookup.
std::span<const Route> route_table() { return kRoutes; }

}  // namespace dupliscope
