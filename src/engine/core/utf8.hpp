#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace dupliscope {

// Describes the first invalid UTF-8 sequence in `text`, or nothing when the text is valid UTF-8.
// The description reads like "invalid utf-8 sequence of 1 bytes from index 3".
std::optional<std::string> utf8_error(std::string_view text);

inline bool is_valid_utf8(std::string_view text) { return !utf8_error(text).has_value(); }

// `text` with each maximal invalid UTF-8 subsequence replaced by one U+FFFD, for texts that are
// only shown or matched, never used to find a file again.
std::string utf8_lossy(std::string_view text);

}  // namespace dupliscope
