/*
 * Searches the arguments for the automation flag, as a whole argument and not a prefix.
 */
#include "shell/automation.hpp"

#include <algorithm>

namespace dupliscope {

// The size test keeps begin() + 1 valid when argv is empty.
bool automation_requested(const std::vector<std::string>& argv) {
    return argv.size() > 1 && std::find(argv.begin() + 1, argv.end(), kAutomationFlag) != argv.end();
}

}  // namespace dupliscope
