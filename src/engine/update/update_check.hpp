#pragma once
// The update check: one GET of the version descriptor on the maker's web host, compared with the
// program's own version.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "engine/core/records.hpp"

namespace dupliscope {

inline constexpr std::string_view kCurrentVersion = DUPLISCOPE_VERSION;
inline constexpr std::string_view kUpdatePlatform = "linux";
inline constexpr std::chrono::milliseconds kUpdateTimeout{10'000};

// Fetches `base_url` + "/online/update/version-{platform}.json" with `timeout` counted from the
// start of connecting to the last byte of the body, and answers the UpdateInfo or the error text.
std::expected<UpdateInfo, std::string> check_for_updates(const std::string& base_url,
                                                         std::chrono::milliseconds timeout);

// True when `candidate`'s dotted version is greater than `reference`'s. Leading lower-case "v"s
// are ignored; pieces that are not unsigned 32-bit decimal numbers are dropped; missing trailing
// numbers count as 0.
bool version_is_newer(std::string_view candidate, std::string_view reference);

// "404 Not Found": the code and its reason phrase, or "<unknown status code>" without one.
std::string http_status_text(long code);

}  // namespace dupliscope
