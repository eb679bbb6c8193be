/*
 * Recognises SQLite result codes that mean a damaged database, and moves such a database to a
 * time-stamped name next to it. The side files move along under the same new name, so the set
 * stays together and the old path becomes free.
 */
#include "engine/database/damaged_library.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace dupliscope {

namespace {

constexpr const char* kSideSuffixes[] = {"-wal", "-journal", "-shm"};

std::string os_error(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

// 0, or the errno of a rename that must not replace `to`.
int rename_keeping(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE makes the kernel refuse with EEXIST when `to` exists, which covers a file
    // that appears between the access() checks and the rename.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

}  // namespace

bool is_damage_code(int sqlite_result_code) {
    // Extended codes keep the primary code in the low byte: 267 & 0xff is 11, SQLITE_CORRUPT.
    const int primary = sqlite_result_code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string damaged_library_name(const std::string& path, std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return path + ".damaged-" + stamp;
}

std::expected<std::string, std::string> set_damaged_library_aside(const std::string& path,
                                                                   std::chrono::system_clock::time_point when) {
    // Two damaged files within one second (or a name left by an earlier attempt) get a number.
    const std::string stamped = damaged_library_name(path, when);
    std::string target = stamped;
    // A name counts as free only if no side file uses it either. The tries run stamp, stamp-2,
    // stamp-3 and so on.
    for (int n = 2;; ++n) {
        bool free = ::access(target.c_str(), F_OK) != 0;
        for (const char* suffix : kSideSuffixes) free = free && ::access((target + suffix).c_str(), F_OK) != 0;
        if (free) break;
        target = stamped + "-" + std::to_string(n);
    }
    // Side files go first and may be absent, hence ENOENT is accepted. If one fails to move, the
    // database itself is still under its own name.
    for (const char* suffix : kSideSuffixes) {
        const int error = rename_keeping(path + suffix, target + suffix);
        if (error != 0 && error != ENOENT) return std::unexpected(path + suffix + ": " + os_error(error));
    }
    // Here ENOENT is an error too, since the main file has to exist.
    if (const int error = rename_keeping(path, target); error != 0)
        return std::unexpected(path + ": " + os_error(error));
    return target;
}

}  // namespace dupliscope
