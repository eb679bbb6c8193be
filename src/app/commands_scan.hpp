#pragma once
// Commands of folder scanning and exclusions.
#include "app/commands.hpp"

namespace dupliscope {

CommandResult cmd_get_default_exclusions(const Json& args, CommandContext& ctx);
CommandResult cmd_get_excluded_paths(const Json& args, CommandContext& ctx);
CommandResult cmd_set_excluded_paths(const Json& args, CommandContext& ctx);
CommandResult cmd_scan_folders(const Json& args, CommandContext& ctx);

}  // namespace dupliscope
