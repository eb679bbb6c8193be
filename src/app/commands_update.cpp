/*
 * Answers the update check by choosing the host to ask and passing on either the result as JSON or
 * the error of the check.
 */
#include "app/commands_update.hpp"

#include <cstdlib>

#include "engine/core/records_json.hpp"
#include "engine/update/update_check.hpp"

namespace dupliscope {

std::string update_base_url(bool automation) {
    if (automation) {
        const char* url = std::getenv(kTestUpdateUrlVariable);
        // An unset or empty variable falls through to the build's host.
        if (url != nullptr && *url != '\0') return url;
    }
    return DUPLISCOPE_UPDATE_HOST;
}

CommandResult cmd_check_for_updates(const Json&, CommandContext& ctx) {
    auto info = check_for_updates(update_base_url(ctx.automation), kUpdateTimeout);
    if (!info) return std::unexpected(info.error());
    return to_json(*info);
}

}  // namespace dupliscope
