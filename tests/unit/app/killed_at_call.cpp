/*
 * Defines unlink, rename, renameat2 and link for the test program, forwards them to the next
 * definition, and kills the process at a chosen one. die_at_call stores the choice in plain
 * globals; the wrappers go through around, which asks die_at before and after the real call. The
 * choice holds for the whole process, so it belongs in the child that is meant to die.
 */
#include "killed_at_call.hpp"

#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "platform/rename_no_replace.hpp"

namespace {

using dupliscope::testing::DieWhen;

// A null kill_call means nothing is armed. The pointers are kept as given, without a copy of the
// text.
const char* kill_call = nullptr;
const char* kill_path = nullptr;
DieWhen kill_when = DieWhen::before;

void die_at(const char* call, const char* path, DieWhen when) {
    if (kill_call != nullptr && path != nullptr && when == kill_when && std::strcmp(call, kill_call) == 0 &&
        std::strstr(path, kill_path) != nullptr)
        ::kill(::getpid(), SIGKILL);
}

// Makes the call between the two chances to die: after it only when it succeeded.
template <class Call>
int around(const char* call, const char* path, Call make) {
    die_at(call, path, DieWhen::before);
    const int result = make();
    // A failed call returns at once, with its errno left for the caller.
    if (result == 0) die_at(call, path, DieWhen::after);
    return result;
}

template <class Fn>
Fn real(const char* name) {
    // RTLD_NEXT starts the search after this object; a plain lookup could find the wrapper itself
    // and recurse without end.
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int unlink(const char* path) noexcept {
    static const auto next = real<int (*)(const char*)>("unlink");
    return around("unlink", path, [&] { return next(path); });
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return around("rename", to, [&] { return next(from, to); });
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) noexcept {
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return around("renameat2", from, [&] { return next(from_dir, from, to_dir, to, flags); });
}

extern "C" int link(const char* from, const char* to) noexcept {
    static const auto next = real<int (*)(const char*, const char*)>("link");
    return around("link", from, [&] { return next(from, to); });
}

namespace dupliscope::testing {

void die_at_call(const char* call, const char* path_part, DieWhen when) {
    kill_call = call;
    kill_path = path_part;
    kill_when = std::strcmp(call, "reserved") == 0 ? DieWhen::after : when;
    if (kill_when == DieWhen::after && std::strcmp(call, "reserved") == 0)
        set_reserved_name_hook(
            [](const std::filesystem::path& to) { die_at("reserved", to.c_str(), DieWhen::after); });
}

}  // namespace dupliscope::testing
