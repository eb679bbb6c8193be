/*
 * Removes a photo as a spare, for good or into the trash, and lets the removal stand only if the
 * kept copy still passes its check once the spare's name is gone. Both ways open the file, take
 * its name away, then ask kept_copy_refusal; a non-empty answer sends the file back. An empty
 * guard skips the check and the way back.
 */
#include "engine/file_ops/spare_removal.hpp"

#include <unistd.h>

#include <cerrno>

#include "engine/file_ops/file_ops.hpp"
#include "engine/file_ops/hidden_names.hpp"
#include "engine/file_ops/removal_record.hpp"
#include "platform/trash.hpp"

namespace dupliscope {

namespace fs = std::filesystem;

TrashOps desktop_trash() {
    return {move_to_trash, [](const fs::path& original, const struct stat& trashed) {
                return restore_from_trash(original, trashed);
            }};
}

std::expected<void, std::string> delete_spare(const std::string& path, const SpareGuard& guard) {
    if (guard.empty()) {
        if (const int error = unlink_held(path, {}); error != 0) return std::unexpected(io_error_text(error));
        return {};
    }
    auto spare = open_regular_file(path);
    if (!spare) return std::unexpected(spare.error());
    auto aside = rename_aside(path, &*spare);
    if (!aside) return std::unexpected(io_error_text(aside.error()));

    std::string refusal = kept_copy_refusal(*spare, guard);
    if (refusal.empty()) {
        // A failed unlink joins a refused check: its error text becomes the refusal, and the file
        // is put back the same way.
        const int error = unlink_held(aside->path, {&spare->fd, &aside->lock});
        if (error == 0) return {};
        refusal = io_error_text(error);
    }
    // Back under its name, or visible beside it when a new file took the name meanwhile.
    const auto back = put_back_visible(aside->path, path, {&spare->fd, &aside->lock});
    if (!back) {
        // The file still stands under its hidden name, so the record must outlive this action for
        // a later run to find it.
        note_hidden_left();
        refusal += " (kept as " + aside->path.string() + ": " + io_error_text(back.error()) + ")";
    } else if (*back != fs::path(path)) {
        refusal += " (kept as " + back->string() + ": its name was taken meanwhile)";
    }
    return std::unexpected(std::move(refusal));
}

std::expected<void, std::string> recycle_spare(const std::string& path, const SpareGuard& guard,
                                               const TrashOps& trash) {
    // Noted first: a trashing cut short leaves a deletion record that the next run removes.
    if (const int error = note_trashing(path); error != 0) return std::unexpected(io_error_text(error));
    if (guard.empty()) return trash.send(path);
    auto spare = open_regular_file(path);
    if (!spare) return std::unexpected(spare.error());
    if (auto sent = trash.send(path); !sent) return sent;

    std::string refusal = kept_copy_refusal(*spare, guard);
    if (refusal.empty()) return {};
    // The identity was read from the open file before the trashing, so it names this file and not
    // just its path.
    if (auto restored = trash.restore(path, spare->info); !restored)
        refusal += " (it is in the trash: " + restored.error() + ")";
    // Reached after a successful restore too, because the spare was not removed.
    return std::unexpected(std::move(refusal));
}

}  // namespace dupliscope
