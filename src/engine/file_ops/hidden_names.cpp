/*
 * Moves a file to a random hidden name in its own folder, and back to a visible one, without
 * replacing a name that is taken. Setting aside goes from the lock to a generated name, then to
 * the rename, which is tried again with a new name on EEXIST. The hidden name embeds the original,
 * so it can be parsed back later; an original that had to be cut is noted before the name is used.
 * Descriptors passed as held may come back closed, so callers must check them afterwards.
 */
#include "engine/file_ops/hidden_names.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>

#include "engine/file_ops/file_ops_move.hpp"
#include "engine/file_ops/removal_record.hpp"
#include "platform/busy_retry.hpp"
#include "platform/file_identity.hpp"
#include "platform/rename_no_replace.hpp"

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

constexpr size_t kRandomLength = 12;

// The longest start of `text` within `limit` bytes that does not split a UTF-8 character: file
// systems that store UTF-16 names refuse a broken one.
std::string_view utf8_prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    // Since text is longer than limit, text[end] is in range. For "aé" (61 C3 A9) with limit 2, A9
    // is a continuation byte, so end drops to 1 and "a" is returned.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

namespace {

// Lets `held` be closed when the file system refuses a step for a file that is open.
LetGoOnBusy letting_go_of(HeldOpen held) {
    // Copying an initializer_list copies no elements: the lambda still points into the caller's
    // array, so the result must not outlive the call that was given `held`.
    return LetGoOnBusy([held] {
        bool released = false;
        for (UniqueFd* fd : held) {
            if (fd != nullptr && *fd) {
                *fd = UniqueFd();
                released = true;
            }
        }
        // True only when this run closed something; a second run finds the descriptors empty and
        // answers false.
        return released;
    });
}

}  // namespace

int rename_without_replacing(const fs::path& from, const fs::path& to, HeldOpen held) {
    // Named so that it lives until the rename has returned; a temporary would be gone before it.
    const LetGoOnBusy let_go = letting_go_of(held);
    return rename_no_replace(from, to);
}

int unlink_held(const fs::path& path, HeldOpen held) {
    const LetGoOnBusy let_go = letting_go_of(held);
    return retry_while_busy(path, [&] { return ::unlink(path.c_str()) == 0 ? 0 : errno; });
}

HiddenNameText hidden_name(std::string_view prefix, std::string_view original) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name(prefix);
    for (size_t i = 0; i < kRandomLength; ++i) name += kDigits[random() % (sizeof kDigits - 1)];
    name += '-';
    // An 18-byte prefix takes 31 bytes with the random part and dash, leaving 224 of 255. The
    // prefix must be short enough that this does not wrap below zero.
    const size_t room = NAME_MAX - name.size();
    if (original.size() <= room) return {name + std::string(original), false};
    // Too long: the start of the stem and the whole extension, when the extension leaves room.
    const NameParts parts = split_name(original);
    const size_t ext = parts.ext.empty() ? 0 : parts.ext.size() + 1;
    // An extension is kept only if 16 bytes remain for the stem. With room 224, a 230-byte name
    // ending in ".jpg" keeps 220 stem bytes and fills all 255.
    if (ext == 0 || ext + 16 > room) return {name + std::string(utf8_prefix(original, room)), true};
    return {name + std::string(utf8_prefix(parts.stem, room - ext)) + "." + parts.ext, true};
}

std::optional<std::string> original_of_hidden(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    // At least one byte must follow the dash, so a name carrying no original is rejected.
    if (name.size() <= kRandomLength + 1 || name[kRandomLength] != '-') return std::nullopt;
    return std::string(name.substr(kRandomLength + 1));
}

std::expected<fs::path, int> place_under_hidden_name(const fs::path& folder, std::string_view prefix,
                                                     std::string_view original,
                                                     const std::function<int(const fs::path&)>& place) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const HiddenNameText hidden = hidden_name(prefix, original);
        fs::path candidate = folder / hidden.name;
        // Noted before the name is taken, so a run killed just after still finds the whole name.
        if (hidden.cut)
            if (const int error = note_whole_name(candidate, original); error != 0)
                return std::unexpected(error);
        const int error = place(candidate);
        if (error == 0) return candidate;
        // Only a taken name is worth another random one; other errors would just repeat.
        if (error != EEXIST) return std::unexpected(error);
    }
    return std::unexpected(EEXIST);
}

UniqueFd hold_hidden_lock(const fs::path& path) {
    // O_NOFOLLOW keeps a symbolic link from locking its target, and O_NONBLOCK keeps a FIFO from
    // hanging the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd) (void)::flock(fd.get(), LOCK_SH | LOCK_NB);
    return fd;
}

std::expected<HiddenFile, int> rename_aside(const fs::path& path, RegularFile* spare) {
    HiddenFile aside{{}, hold_hidden_lock(path)};
    // Remembered now because the rename may close the descriptor; a spare that arrived closed is
    // not opened later.
    const bool spare_open = spare != nullptr && spare->fd;
    auto placed = place_under_hidden_name(
        path.parent_path(), kSetAsidePrefix, path.filename().string(), [&](const fs::path& candidate) {
            return rename_without_replacing(path, candidate, {&aside.lock, spare ? &spare->fd : nullptr});
        });
    if (!placed) return std::unexpected(placed.error());
    aside.path = std::move(*placed);
    // Closing the descriptor for the rename dropped its lock, so it is taken again under the new
    // name.
    if (!aside.lock) aside.lock = hold_hidden_lock(aside.path);
    if (spare_open && !spare->fd) (void)reopen_same_file(*spare, aside.path);
    return aside;
}

std::expected<fs::path, int> put_back_visible(const fs::path& hidden, const fs::path& home, HeldOpen held) {
    const fs::path folder = home.parent_path();
    const NameParts parts = split_name(home.filename().string());
    fs::path candidate = home;
    for (uint64_t n = 1;; ++n) {
        const int error = rename_without_replacing(hidden, candidate, held);
        if (error == 0) return candidate;
        // Gives up after `home` and 10000 numbered variants.
        if (error != EEXIST || n > 10000) return std::unexpected(error);
        std::string variant = numbered_name(parts, n);
        if (variant.size() > NAME_MAX) {
            // A name that was already as long as a name can be: its stem gives way to the number.
            NameParts shorter = parts;
            // Cuts just the excess: a 257-byte variant costs the stem 2 bytes, or more to keep a
            // character whole. The min stops the subtraction from wrapping when the stem is
            // shorter than the excess.
            shorter.stem = utf8_prefix(
                parts.stem, parts.stem.size() - std::min(parts.stem.size(), variant.size() - NAME_MAX));
            variant = numbered_name(shorter, n);
        }
        candidate = folder / variant;
    }
}

}  // namespace dupliscope
