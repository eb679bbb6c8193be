#pragma once
// The one JSON type of the program. Records are written with their members in a fixed order,
// so the ordered variant is used everywhere.
#include <nlohmann/json.hpp>

namespace dupliscope {
using Json = nlohmann::ordered_json;
}
