/*
 * Answers the page's calls about duplicate groups, selected photos and past actions. A command
 * that takes arguments reads them first, then hands a lambda to with_library, which opens the
 * library, runs the lambda and returns its answer. The helpers turn database results into answers:
 * group listings into raw JSON text, plain writes into null. A database error at any step becomes
 * the error of the command. No state is kept here between calls; what one command selects reaches
 * another through the library.
 */
#include "app/commands_review.hpp"

#include "app/command_args.hpp"
#include "engine/core/groups_json_text.hpp"
#include "engine/core/records_json.hpp"
#include "engine/database/group_queries.hpp"
#include "engine/database/photo_queries.hpp"
#include "engine/review/review_queries.hpp"
#include "engine/review/selection_rules.hpp"

namespace dupliscope {

namespace {

// The library of the call; closed when the answer is made.
template <class Work>
CommandResult with_library(CommandContext& ctx, Work&& work) {
    // The connection is a local of this call, so work must finish with it before returning: an
    // answer may not keep a reference into db. For the same reason the lambdas below can capture
    // the caller's locals by reference, as they run before with_library returns.
    auto db = open_library(ctx);
    if (!db) return std::unexpected(db.error());
    return work(*db);
}

// Group listings are the largest answers (about 20 MB for 100,000 photos), so they are written as
// text directly rather than as a JSON tree.
CommandResult groups_answer(const DbResult<std::vector<DuplicateGroup>>& groups) {
    if (!groups) return std::unexpected(groups.error());
    return raw_json_answer(duplicate_groups_json_text(*groups));
}

CommandResult null_or_error(const DbStatus& status) {
    if (!status) return std::unexpected(status.error());
    return Json(nullptr);
}

}  // namespace

CommandResult cmd_get_exact_duplicates(const Json&, CommandContext& ctx) {
    return with_library(ctx, [](LibraryDb& db) { return groups_answer(query_exact_duplicates(db)); });
}

CommandResult cmd_get_similar_photos(const Json& args, CommandContext& ctx) {
    // The level is required but the stored groups are those of the last grouping, whatever it is.
    (void)CommandArgs("get_similar_photos", args).u32("threshold");
    return with_library(ctx, [](LibraryDb& db) { return groups_answer(load_similarity_groups(db)); });
}

CommandResult cmd_apply_selection_rule(const Json& args, CommandContext& ctx) {
    const CommandArgs a("apply_selection_rule", args);
    const auto groups = a.groups("groups");
    const auto rule = a.text("rule");
    // The groups come from the call, not from the library, so the rule works on what the caller
    // sent. The paths are worked out before the write and replace_selections gets them as one
    // list.
    return with_library(ctx, [&](LibraryDb& db) -> CommandResult {
        const auto paths = paths_to_mark(groups, rule);
        if (auto marked = replace_selections(db, paths); !marked) return std::unexpected(marked.error());
        // Counts the paths the rule produced, not rows reported by the database: a list of 3 paths
        // answers 3.
        return Json(static_cast<uint64_t>(paths.size()));
    });
}

CommandResult cmd_toggle_selection(const Json& args, CommandContext& ctx) {
    const CommandArgs a("toggle_selection", args);
    const auto path = a.text("path");
    // The wanted state is given by the call rather than flipped from the stored one, so repeating
    // a call asks for the same state again.
    const bool selected = a.boolean("selected");
    return with_library(ctx,
                        [&](LibraryDb& db) { return null_or_error(set_photo_selected(db, path, selected)); });
}

CommandResult cmd_toggle_selection_batch(const Json& args, CommandContext& ctx) {
    const CommandArgs a("toggle_selection_batch", args);
    const auto paths = a.texts("paths");
    const bool selected = a.boolean("selected");
    return with_library(
        ctx, [&](LibraryDb& db) { return null_or_error(set_selected_batch(db, paths, selected)); });
}

CommandResult cmd_clear_selections_in_db(const Json&, CommandContext& ctx) {
    return with_library(ctx, [](LibraryDb& db) { return null_or_error(clear_all_selections(db)); });
}

CommandResult cmd_get_selected_count(const Json&, CommandContext& ctx) {
    return with_library(ctx, [](LibraryDb& db) -> CommandResult {
        // The count is the length of the loaded path list, so an empty list answers 0, while a
        // failed query stays an error.
        auto paths = get_selected_paths(db);
        if (!paths) return std::unexpected(paths.error());
        return Json(static_cast<uint64_t>(paths->size()));
    });
}

CommandResult cmd_get_action_history(const Json& args, CommandContext& ctx) {
    const int64_t limit = CommandArgs("get_action_history", args).i64("limit");
    return with_library(ctx, [&](LibraryDb& db) -> CommandResult {
        auto entries = list_action_history(db, limit);
        if (!entries) return std::unexpected(entries.error());
        return to_json(*entries);
    });
}

CommandResult cmd_delete_action_history_item(const Json& args, CommandContext& ctx) {
    const int64_t id = CommandArgs("delete_action_history_item", args).i64("id");
    return with_library(ctx, [&](LibraryDb& db) { return null_or_error(delete_action_history_row(db, id)); });
}

CommandResult cmd_clear_action_history(const Json&, CommandContext& ctx) {
    return with_library(ctx, [](LibraryDb& db) { return null_or_error(clear_action_history_rows(db)); });
}

}  // namespace dupliscope
