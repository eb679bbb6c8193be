#pragma once
// Strict reading of a command's arguments from the page's JSON object (camelCase keys).
// A missing or mistyped argument throws InvalidArgument before the command's body runs.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/json.hpp"
#include "engine/core/records.hpp"

namespace dupliscope {

class InvalidArgument : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CommandArgs {
public:
    CommandArgs(std::string_view command, const Json& args) : command_(command), args_(args) {}

    std::string text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    uint32_t u32(std::string_view key) const;
    int64_t i64(std::string_view key) const;
    uint64_t u64(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    std::vector<DuplicateGroup> groups(std::string_view key) const;
    // A text that must be one of `allowed`; answers its index.
    size_t one_of(std::string_view key, std::span<const std::string_view> allowed) const;
    // Optional variants: a missing key or null reads as nothing.
    std::optional<std::string> optional_text(std::string_view key) const;

    // The raw member, or nullptr when missing.
    const Json* find(std::string_view key) const;

    [[noreturn]] void fail(std::string_view key, std::string_view reason) const;

private:
    const Json& required(std::string_view key) const;

    std::string command_;
    const Json& args_;
};

}  // namespace dupliscope
