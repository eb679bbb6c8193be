#pragma once
// A hook for the smoke tests of the real window, enabled only when the tests set
// DUPLISCOPE_SMOKE_SCRIPT and DUPLISCOPE_SMOKE_REPORT. Once the page has loaded, the shell runs
// the script (the body of an async function) in the page and writes its result with the window's
// state to the report file; DUPLISCOPE_SMOKE_SCREENSHOT names a PNG of the window to write.
// It also answers the command "smoke_emit_then_answer", which emits an event and then answers.
#include <optional>
#include <string>

namespace dupliscope {

inline constexpr const char* kSmokeCommand = "smoke_emit_then_answer";
inline constexpr const char* kSmokeEvent = "smoke-event";

struct SmokeHook {
    std::string script;
    std::string report_path;
    std::string screenshot_path;

    static std::optional<SmokeHook> from_environment();
};

}  // namespace dupliscope
