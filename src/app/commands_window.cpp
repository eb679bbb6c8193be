/*
 * Runs the window commands through one shared helper, which makes sure there is a window, applies
 * the action to it and turns the outcome into a command result.
 */
#include "app/commands_window.hpp"

namespace dupliscope {

namespace {

constexpr const char* kWindowNotFound = "Window not found";

template <class Action>
CommandResult with_window(CommandContext& ctx, Action&& action) {
    // Checked before the dereference below, so an action can rely on a real window.
    if (ctx.window == nullptr) return std::unexpected(kWindowNotFound);
    auto done = action(*ctx.window);
    if (!done) return std::unexpected(done.error());
    // Success has no data to report, so the answer is a JSON null.
    return Json(nullptr);
}

}  // namespace

CommandResult cmd_window_minimize(const Json&, CommandContext& ctx) {
    return with_window(ctx, [](WindowControl& w) { return w.minimize(); });
}

CommandResult cmd_window_toggle_maximize(const Json&, CommandContext& ctx) {
    return with_window(ctx, [](WindowControl& w) { return w.toggle_maximize(); });
}

CommandResult cmd_window_close(const Json&, CommandContext& ctx) {
    return with_window(ctx, [](WindowControl& w) { return w.close(); });
}

}  // namespace dupliscope
