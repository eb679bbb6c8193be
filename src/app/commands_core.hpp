#pragma once
// Commands of the scan cancel flag.
#include "app/commands.hpp"

namespace dupliscope {

CommandResult cmd_cancel_scan(const Json& args, CommandContext& ctx);
CommandResult cmd_reset_scan_cancel(const Json& args, CommandContext& ctx);

}  // namespace dupliscope
