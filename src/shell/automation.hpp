#pragma once
// Automation (WebDriver) is allowed only when the program is started with --automation; the
// end-to-end tests start it that way through WebKitWebDriver.
#include <string>
#include <vector>

namespace dupliscope {

inline constexpr const char* kAutomationFlag = "--automation";

// True when the command line (program name first) carries the automation flag.
bool automation_requested(const std::vector<std::string>& argv);

}  // namespace dupliscope
