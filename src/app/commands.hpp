#pragma once
// Every command body has this shape: decoded arguments in, a JSON answer or an error text out.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "app/command_context.hpp"
#include "engine/core/json.hpp"

namespace dupliscope {

using CommandResult = std::expected<Json, std::string>;
using CommandFn = CommandResult (*)(const Json& args, CommandContext& ctx);

// An answer that is already JSON text, sent by the dispatcher unchanged. Large byte arrays are
// written this way directly instead of as one JSON node per byte. It travels as a binary value
// with a subtype of its own.
inline constexpr std::uint64_t kRawJsonSubtype = 0x4A;
inline Json raw_json_answer(std::vector<std::uint8_t> json_text) {
    return Json::binary(std::move(json_text), kRawJsonSubtype);
}
inline bool is_raw_json_answer(const Json& answer) {
    return answer.is_binary() && answer.get_binary().has_subtype() &&
           answer.get_binary().subtype() == kRawJsonSubtype;
}
// The compact JSON text of an answer (the raw text itself for a raw answer).
inline std::string answer_json_text(const Json& answer) {
    if (is_raw_json_answer(answer))
        return std::string(answer.get_binary().begin(), answer.get_binary().end());
    return answer.dump();
}

}  // namespace dupliscope
