#pragma once
// Commands of library status and clearing the scan data.
#include "app/commands.hpp"

namespace dupliscope {

CommandResult cmd_get_scan_metadata(const Json& args, CommandContext& ctx);
CommandResult cmd_has_scan_results(const Json& args, CommandContext& ctx);
CommandResult cmd_get_photo_count(const Json& args, CommandContext& ctx);
CommandResult cmd_get_scanned_threshold(const Json& args, CommandContext& ctx);
CommandResult cmd_get_photo_debug_info(const Json& args, CommandContext& ctx);
CommandResult cmd_clear_database(const Json& args, CommandContext& ctx);

}  // namespace dupliscope
