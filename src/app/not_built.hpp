#pragma once
#include <string>
#include <string_view>

#include "app/commands.hpp"

namespace dupliscope {

// The answer of a command whose work is not part of this build yet.
inline CommandResult not_built(std::string_view command) {
    return std::unexpected("The command " + std::string(command) + " is not available in this build yet");
}

}  // namespace dupliscope
