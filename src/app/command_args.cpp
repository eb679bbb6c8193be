/*
 * Reads typed values out of a command's JSON arguments and throws InvalidArgument at the first one
 * that does not fit. The typed readers look a key up, check its JSON type and pass a mismatch to
 * fail, which does not return; groups leaves the checking to read_duplicate_groups. Nothing is
 * converted between types: "5" is no number and 1 is no boolean. The arguments are held by
 * reference, so the JSON must outlive the reader.
 */
#include "app/command_args.hpp"

#include <limits>

#include "engine/core/records_json.hpp"

namespace dupliscope {

namespace {
std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}
}  // namespace

void CommandArgs::fail(std::string_view key, std::string_view reason) const {
    // The throw is what lets readers such as u64 end in a call to fail without a return. The
    // prefix names both the key and the command, so callers pass only the reason.
    throw InvalidArgument("invalid args `" + std::string(key) + "` for command `" + command_ +
                          "`: " + std::string(reason));
}

const Json* CommandArgs::find(std::string_view key) const {
    // Arguments that are not an object, such as null, count as having no keys.
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

const Json& CommandArgs::required(std::string_view key) const {
    const Json* v = find(key);
    // Only an absent key fails here. A key holding null passes and is then refused by the caller's
    // type check.
    if (v == nullptr)
        fail(key, "command " + command_ + " missing required key " + std::string(key));
    return *v;
}

std::string CommandArgs::text(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_string()) fail(key, invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
    const Json* v = find(key);
    // Null counts as absent, but a value of another type is still an error rather than nothing.
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) fail(key, invalid_type(*v, "a string"));
    return v->get<std::string>();
}

bool CommandArgs::boolean(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_boolean()) fail(key, invalid_type(v, "a boolean"));
    return v.get<bool>();
}

uint64_t CommandArgs::u64(std::string_view key) const {
    const Json& v = required(key);
    // The JSON library keeps signed and unsigned integers apart, and a non-negative number may be
    // stored as either, so both are accepted. Fractions, and even 3.0, are floats and fail as a
    // wrong type.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) return v.get<uint64_t>();
    if (v.is_number_integer())
        fail(key, "invalid value: integer `" + std::to_string(v.get<int64_t>()) + "`, expected u64");
    fail(key, invalid_type(v, "u64"));
}

uint32_t CommandArgs::u32(std::string_view key) const {
    const Json& v = required(key);
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
        const auto value = v.get<uint64_t>();
        // Checked before the cast, which would wrap: 4294967295 passes, while 4294967296 would
        // turn into 0.
        if (value > std::numeric_limits<uint32_t>::max())
            fail(key, "invalid value: integer `" + std::to_string(value) + "`, expected u32");
        return static_cast<uint32_t>(value);
    }
    if (v.is_number_integer())
        fail(key, "invalid value: integer `" + std::to_string(v.get<int64_t>()) + "`, expected u32");
    fail(key, invalid_type(v, "u32"));
}

int64_t CommandArgs::i64(std::string_view key) const {
    const Json& v = required(key);
    // is_number_integer is also true for unsigned values, so they are excluded here and get the
    // range check below; 9223372036854775808 would otherwise come out negative.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        const auto value = v.get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            fail(key, "invalid value: integer `" + std::to_string(value) + "`, expected i64");
        return static_cast<int64_t>(value);
    }
    fail(key, invalid_type(v, "i64"));
}

std::vector<std::string> CommandArgs::texts(std::string_view key) const {
    const Json& v = required(key);
    if (!v.is_array()) fail(key, invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& element : v) {
        // One wrong element refuses the whole list; an empty array is fine and gives an empty
        // vector.
        if (!element.is_string()) fail(key, invalid_type(element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::vector<DuplicateGroup> CommandArgs::groups(std::string_view key) const {
    auto groups = read_duplicate_groups(required(key));
    if (!groups) fail(key, groups.error());
    return std::move(*groups);
}

size_t CommandArgs::one_of(std::string_view key, std::span<const std::string_view> allowed) const {
    const Json& v = required(key);
    if (!v.is_string()) fail(key, invalid_type(v, "a string"));
    const auto value = v.get<std::string>();
    // The match is exact, including case, and the answer is a position, so reordering the caller's
    // list changes what each index means.
    for (size_t i = 0; i < allowed.size(); ++i)
        if (allowed[i] == value) return i;
    std::string expected;
    for (size_t i = 0; i < allowed.size(); ++i) {
        // Commas between names and "or" before the last: three names read `a`, `b` or `c`, and two
        // read `a` or `b`.
        if (i > 0) expected += i + 1 == allowed.size() ? " or " : ", ";
        expected += "`" + std::string(allowed[i]) + "`";
    }
    fail(key, "unknown variant `" + value + "`, expected one of " + expected);
}

}  // namespace dupliscope
