// One user journey through the commands, the way the page drives them: scan a folder, hash it,
// review the groups, select by rule and recycle the spares.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands_file_actions.hpp"
#include "app/commands_hashing.hpp"
#include "app/commands_review.hpp"
#include "app/commands_scan.hpp"
#include "app/commands_status.hpp"
#include "app/testing_context.hpp"
#include "engine/core/scan_cancel.hpp"
#include "support/trash_home.hpp"
#include "unit/thumbnails/thumbnail_fixtures.hpp"

namespace dupliscope::testing {
namespace {

namespace fs = std::filesystem;

// The answer as the page receives it.
Json ok(const CommandResult& result) {
    // A failed command is recorded as a test failure with its error text, and the test goes on.
    // The null Json returned then has size 0, so the ASSERT on a group count stops the journey
    // before anything is indexed.
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? Json::parse(answer_json_text(*result)) : Json();
}

TEST(Journey, ScanHashReviewAndRecycleTheSpares) {
    set_scan_cancelled(false);
    TempDir data;
    // The photos live apart from the data folder that is handed to the context, so the scan does
    // not walk the library's own files.
    TempDir photos;
    const ByteVec original = jpeg_of(400, 300, true, 90);
    const ByteVec recompressed = jpeg_of(400, 300, true, 70);  // same picture, other bytes
    const ByteVec other = jpeg_of(300, 400, false, 90);
    auto write = [&](const std::string& name, const ByteVec& bytes) {
        photos.write(name, std::string(bytes.begin(), bytes.end()));
    };
    write("a/one.jpg", original);
    write("b/one copy.jpg", original);
    write("a/one small.jpg", recompressed);
    write("a/other.jpg", other);

    TestingContext t(data.path());
    ok(cmd_scan_folders(Json{{"folders", {photos.path().string()}}}, t.ctx));
    EXPECT_EQ(ok(cmd_get_photo_count(Json::object(), t.ctx)), 4);

    ok(cmd_compute_hashes(Json{{"similarityNeeded", true}}, t.ctx));
    // The answer is kept because it is sent back as the rule's groups and later supplies the two
    // paths.
    const Json exact = ok(cmd_get_exact_duplicates(Json::object(), t.ctx));
    ASSERT_EQ(exact.size(), 1u);
    ASSERT_EQ(exact[0]["photos"].size(), 2u);

    const Json similar = ok(cmd_get_similar_photos(Json{{"threshold", 5}}, t.ctx));
    ASSERT_EQ(similar.size(), 1u) << similar.dump();
    EXPECT_EQ(similar[0]["photos"].size(), 3u) << similar.dump();  // the copy and the re-encoded one

    // The one group holds two photos and one is kept, which leaves 1 marked.
    ok(cmd_apply_selection_rule(Json{{"groups", exact}, {"rule", "keep-oldest"}}, t.ctx));
    EXPECT_EQ(ok(cmd_get_selected_count(Json::object(), t.ctx)), 1);

    // The order of the photos inside the group decides here which is the spare; the marks are not
    // read back.
    const std::string spare = exact[0]["photos"][1]["path"];
    const std::string kept = exact[0]["photos"][0]["path"];
    EXPECT_EQ(ok(cmd_delete_files(Json{{"paths", {spare}}, {"permanent", false}}, t.ctx)), nullptr);
    EXPECT_FALSE(fs::exists(spare));
    EXPECT_TRUE(fs::exists(kept));
    // The row goes with the file, 4 - 1 = 3, and the exact group is left with a single photo, so
    // it is no longer listed.
    EXPECT_EQ(ok(cmd_get_photo_count(Json::object(), t.ctx)), 3);
    EXPECT_TRUE(ok(cmd_get_exact_duplicates(Json::object(), t.ctx)).empty());
    const Json history = ok(cmd_get_action_history(Json{{"limit", 50}}, t.ctx));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["action_type"], "recycle");
    EXPECT_EQ(history[0]["scan_mode"], "similar");
}

}  // namespace
}  // namespace dupliscope::testing
