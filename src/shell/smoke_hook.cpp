/*
 * Builds the hook from environment variables and loads the whole script into memory; a script or
 * report variable that is unset or empty, or a script that cannot be opened, gives nullopt.
 */
#include "shell/smoke_hook.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace dupliscope {

std::optional<SmokeHook> SmokeHook::from_environment() {
    const char* script = std::getenv("DUPLISCOPE_SMOKE_SCRIPT");
    const char* report = std::getenv("DUPLISCOPE_SMOKE_REPORT");
    if (!script || !*script || !report || !*report) return std::nullopt;
    std::ifstream in(script, std::ios::binary);
    if (!in) return std::nullopt;
    SmokeHook hook;
    hook.script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    hook.report_path = report;
    // Optional: when unset, the path stays empty.
    if (const char* shot = std::getenv("DUPLISCOPE_SMOKE_SCREENSHOT")) hook.screenshot_path = shot;
    return hook;
}

}  // namespace dupliscope
