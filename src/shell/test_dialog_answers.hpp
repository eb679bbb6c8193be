#pragma once
// Native dialogs are separate windows that WebDriver cannot see. Under automation only, the
// shell answers them from a file the tests write: the environment variable names it, and it holds
// a JSON array of answers (null, a path, or a list of paths). Each dialog takes the first answer
// and leaves the rest in the file, so tests may add answers while the program runs.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/json.hpp"

namespace dupliscope {

inline constexpr const char* kDialogAnswersVariable = "DUPLISCOPE_TEST_DIALOG_ANSWERS";

struct TakenAnswer {
    Json answer;       // null, a path text or a list of path texts
    std::string rest;  // the file's new text: the remaining answers
};

// Takes the first answer of the file's text. An empty array answers null (a cancelled dialog).
std::expected<TakenAnswer, std::string> take_first_answer(std::string_view file_text);

// The answer in the shape a real dialog gives: a list when several may be chosen, else one path
// (the first of a list) or null.
Json shape_answer(const Json& answer, bool multiple);

class TestDialogAnswers {
  public:
    explicit TestDialogAnswers(std::filesystem::path file) : file_(std::move(file)) {}

    // The set-up from the environment; nothing when the variable is unset or empty.
    static std::optional<TestDialogAnswers> from_environment();

    // Consumes the next answer from the file, shaped for the dialog.
    std::expected<Json, std::string> next(bool multiple);

  private:
    std::filesystem::path file_;
};

}  // namespace dupliscope
