#pragma once
// Every command body has this shape: decoded arguments in, a JSON answer or an error text out.
#include <expected>
#include <string>

#include "app/command_context.hpp"
#include "engine/core/json.hpp"

namespace dupliscope {

using CommandResult = std::expected<Json, std::string>;
using CommandFn = CommandResult (*)(const Json& args, CommandContext& ctx);

}  // namespace dupliscope
