#include "app/commands_update.hpp"

#include "app/not_built.hpp"

namespace dupliscope {

CommandResult cmd_check_for_updates(const Json&, CommandContext&) { return not_built("check_for_updates"); }

}  // namespace dupliscope
