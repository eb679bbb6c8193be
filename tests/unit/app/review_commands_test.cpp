/*
 * Runs the review commands, which mark photos, list groups and keep the action history, against a
 * library filled directly by the tests. Rows go in through add_photo or plain SQL, the command
 * runs through call, and the outcome is read back with selected, scalar or a second command.
 * Answers and stored rows are checked separately because they can differ: a path without a row is
 * accepted yet changes nothing. The failure tests check that a refused command leaves the earlier
 * marks as they were.
 */
#include <gtest/gtest.h>

#include "app/commands_review.hpp"
#include "file_actions_fixture.hpp"

namespace dupliscope::testing {
namespace {

class ReviewCommands : public LibraryTest {
  protected:
    // Reads the marks from the database itself, not through a command. Sorting by path lets the
    // tests compare with a fixed list; a failed query or step simply ends the list.
    std::vector<std::string> selected() {
        std::vector<std::string> out;
        auto db = library();
        auto rows = db.prepare("SELECT path FROM photos WHERE selected = 1 ORDER BY path");
        while (rows && rows->step().value_or(false)) out.push_back(*rows->read_text(0));
        return out;
    }
    static Json photo(const std::string& path, uint64_t size) {
        // As the page sends it: parsed JSON text, whose non-negative numbers are unsigned.
        return Json::parse(Json{
            {"path", path}, {"name", path}, {"size", size}, {"width", 1}, {"height", 1}, {"selected", false}}
                               .dump());
    }
};

// With keep-largest, /p/b (size 5) stays, while /p/a (1) and /p/gone (2) are listed, so the answer
// is 2 although one row ends up marked. The group with a single photo offers no spare, and
// /p/elsewhere loses its mark because the rule clears the whole library first.
TEST_F(ReviewCommands, RuleReplacesEveryMarkAndAnswersTheListedCount) {
    for (auto p : {"/p/a", "/p/b", "/p/c"}) add_photo(p);
    add_photo("/p/elsewhere", "", true);  // marked, in no group that is sent
    const Json groups =
        Json::array({Json{{"hash_key", "h"},
                          {"_wastedCache", 3},
                          {"photos", {photo("/p/a", 1), photo("/p/b", 5), photo("/p/gone", 2)}}},
                     Json{{"hash_key", "single"}, {"photos", {photo("/p/c", 1)}}}});

    auto answer = call(cmd_apply_selection_rule, tc_.ctx, {{"groups", groups}, {"rule", "keep-largest"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // /p/gone has no row: it is counted, and changes nothing.
    EXPECT_EQ(*answer, Json(2));
    EXPECT_EQ(selected(), (std::vector<std::string>{"/p/a"}));
    EXPECT_EQ(call(cmd_get_selected_count, tc_.ctx).value(), Json(1));

    // No groups means nothing to mark, but the clearing still happens, so the mark on /p/a goes.
    answer = call(cmd_apply_selection_rule, tc_.ctx, {{"groups", Json::array()}, {"rule", "keep-oldest"}});
    EXPECT_EQ(answer.value(), Json(0));
    EXPECT_TRUE(selected().empty());
}

TEST_F(ReviewCommands, RuleThatFailsWhileMarkingLeavesThePreviousMarks) {
    add_photo("/p/a", "", true);
    add_photo("/p/b");
    add_photo("/p/boom");
    // The trigger refuses just the setting of the mark on /p/boom. Clearing writes 0 and passes,
    // so the failure comes after the old marks are gone, inside the transaction. The text given to
    // RAISE is what the command answers as its error.
    sql("CREATE TRIGGER refuse BEFORE UPDATE OF selected ON photos WHEN NEW.path = '/p/boom' AND "
        "NEW.selected = 1 "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    const Json groups =
        Json::array({Json{{"hash_key", "h"}, {"photos", {photo("/p/b", 1), photo("/p/boom", 1)}}}});

    auto answer = call(cmd_apply_selection_rule, tc_.ctx, {{"groups", groups}, {"rule", "keep-oldest"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "refused by test");
    // Clearing and marking are one transaction: the failure undoes the clearing too.
    EXPECT_EQ(selected(), (std::vector<std::string>{"/p/a"}));
}

TEST_F(ReviewCommands, MarkingByHand) {
    for (auto p : {"/p/a", "/p/b", "/p/c"}) add_photo(p);
    // The command sets the state it is given and does not flip the stored one. Paths without a
    // row, here and in the batch, are no error.
    EXPECT_EQ(call(cmd_toggle_selection, tc_.ctx, {{"path", "/p/a"}, {"selected", true}}).value(),
              Json(nullptr));
    EXPECT_EQ(call(cmd_toggle_selection, tc_.ctx, {{"path", "/p/nowhere"}, {"selected", true}}).value(),
              Json(nullptr));
    EXPECT_EQ(
        call(cmd_toggle_selection_batch, tc_.ctx, {{"paths", {"/p/b", "/p/c", "/p/x"}}, {"selected", true}})
            .value(),
        Json(nullptr));
    EXPECT_EQ(selected(), (std::vector<std::string>{"/p/a", "/p/b", "/p/c"}));
    // Unmarking /p/c leaves two of the three marks, and the empty list is accepted and changes
    // nothing, hence the count of 2.
    EXPECT_TRUE(
        call(cmd_toggle_selection_batch, tc_.ctx, {{"paths", {"/p/c"}}, {"selected", false}}).has_value());
    EXPECT_TRUE(call(cmd_toggle_selection_batch, tc_.ctx, {{"paths", Json::array()}, {"selected", false}}));
    EXPECT_EQ(call(cmd_get_selected_count, tc_.ctx).value(), Json(2));
    EXPECT_EQ(call(cmd_clear_selections_in_db, tc_.ctx).value(), Json(nullptr));
    EXPECT_TRUE(selected().empty());
}

TEST_F(ReviewCommands, StrictArgumentsChangeNothing) {
    add_photo("/p/a");
    // Each case breaks one argument, and key is the name the error must give. 1 is not taken as
    // true, null is treated like a missing value, 4294967296 is 2^32 and so one past the largest
    // 32-bit unsigned number, and 1.5 is not an integer. In the batch case a valid path stands
    // before the wrong element, so marking while still reading the list would show up in the final
    // count.
    struct Case {
        CommandFn command;
        Json args;
        const char* key;
    } cases[] = {
        {cmd_toggle_selection, {{"path", "/p/a"}, {"selected", 1}}, "selected"},
        {cmd_toggle_selection, {{"selected", true}}, "path"},
        {cmd_toggle_selection_batch, {{"paths", {"/p/a", 3}}, {"selected", true}}, "paths"},
        {cmd_get_similar_photos, {{"threshold", nullptr}}, "threshold"},
        {cmd_get_similar_photos, Json::object(), "threshold"},
        {cmd_get_similar_photos, {{"threshold", -1}}, "threshold"},
        {cmd_get_similar_photos, {{"threshold", 4294967296ULL}}, "threshold"},
        {cmd_apply_selection_rule, {{"groups", Json::array()}}, "rule"},
        {cmd_get_action_history, {{"limit", 1.5}}, "limit"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, tc_.ctx, c.args);
        ASSERT_FALSE(answer.has_value()) << c.args.dump();
        // The comparison ends at the opening quote of the command name, so one check serves the
        // different commands.
        EXPECT_TRUE(answer.error().starts_with("invalid args `" + std::string(c.key) + "` for command `"))
            << answer.error();
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE selected = 1"), 0);
}

TEST_F(ReviewCommands, GroupsCarryTheStoredMarks) {
    // Two photos share the stored hash 10-aa and form the group; 10-bb occurs once and is left
    // out.
    add_photo("/p/a", "10-aa", true);
    add_photo("/p/b", "10-aa");
    add_photo("/p/lonely", "10-bb");
    auto exact = call(cmd_get_exact_duplicates, tc_.ctx);
    ASSERT_TRUE(exact.has_value()) << exact.error();
    ASSERT_EQ(exact->size(), 1u);
    EXPECT_EQ((*exact)[0]["hash_key"], "10-aa");
    EXPECT_EQ((*exact)[0]["photos"][0]["selected"], true);

    // Group 8 claims two photos, but /p/deleted has no row in photos. One real photo is left,
    // which is too few for a group, so group 7 alone is answered.
    sql("INSERT INTO similarity_groups (id, threshold, photo_count) VALUES (7, 5, 2), (8, 5, 2)");
    sql("INSERT INTO similarity_group_photos (group_id, photo_path) VALUES (7, '/p/a'), (7, '/p/b'), "
        "(8, '/p/lonely'), (8, '/p/deleted')");
    // The level is read and ignored: any level answers the stored groups.
    for (int level : {3, 13}) {
        // Parsing text gives an unsigned number, as with the page's requests; a Json built from an
        // int would hold a signed one.
        auto similar = call(cmd_get_similar_photos, tc_.ctx,
                            Json::parse(R"({"threshold":)" + std::to_string(level) + "}"));
        ASSERT_TRUE(similar.has_value()) << similar.error();
        ASSERT_EQ(similar->size(), 1u);
        EXPECT_EQ((*similar)[0]["hash_key"], "group_7");
    }
}

TEST_F(ReviewCommands, ActionHistory) {
    // Ids and timestamps rise together, so with a limit of 2 the newest entries 3 and 2 come back,
    // in that order. Comparing the dumped text also fixes the order of the keys and shows absent
    // values as null.
    sql("INSERT INTO action_history (id, action_type, file_count, success_count, failed_count, destination, "
        "timestamp) VALUES (1, 'recycle', 3, 3, 0, NULL, 100), (2, 'move', 2, 1, 1, '/dest', 200), "
        "(3, 'delete', 1, 1, 0, NULL, 300)");
    auto listed = call(cmd_get_action_history, tc_.ctx, {{"limit", 2}});
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(
        listed->dump(),
        R"([{"id":3,"action_type":"delete","file_count":1,"success_count":1,"failed_count":0,"destination":null,)"
        R"("timestamp":300,"scan_type":null,"scan_mode":null},{"id":2,"action_type":"move","file_count":2,)"
        R"("success_count":1,"failed_count":1,"destination":"/dest","timestamp":200,"scan_type":null,)"
        R"("scan_mode":null}])");
    // Zero is a real limit and gives an empty list, while a negative one means no limit and gives
    // all three.
    EXPECT_EQ(call(cmd_get_action_history, tc_.ctx, {{"limit", 0}}).value(), Json::array());
    EXPECT_EQ(call(cmd_get_action_history, tc_.ctx, {{"limit", -1}}).value().size(), 3u);

    // Deleting an id that does not exist answers the same null as a real deletion; rows 1 and 3
    // must survive both calls.
    EXPECT_EQ(call(cmd_delete_action_history_item, tc_.ctx, {{"id", 2}}).value(), Json(nullptr));
    EXPECT_EQ(call(cmd_delete_action_history_item, tc_.ctx, {{"id", 99}}).value(), Json(nullptr));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM action_history"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM action_history WHERE id IN (1, 3)"), 2);
    EXPECT_EQ(call(cmd_clear_action_history, tc_.ctx).value(), Json(nullptr));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM action_history"), 0);
}

TEST_F(ReviewCommands, LibraryThatCannotBeOpenedAnswersItsError) {
    // SQLite creates a missing file but not a missing folder, so opening fails, and its own
    // message has to reach the caller from reading and writing commands alike.
    fs::remove_all(data_);
    for (CommandFn command : {cmd_get_exact_duplicates, cmd_clear_selections_in_db, cmd_get_selected_count,
                              cmd_clear_action_history}) {
        auto answer = call(command, tc_.ctx);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "unable to open database file");
    }
}

}  // namespace
}  // namespace dupliscope::testing
