// Command argument decoding over arbitrary JSON: every reader a command uses, on every member of
// the object and on the names commands ask for. A reader answers a value or throws
// InvalidArgument, whose text the page receives as JSON; nothing else may escape. Groups that
// read back are written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/command_args.hpp"
#include "engine/core/records_json.hpp"

namespace {

using namespace dupliscope;

constexpr std::string_view kVariants[] = {"recycle", "delete", "move"};

template <class Read>
void attempt(Read&& read) {
    try {
        read();
    } catch (const InvalidArgument& e) {
        (void)Json(e.what()).dump();  // throws on text that is not UTF-8
    }
}

void read_all(const CommandArgs& args, std::string_view key) {
    attempt([&] { (void)args.text(key); });
    attempt([&] { (void)args.optional_text(key); });
    attempt([&] { (void)args.boolean(key); });
    attempt([&] { (void)args.u32(key); });
    attempt([&] { (void)args.i64(key); });
    attempt([&] { (void)args.u64(key); });
    attempt([&] { (void)args.texts(key); });
    attempt([&] { (void)args.one_of(key, kVariants); });
    attempt([&] {
        const auto groups = args.groups(key);
        const auto again = read_duplicate_groups(to_json(groups));
        if (!again || *again != groups) __builtin_trap();
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Json value = Json::parse(data, data + size, nullptr, false);
    if (value.is_discarded()) return 0;
    const CommandArgs args("fuzz_command", value);
    for (std::string_view key : {"path", "paths", "groups", "threshold", "limit", "id", "mode"})
        read_all(args, key);
    if (value.is_object())
        for (const auto& [key, member] : value.items()) read_all(args, key);
    return 0;
}
