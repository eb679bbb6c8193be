#pragma once
// Commands of hashing and similarity grouping.
#include "app/commands.hpp"

namespace dupliscope {

CommandResult cmd_compute_hashes(const Json& args, CommandContext& ctx);

}  // namespace dupliscope
