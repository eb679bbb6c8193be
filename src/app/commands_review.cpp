#include "app/commands_review.hpp"

#include "app/not_built.hpp"

namespace dupliscope {

CommandResult cmd_get_exact_duplicates(const Json&, CommandContext&) { return not_built("get_exact_duplicates"); }
CommandResult cmd_get_similar_photos(const Json&, CommandContext&) { return not_built("get_similar_photos"); }
CommandResult cmd_apply_selection_rule(const Json&, CommandContext&) { return not_built("apply_selection_rule"); }
CommandResult cmd_toggle_selection(const Json&, CommandContext&) { return not_built("toggle_selection"); }
CommandResult cmd_toggle_selection_batch(const Json&, CommandContext&) { return not_built("toggle_selection_batch"); }
CommandResult cmd_clear_selections_in_db(const Json&, CommandContext&) { return not_built("clear_selections_in_db"); }
CommandResult cmd_get_selected_count(const Json&, CommandContext&) { return not_built("get_selected_count"); }
CommandResult cmd_get_action_history(const Json&, CommandContext&) { return not_built("get_action_history"); }
CommandResult cmd_delete_action_history_item(const Json&, CommandContext&) { return not_built("delete_action_history_item"); }
CommandResult cmd_clear_action_history(const Json&, CommandContext&) { return not_built("clear_action_history"); }

}  // namespace dupliscope
