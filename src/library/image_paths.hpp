#pragma once
// Which catalog entries are photos: the extensions the catalog import accepts.
#include <string>
#include <string_view>
#include <vector>

namespace dupliscope {

// True when the text, lower-cased, ends with "." and one of the supported extensions. Only the end
// counts: a last component that is just ".jpg" passes.
bool is_supported_image_path(std::string_view path);

// The texts for which is_supported_image_path holds, in their order.
std::vector<std::string> filter_supported_images(std::vector<std::string> paths);

}  // namespace dupliscope
