#pragma once
// Moving files into a folder without ever replacing a file that is already there.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/file_ops/file_ops.hpp"

namespace dupliscope {

// "photo.tar.gz" -> {"photo.tar", "gz"}; "README" and ".hidden" have no extension.
struct NameParts {
    std::string stem;
    std::string ext;
};
NameParts split_name(std::string_view name);

// "{stem}_{n}.{ext}", or "{stem}_{n}" without an extension.
std::string numbered_name(const NameParts& parts, uint64_t n);

// The collision counters of one call, one per file stem whatever the extension. Numbers once drawn
// are never handed out again within the call.
class NameCounterMap {
  public:
    // Draws numbers for the stem of `name` until "{stem}_{n}.{ext}" names nothing in `folder`,
    // and answers that path. The whole search holds the map's lock.
    std::filesystem::path next_free(const std::filesystem::path& folder, std::string_view name);

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<std::atomic<uint64_t>>> counters_;
};

// The final component of a path text, or the whole text when it has none.
std::string final_component(const std::string& path);

// The name start of the hidden temporary file that a copy across file systems is written to.
inline constexpr const char* kMoveTemporaryPrefix = ".dupliscope-move-";

// Called after each block of a copy across file systems (tests use it to interrupt one).
using CopyBlockHook = std::function<void()>;

// Asked once the file has left its place (renamed into the target, or its source set aside after
// the copy): an empty text lets the move finish, any other text undoes it and is its failure.
using KeptCheck = std::function<std::string()>;

// Moves `source` into `folder` under `name`, or under the next free collision name when that is
// taken, also when the name is taken by someone else between the check and the move. Within a file
// system the move is a rename that refuses to replace; only when the rename answers that the
// folders are on different file systems is the file copied (into a hidden temporary file, flushed,
// then renamed into place without replacing) and the source removed; a source that cannot be
// removed fails before the copy. Answers the error text of the rename, of the copy, of the
// removal or of `kept`; a failed move leaves the source where it was and no copy behind, except
// when a new file took the source's name meanwhile: then the copy stays and the source is put
// beside its old name, and the text names both places. `held`, when given, is the source held open
// for `kept`: where the file system refuses to rename an open file it is closed for the rename and
// opened again where the file went (see reopen_same_file).
std::expected<std::filesystem::path, std::string> move_without_replacing(
    const std::filesystem::path& source, const std::filesystem::path& folder, const std::string& name,
    NameCounterMap& counters, const CopyBlockHook& after_block = {}, const KeptCheck& kept = {},
    RegularFile* held = nullptr);

// Moves one photo of the call into `target_dir` under its own name (or the next free one). A spare
// whose group must keep a member is checked again once it has left its place (see spare_removal.hpp).
std::expected<std::filesystem::path, std::string> move_spare(const std::string& path,
                                                             const std::filesystem::path& target_dir,
                                                             const SpareGuard& guard, NameCounterMap& counters);

// Moves each path of the chunk in order, each only once `check_target` lets it go. A source that
// is gone is skipped silently.
void move_files_chunk(std::span<const std::string> paths, const std::filesystem::path& target_dir,
                      const CallTargets& targets, NameCounterMap& counters, FileOpState& state);

}  // namespace dupliscope
