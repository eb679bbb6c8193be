/*
 * Declares commands that share one signature, JSON arguments and a context in, an answer or an
 * error out, even where the arguments are ignored.
 */
#pragma once
// Commands of result groups, selection and action history.
#include "app/commands.hpp"

namespace dupliscope {

CommandResult cmd_get_exact_duplicates(const Json& args, CommandContext& ctx);
CommandResult cmd_get_similar_photos(const Json& args, CommandContext& ctx);
// Answers the number of paths the rule picked, whereas the toggle and clear commands answer null
// on success.
CommandResult cmd_apply_selection_rule(const Json& args, CommandContext& ctx);
CommandResult cmd_toggle_selection(const Json& args, CommandContext& ctx);
CommandResult cmd_toggle_selection_batch(const Json& args, CommandContext& ctx);
CommandResult cmd_clear_selections_in_db(const Json& args, CommandContext& ctx);
CommandResult cmd_get_selected_count(const Json& args, CommandContext& ctx);
CommandResult cmd_get_action_history(const Json& args, CommandContext& ctx);
CommandResult cmd_delete_action_history_item(const Json& args, CommandContext& ctx);
CommandResult cmd_clear_action_history(const Json& args, CommandContext& ctx);

}  // namespace dupliscope
