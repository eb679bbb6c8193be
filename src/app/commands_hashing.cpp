#include "app/commands_hashing.hpp"

#include "app/not_built.hpp"

namespace dupliscope {

CommandResult cmd_compute_hashes(const Json&, CommandContext&) { return not_built("compute_hashes"); }

}  // namespace dupliscope
