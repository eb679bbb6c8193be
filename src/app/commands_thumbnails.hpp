#pragma once
// Commands of thumbnails and previews.
#include "app/commands.hpp"

namespace dupliscope {

CommandResult cmd_get_thumbnail(const Json& args, CommandContext& ctx);
CommandResult cmd_get_thumbnails_batch(const Json& args, CommandContext& ctx);
CommandResult cmd_get_full_image(const Json& args, CommandContext& ctx);

}  // namespace dupliscope
