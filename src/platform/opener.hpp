#pragma once
// Hands an address to the desktop's default handler for its scheme (browser, mail program...).
// Whether the page may open the address is decided before this is called.
#include <expected>
#include <string>
#include <string_view>

namespace dupliscope {

std::expected<void, std::string> open_url(std::string_view url);

}  // namespace dupliscope
