#include "app/commands_catalog.hpp"

#include "app/not_built.hpp"

namespace dupliscope {

CommandResult cmd_scan_catalog(const Json&, CommandContext&) { return not_built("scan_catalog"); }
CommandResult cmd_detect_libraries_command(const Json&, CommandContext&) { return not_built("detect_libraries_command"); }
CommandResult cmd_extract_library_paths_command(const Json&, CommandContext&) { return not_built("extract_library_paths_command"); }

}  // namespace dupliscope
