#pragma once
// The mark in the exact-duplicate key of a file that could not be read when its copies were
// compared. Keys are otherwise sizes and hexadecimal digests, so no other key carries it.
#include <string_view>

namespace dupliscope {

inline constexpr std::string_view kUnreadKeyMark = "-unread-";

}  // namespace dupliscope
