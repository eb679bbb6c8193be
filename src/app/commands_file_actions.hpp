#pragma once
// Commands of recycle, delete, move, shell actions and empty folders.
#include "app/commands.hpp"

namespace dupliscope {

// Gives back their names to the photos that file actions killed midway left hidden (see
// hidden_recovery.hpp). Waits for the file actions' turn; every file action does the same at its
// start, and the program once at its start.
void recover_interrupted_actions(const CommandContext& ctx);

CommandResult cmd_delete_files(const Json& args, CommandContext& ctx);
CommandResult cmd_move_files(const Json& args, CommandContext& ctx);
CommandResult cmd_open_file(const Json& args, CommandContext& ctx);
CommandResult cmd_reveal_in_explorer(const Json& args, CommandContext& ctx);
CommandResult cmd_scan_empty_folders(const Json& args, CommandContext& ctx);
CommandResult cmd_delete_empty_folders(const Json& args, CommandContext& ctx);

}  // namespace dupliscope
