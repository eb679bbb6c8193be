#include "app/commands_update.hpp"

#include "app/update_check.hpp"
#include "engine/core/records_json.hpp"

namespace dupliscope {

CommandResult cmd_check_for_updates(const Json&, CommandContext&) {
    auto info = check_for_updates(DUPLISCOPE_UPDATE_HOST, kUpdateTimeout);
    if (!info) return std::unexpected(info.error());
    return to_json(*info);
}

}  // namespace dupliscope
