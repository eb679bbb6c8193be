/*
 * Works through a file of prepared dialog answers as a queue. Each call to next reads the whole
 * file, splits off the first answer, replaces the file with the remainder and returns the answer
 * shaped for the dialog. The position is kept in the file alone, so every call sees its current
 * text.
 */
#include "shell/test_dialog_answers.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace dupliscope {

namespace {

// An empty array passes as a list of no paths.
bool is_path_list(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value)
        if (!item.is_string()) return false;
    return true;
}

}  // namespace

std::expected<TakenAnswer, std::string> take_first_answer(std::string_view file_text) {
    // With exceptions off, a syntax error gives a discarded value, which the next check turns into
    // an error.
    Json answers = Json::parse(file_text, nullptr, false);
    if (answers.is_discarded() || !answers.is_array())
        return std::unexpected("the test dialog answers are not a JSON array");
    if (answers.empty()) return TakenAnswer{nullptr, "[]"};
    Json first = answers.front();
    if (!first.is_null() && !first.is_string() && !is_path_list(first))
        return std::unexpected("a test dialog answer must be null, a path or a list of paths: " +
                               first.dump());
    // The text ["/a", null] gives the answer "/a" and leaves [null].
    answers.erase(answers.begin());
    return TakenAnswer{std::move(first), answers.dump()};
}

// With multiple, "/a" becomes ["/a"] and null stays null. Without it, ["/a", "/b"] becomes "/a"
// and an empty list becomes null.
Json shape_answer(const Json& answer, bool multiple) {
    if (multiple) {
        if (answer.is_string()) return Json::array({answer});
        return answer;
    }
    if (answer.is_array()) return answer.empty() ? Json() : answer.front();
    return answer;
}

std::optional<TestDialogAnswers> TestDialogAnswers::from_environment() {
    const char* file = std::getenv(kDialogAnswersVariable);
    if (!file || !*file) return std::nullopt;
    return TestDialogAnswers(file);
}

std::expected<Json, std::string> TestDialogAnswers::next(bool multiple) {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::unexpected("cannot read the test dialog answers " + file_.string());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    auto taken = take_first_answer(text);
    if (!taken) return std::unexpected(taken.error());
    // Written beside the file and renamed over it, so a test never reads half a file.
    const auto temp = file_.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << taken->rest;
        if (!out) return std::unexpected("cannot write the test dialog answers " + temp);
    }
    // The answer is handed out only after the rename, so a failed one leaves it first in the file.
    if (std::rename(temp.c_str(), file_.c_str()) != 0)
        return std::unexpected("cannot replace the test dialog answers " + file_.string());
    return shape_answer(taken->answer, multiple);
}

}  // namespace dupliscope
