#pragma once
// Exclusion patterns: the built-in list and the test that drops a walked path.
#include <string>
#include <string_view>
#include <vector>

namespace dupliscope {

// The built-in patterns, in the order the settings page shows them: the system folders, the trash
// (the home trash and each volume's .Trash-UID), and development and cache folders; plus
// "$XDG_DATA_HOME/Trash" when that variable moves the home trash outside the folders listed.
std::vector<std::string> default_exclusions();

// A path is excluded when, for some pattern P, it starts with P, ends with P, or contains "/" + P or
// P + "/"; a P that begins with "/" is a full folder path and only ever matches at the start. Plain,
// case-sensitive text matching: ".git" also drops ".github", "/usr" also drops "/usr2". A path that
// is not valid UTF-8 is matched with its invalid bytes read as U+FFFD. An empty pattern excludes
// everything.
bool is_excluded(std::string_view path, const std::vector<std::string>& patterns);

}  // namespace dupliscope
