// The automation switch and the queue of scripted dialog answers used by the end-to-end tests.
#include "shell/automation.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/test_dialog_answers.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

// The flag must match a whole argument exactly, case included, but may stand anywhere after the
// first element. The empty argv checks that nothing is assumed about element 0 being there.
TEST(Automation, OnlyTheFlagAfterTheProgramNameAllowsIt) {
    const struct {
        std::vector<std::string> argv;
        bool allowed;
    } cases[] = {
        {{"dupliscope"}, false},
        {{"dupliscope", "--automation"}, true},
        {{"dupliscope", "-x", "--automation"}, true},
        {{"--automation"}, false},  // the program's own name is not an argument
        {{"dupliscope", "--automation=1"}, false},
        {{"dupliscope", "--Automation"}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(automation_requested(c.argv), c.allowed) << ::testing::PrintToString(c.argv);
}

TEST(TestDialogAnswers, TakesTheFirstAnswerAndKeepsTheRest) {
    const struct {
        const char* text;
        Json answer;
        // Compared as text, so the remainder must come back as compact JSON, without the spaces of
        // the input and with null kept as an answer of its own.
        const char* rest;
    } cases[] = {
        {R"([null, "/a"])", nullptr, R"(["/a"])"},
        {R"(["/photos/one", null])", "/photos/one", "[null]"},
        {R"([["/a", "/b"]])", Json::array({"/a", "/b"}), "[]"},
        {R"([[]])", Json::array(), "[]"},
        {"[]", nullptr, "[]"},  // nothing left: the dialog is cancelled
        {" [ \"/ünïcode\" ] ", "/ünïcode", "[]"},
    };
    for (const auto& c : cases) {
        auto taken = take_first_answer(c.text);
        // The message is evaluated only when the assertion fails, so error() is not called on a
        // result that holds a value.
        ASSERT_TRUE(taken) << c.text << ": " << taken.error();
        EXPECT_EQ(taken->answer, c.answer) << c.text;
        EXPECT_EQ(taken->rest, c.rest) << c.text;
    }
}

// An answer is null, a string or a list of strings. One bad element inside a nested list spoils
// the whole text, and JSON that breaks off early is a failed result too.
TEST(TestDialogAnswers, RefusesWhatIsNotAListOfAnswers) {
    for (const char* text :
         {"", "null", "{}", "\"/a\"", "[1]", "[true]", "[[\"/a\", 2]]", "[{\"path\": \"/a\"}]", "[\"/a\""}) {
        EXPECT_FALSE(take_first_answer(text)) << text;
    }
}

// With true the dialog wants a list, so a single path is wrapped; with false it wants one path, so
// a list gives its first. Null stays null in both, and an empty list asked for one path becomes
// null as well.
TEST(TestDialogAnswers, AnswerTakesTheShapeOfTheDialog) {
    const Json list = Json::array({"/a", "/b"});
    EXPECT_EQ(shape_answer("/a", true), Json::array({"/a"}));
    EXPECT_EQ(shape_answer(list, true), list);
    EXPECT_EQ(shape_answer(nullptr, true), Json());
    EXPECT_EQ(shape_answer(list, false), "/a");
    EXPECT_EQ(shape_answer(Json::array(), false), Json());
    EXPECT_EQ(shape_answer("/a", false), "/a");
    EXPECT_EQ(shape_answer(nullptr, false), Json());
}

TEST(TestDialogAnswers, EachDialogConsumesOneAnswerFromTheFile) {
    testing::TempDir dir;
    const auto file = dir.path() / "answers.json";
    // The temporary stream closes at the end of the statement, so the text is on disk before next
    // reads it.
    std::ofstream(file) << R"(["/one", ["/two", "/three"], null])";
    TestDialogAnswers answers(file);
    EXPECT_EQ(answers.next(false).value(), "/one");
    EXPECT_EQ(answers.next(true).value(), Json::array({"/two", "/three"}));
    // Answers added by the test while the program runs are found by the next dialog.
    std::ifstream in(file);
    // Two answers were taken, and the file itself now holds just the third: the queue lives on
    // disk, not in the object.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[null]");
    // Opening the stream truncates the file, so the leftover null is replaced, not followed, by
    // the new answer.
    std::ofstream(file) << R"(["/four"])";
    EXPECT_EQ(answers.next(false).value(), "/four");
    EXPECT_EQ(answers.next(false).value(), Json());  // none left
    std::filesystem::remove(file);
    // A missing file is a failure, unlike an empty list, which gives a null answer.
    EXPECT_FALSE(answers.next(false));
}

TEST(TestDialogAnswers, ComeFromTheEnvironmentOnlyWhenNamed) {
    ::unsetenv(kDialogAnswersVariable);
    EXPECT_FALSE(TestDialogAnswers::from_environment());
    ::setenv(kDialogAnswersVariable, "", 1);
    // A variable set to an empty string counts the same as one that is not set.
    EXPECT_FALSE(TestDialogAnswers::from_environment());
    ::setenv(kDialogAnswersVariable, "/tmp/answers.json", 1);
    // The test does not create this file; naming a path is enough here. The variable is cleared
    // afterwards because the environment is shared by the whole process.
    EXPECT_TRUE(TestDialogAnswers::from_environment());
    ::unsetenv(kDialogAnswersVariable);
}

}  // namespace
}  // namespace dupliscope
