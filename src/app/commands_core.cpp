/*
 * Sets or clears the shared flag that catalog scans and hashing poll; both commands simply answer
 * null.
 */
#include "app/commands_core.hpp"

#include "engine/core/scan_cancel.hpp"

namespace dupliscope {

CommandResult cmd_cancel_scan(const Json&, CommandContext&) {
    set_scan_cancelled(true);
    return Json(nullptr);
}

CommandResult cmd_reset_scan_cancel(const Json&, CommandContext&) {
    set_scan_cancelled(false);
    return Json(nullptr);
}

}  // namespace dupliscope
