#pragma once
// Commands of the update check.
#include <string>

#include "app/commands.hpp"

namespace dupliscope {

// Under automation only, the end-to-end tests point the update check at a loopback server
// through this variable (a base URL such as http://127.0.0.1:PORT).
inline constexpr const char* kTestUpdateUrlVariable = "DUPLISCOPE_TEST_UPDATE_URL";

// The host the check asks: the build's update host, or the test's URL under automation.
std::string update_base_url(bool automation);

CommandResult cmd_check_for_updates(const Json& args, CommandContext& ctx);

}  // namespace dupliscope
