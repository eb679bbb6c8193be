#pragma once
// Exclusion patterns: the built-in list and the test that drops a walked path.
#include <string>
#include <string_view>
#include <vector>

namespace dupliscope {

// The built-in patterns, in the order the settings page shows them: the system folders (of
// /run/user only this user's document portal), the trash (the home trash and every volume trash,
// whoever's it is), and development and cache folders; plus "$XDG_DATA_HOME/Trash" when that
// variable moves the home trash outside the folders listed.
std::vector<std::string> default_exclusions();

// How a pattern matches: by whole path components, never by a part of a name. A pattern matches
// where it begins at a "/" (or at the start of the path) and ends at a "/" (or at the end of the
// path), so "node_modules" skips .../node_modules/... but never node_modules_backup/, and a pattern
// of several components (".local/share") matches them as one run. A pattern that begins with "/"
// is a full folder path: it matches only at the start of a path, so "/usr" skips /usr/share but
// never /home/u/Photos/usr. Matching is exact and case-sensitive; a backslash is a name character.
// A path that is not valid UTF-8 is matched with its invalid bytes read as U+FFFD. An empty pattern
// excludes everything. One name is wider: a pattern that ends in the name ".Trash" also covers
// ".Trash-" followed by digits (".Trash-1000", another account's ".Trash-1001"), the trash folders
// that each account keeps at a volume's top; ".Trash-old" or ".Trashy" stay the user's.
bool is_excluded(std::string_view path, const std::vector<std::string>& patterns);

// The patterns as a scan matches them: each full folder path that exists is resolved exactly as the
// scan roots are (symbolic links, "." and ".."), since the walk only ever meets resolved paths. So
// an exclusion typed as /home/u/link/private still applies when link leads to /home/u/real and the
// scan starts at the link. Other patterns, and folders that do not exist, keep their text.
std::vector<std::string> resolve_exclusions(const std::vector<std::string>& patterns);

}  // namespace dupliscope
