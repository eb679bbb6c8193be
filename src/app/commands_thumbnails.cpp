#include "app/commands_thumbnails.hpp"

#include "app/not_built.hpp"

namespace dupliscope {

CommandResult cmd_get_thumbnail(const Json&, CommandContext&) { return not_built("get_thumbnail"); }
CommandResult cmd_get_thumbnails_batch(const Json&, CommandContext&) { return not_built("get_thumbnails_batch"); }
CommandResult cmd_get_full_image(const Json&, CommandContext&) { return not_built("get_full_image"); }

}  // namespace dupliscope
