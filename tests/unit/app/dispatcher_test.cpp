/*
 * Sends commands through the dispatcher and checks which names it accepts, what each invocation is
 * answered with and how argument errors are worded. The fixture passes in a responder that writes
 * into a shared Answer, so a test can read the outcome at once for inline commands, or block on it
 * for a command that may answer later. run_command, CommandArgs and TaskRuntime are also tested
 * directly, without a dispatcher. The scan-cancel flag is reached through free functions and not
 * through the fixture's context, so it has to be cleared after each fixture test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/command_args.hpp"
#include "app/dispatcher.hpp"
#include "app/testing_context.hpp"
#include "engine/core/scan_cancel.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

// Captures the one answer of an invocation.
struct Answer {
    // Guards the fields below while a responder may still be writing. Once wait() has returned
    // true the tests read ok and text without it, relying on there being a single answer.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    std::string text;

    void set(bool success, std::string value) {
        std::lock_guard lock(mutex);
        done = true;
        ok = success;
        text = std::move(value);
        cv.notify_all();
    }
    // Gives up after ten seconds, so a command that never responds fails its test and does not
    // hang it. The predicate also covers an answer that was set before the wait began.
    bool wait() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
    }
};

class CapturingResponder : public Responder {
public:
    explicit CapturingResponder(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
    void resolve(std::string json_text) override { answer_->set(true, std::move(json_text)); }
    void reject(std::string error_text) override { answer_->set(false, std::move(error_text)); }

private:
    std::shared_ptr<Answer> answer_;
};

// Members are built in this order and destroyed in reverse: the context needs the folder's path,
// and the dispatcher is given both the context and the runtime, so it has to be declared last.
struct DispatcherFixture : ::testing::Test {
    testing::TempDir dir;
    TestingContext testing{dir.path()};
    TaskRuntime runtime;
    Dispatcher dispatcher{testing.ctx, runtime};

    // The bool tells whether the name was accepted. The Answer may still be empty on return, so
    // callers must wait() unless the command is an inline one.
    std::pair<bool, std::shared_ptr<Answer>> invoke(const std::string& name, Json args = Json::object()) {
        auto answer = std::make_shared<Answer>();
        const bool handled = dispatcher.invoke_handler(
            Invocation{name, std::move(args), std::make_unique<CapturingResponder>(answer)});
        return {handled, answer};
    }

    void TearDown() override { set_scan_cancelled(false); }
};

TEST_F(DispatcherFixture, RouteTableHasExactlyTheThirtyNineCommands) {
    EXPECT_EQ(route_table().size(), 39u);
    int inline_rows = 0;
    // The comparison adds 0 or 1, so the sum is the number of inline rows.
    for (const auto& route : route_table()) inline_rows += route.kind == RouteKind::inline_answer;
    EXPECT_EQ(inline_rows, 3);
}

TEST_F(DispatcherFixture, NamesMatchExactlyAndCaseSensitively) {
    // Near misses of a real name: other case, trailing space, one letter short, one letter long,
    // and empty. The accepted names are really dispatched, against the fixture's temp context.
    const std::pair<const char*, bool> cases[] = {
        {"cancel_scan", true},       {"Cancel_scan", false}, {"cancel_scan ", false}, {"cancel_sca", false},
        {"cancel_scann", false},     {"", false},           {"get_photo_count", true}, {"GET_PHOTO_COUNT", false},
        {"clear_action_history", true},
    };
    for (const auto& [name, handled] : cases) EXPECT_EQ(invoke(name).first, handled) << name;
    EXPECT_EQ(command_not_found_text("nope"), "Command nope not found");
}

TEST_F(DispatcherFixture, InlineCommandsAnswerBeforeReturningAndIgnoreArguments) {
    auto [handled, answer] = invoke("cancel_scan", Json{{"anything", 1}});
    EXPECT_TRUE(handled);
    EXPECT_TRUE(answer->done);  // no waiting: answered before invoke_handler returned
    EXPECT_EQ(answer->text, "null");
    EXPECT_TRUE(is_scan_cancelled());
}

TEST_F(DispatcherFixture, CancelFlagSequences) {
    struct Step {
        const char* command;
        bool flag_after;
    };
    // Each command is repeated to show that it sets a fixed value and does not toggle: after two
    // cancels the flag is still true, after two resets still false.
    const Step steps[] = {{"cancel_scan", true}, {"cancel_scan", true}, {"reset_scan_cancel", false},
                          {"reset_scan_cancel", false}, {"cancel_scan", true}};
    for (const auto& step : steps) {
        auto [handled, answer] = invoke(step.command);
        ASSERT_TRUE(handled && answer->done && answer->ok);
        EXPECT_EQ(answer->text, "null");
        EXPECT_EQ(is_scan_cancelled(), step.flag_after) << step.command;
    }
}

TEST_F(DispatcherFixture, WindowCommandsWithoutAWindowAnswerWindowNotFound) {
    auto [handled, answer] = invoke("window_minimize");
    // A command that fails is still handled: the failure arrives through reject(), and a false
    // return is kept for unknown names.
    ASSERT_TRUE(handled && answer->wait());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->text, "Window not found");
}

// Command bodies used to exercise run_command directly.
CommandResult body_reads_path(const Json& args, CommandContext&) {
    // text() has to throw on a missing or mistyped key, because this body has no error branch;
    // run_command turns the exception into a rejection.
    CommandArgs a("open_file", args);
    return Json(a.text("path"));
}
CommandResult body_with_bad_path(const Json&, CommandContext&) {
    // The byte 0xFE cannot occur in UTF-8, so the path has no JSON form.
    return to_json(ImageMetadata{"/x/\xfe.jpg", "x", 0, {}, {}, 0, 0, false});
}

TEST_F(DispatcherFixture, ArgumentErrorsNameTheKeyAndTheCommandAndPathErrorsAreJsonErrors) {
    const Route route{"open_file", RouteKind::task, body_reads_path};
    // Null arguments give the same missing-key text as an empty object, while a key of the wrong
    // type has its value quoted.
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), "invalid args `path` for command `open_file`: command open_file missing required key path"},
        {Json{{"path", 5}}, "invalid args `path` for command `open_file`: invalid type: integer `5`, expected a string"},
        {Json(nullptr), "invalid args `path` for command `open_file`: command open_file missing required key path"},
    };
    for (const auto& [args, text] : cases) {
        auto answer = std::make_shared<Answer>();
        CapturingResponder responder(answer);
        // The checks below do not wait(), so run_command must have answered by the time it
        // returns.
        run_command(route, args, testing.ctx, responder);
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->text, text);
    }
    auto answer = std::make_shared<Answer>();
    CapturingResponder responder(answer);
    run_command({"x", RouteKind::task, body_with_bad_path}, Json::object(), testing.ctx, responder);
    EXPECT_EQ(answer->text, "JSON error: path contains invalid UTF-8 characters");
}

TEST(CommandArgs, NumbersAndNamesAreCheckedStrictly) {
    // 4294967296 is 2^32, one more than a u32 can hold; 18446744073709551615 is 2^64 - 1, which
    // fits u64 but not i64.
    const Json args = Json::parse(R"({"big":4294967296,"neg":-3,"max":18446744073709551615,"f":1.5,"t":"x",)"
                                  R"("list":["a",1],"kind":"photos_app"})");
    CommandArgs a("cmd", args);
    // Runs one read and returns its error text. A read that wrongly succeeds shows up as "(no
    // error)" in the comparison.
    auto message = [&](auto&& read) -> std::string {
        try {
            read();
        } catch (const InvalidArgument& e) {
            return e.what();
        }
        return "(no error)";
    };
    EXPECT_EQ(message([&] { (void)a.u32("big"); }),
              "invalid args `big` for command `cmd`: invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(message([&] { (void)a.u64("neg"); }),
              "invalid args `neg` for command `cmd`: invalid value: integer `-3`, expected u64");
    EXPECT_EQ(message([&] { (void)a.i64("max"); }),
              "invalid args `max` for command `cmd`: invalid value: integer `18446744073709551615`, expected i64");
    EXPECT_EQ(message([&] { (void)a.i64("f"); }),
              "invalid args `f` for command `cmd`: invalid type: floating point `1.5`, expected i64");
    EXPECT_EQ(message([&] { (void)a.texts("list"); }),
              "invalid args `list` for command `cmd`: invalid type: integer `1`, expected a string");
    constexpr std::string_view kinds[] = {"lightroom_classic", "photos_app"};
    // one_of answers with the index into kinds, and photos_app is the second entry, so 1.
    EXPECT_EQ(a.one_of("kind", kinds), 1u);
    EXPECT_EQ(message([&] { (void)a.one_of("t", kinds); }),
              "invalid args `t` for command `cmd`: unknown variant `x`, expected one of `lightroom_classic` or "
              "`photos_app`");
    EXPECT_EQ(a.i64("neg"), -3);
}

TEST(TaskRuntime, ATaskNeverWaitsBehindABlockedOne) {
    TaskRuntime runtime;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> second_ran;
    runtime.spawn([released] { released.wait(); });  // blocks until the second task has run
    runtime.spawn([&] { second_ran.set_value(); });
    // If tasks ran one after another, the second would sit behind the first, which waits for
    // release, and this would time out after five seconds.
    EXPECT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    release.set_value();
}

}  // namespace
}  // namespace dupliscope
