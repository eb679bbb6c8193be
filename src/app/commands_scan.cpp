#include "app/commands_scan.hpp"

#include "app/not_built.hpp"

namespace dupliscope {

CommandResult cmd_get_default_exclusions(const Json&, CommandContext&) { return not_built("get_default_exclusions"); }
CommandResult cmd_get_excluded_paths(const Json&, CommandContext&) { return not_built("get_excluded_paths"); }
CommandResult cmd_set_excluded_paths(const Json&, CommandContext&) { return not_built("set_excluded_paths"); }
CommandResult cmd_scan_folders(const Json&, CommandContext&) { return not_built("scan_folders"); }

}  // namespace dupliscope
