#pragma once
// Commands of the main window.
#include "app/commands.hpp"

namespace dupliscope {

CommandResult cmd_window_minimize(const Json& args, CommandContext& ctx);
CommandResult cmd_window_toggle_maximize(const Json& args, CommandContext& ctx);
CommandResult cmd_window_close(const Json& args, CommandContext& ctx);

}  // namespace dupliscope
