#include "app/commands_file_actions.hpp"

#include "app/not_built.hpp"

namespace dupliscope {

CommandResult cmd_delete_files(const Json&, CommandContext&) { return not_built("delete_files"); }
CommandResult cmd_move_files(const Json&, CommandContext&) { return not_built("move_files"); }
CommandResult cmd_open_file(const Json&, CommandContext&) { return not_built("open_file"); }
CommandResult cmd_reveal_in_explorer(const Json&, CommandContext&) { return not_built("reveal_in_explorer"); }
CommandResult cmd_scan_empty_folders(const Json&, CommandContext&) { return not_built("scan_empty_folders"); }
CommandResult cmd_delete_empty_folders(const Json&, CommandContext&) { return not_built("delete_empty_folders"); }

}  // namespace dupliscope
