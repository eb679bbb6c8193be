#include "app/commands_status.hpp"

#include "app/not_built.hpp"

namespace dupliscope {

CommandResult cmd_get_scan_metadata(const Json&, CommandContext&) { return not_built("get_scan_metadata"); }
CommandResult cmd_has_scan_results(const Json&, CommandContext&) { return not_built("has_scan_results"); }
CommandResult cmd_get_photo_count(const Json&, CommandContext&) { return not_built("get_photo_count"); }
CommandResult cmd_get_scanned_threshold(const Json&, CommandContext&) { return not_built("get_scanned_threshold"); }
CommandResult cmd_get_photo_debug_info(const Json&, CommandContext&) { return not_built("get_photo_debug_info"); }
CommandResult cmd_clear_database(const Json&, CommandContext&) { return not_built("clear_database"); }

}  // namespace dupliscope
