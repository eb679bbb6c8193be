#pragma once
// Commands of the update check.
#include "app/commands.hpp"

namespace dupliscope {

CommandResult cmd_check_for_updates(const Json& args, CommandContext& ctx);

}  // namespace dupliscope
