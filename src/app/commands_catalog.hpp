#pragma once
// Commands of other applications' photo libraries.
#include "app/commands.hpp"

namespace dupliscope {

CommandResult cmd_scan_catalog(const Json& args, CommandContext& ctx);
CommandResult cmd_detect_libraries_command(const Json& args, CommandContext& ctx);
CommandResult cmd_extract_library_paths_command(const Json& args, CommandContext& ctx);

}  // namespace dupliscope
