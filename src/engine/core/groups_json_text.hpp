#pragma once
// The group listings written straight to compact JSON text. A library of 100,000 photos answers
// about 20 MB of text; building a JSON tree of every photo first costs several times that.
#include <cstdint>
#include <vector>

#include "engine/core/records.hpp"

namespace dupliscope {

// The same bytes as dumping `to_json(groups)`. Throws JsonWriteError when a text member is not
// valid UTF-8.
std::vector<std::uint8_t> duplicate_groups_json_text(const std::vector<DuplicateGroup>& groups);

}  // namespace dupliscope
