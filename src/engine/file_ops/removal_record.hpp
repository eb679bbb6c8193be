#pragma once
// While a file action runs, its photos may stand under hidden names (set aside, or linked to
// probe whether two paths are one file), under two names at once (a rename done as a link and an
// unlink), or half in the trash. A record in the data folder names the folders where they may be
// and notes each such step before it is taken, so that the run after a killed one finds them
// without walking the disk. The record is written whole before the action touches any file (an
// action that cannot write it does nothing), locked while its action runs, and dropped when the
// action ends with nothing hidden left.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/os_file.hpp"
#include "platform/volume_identity.hpp"

namespace dupliscope {

// The records' folder inside the data folder.
inline constexpr const char* kRemovalRecordsFolder = "unfinished-file-actions";
// The name end of a record that could not be read whole: kept for good, its readable notes used.
inline constexpr const char* kDamagedRecordSuffix = ".damaged";

// A hidden path -> the whole original name, for the names too long to carry it.
using WholeNames = std::unordered_map<std::string, std::string>;

// Where the copy of a source set aside by a move across file systems was going: its temporary
// file, and each name it was given a try under.
struct MovedCopy {
    std::string temporary;
    std::vector<std::string> destinations;
};
// The hidden path of a source -> its copy.
using MovedCopies = std::unordered_map<std::string, MovedCopy>;

// A rename about to be done as a hard link to `to` and the unlink of `from`.
struct LinkedName {
    std::string from;
    std::string to;
};

// What a record noted besides its folders.
struct RecordNotes {
    WholeNames whole_names;
    MovedCopies moved_copies;
    std::vector<LinkedName> links;         // in the order they were made
    std::vector<std::string> trashed;      // paths about to be sent to the trash
    std::vector<std::string> temporaries;  // a move's hidden copies, named before they were made
};

// A folder of a record, with the volume it was on when the action began and its place there: the
// recovery looks for it on that volume wherever it is mounted then, and a folder whose volume is
// not mounted (unplugged, or another card at its place) has nothing of the record's to settle yet.
struct RecordFolder {
    std::filesystem::path path;
    std::optional<VolumePlace> volume;  // nothing when it could not be examined, or in older records
    std::string drive;                  // older records: "{file system type}:{top of that file system}"
    bool away = false;                  // set by the recovery: its volume is not mounted now
};

// The drive `folder` is on now, as older versions noted it; empty when the folder cannot be examined.
std::string drive_of(const std::filesystem::path& folder);

class RemovalRecord {
  public:
    // Writes the record of `folders` into `records_dir` (made when missing), whole and flushed,
    // and opens it for the notes below. See `written` and `error` for a folder that cannot take it.
    RemovalRecord(const std::filesystem::path& records_dir,
                  const std::vector<std::filesystem::path>& folders);
    ~RemovalRecord();
    RemovalRecord(const RemovalRecord&) = delete;
    RemovalRecord& operator=(const RemovalRecord&) = delete;

    bool written() const { return static_cast<bool>(fd_); }
    // The errno that kept the record from being written.
    int error() const { return error_; }

  private:
    friend int note_entry(std::string_view);
    friend void note_hidden_left();
    std::filesystem::path path_;
    UniqueFd fd_;
    int error_ = 0;
    bool hidden_left_ = false;
};

// Each note goes into the open record of the process (if any) before its step is taken, and
// answers 0 or the errno of a record that could not take it: the step must then not be taken.
//
// The whole name behind a hidden path.
int note_whole_name(const std::filesystem::path& hidden, std::string_view original);
// Before a move's copy tries the name `destination`: the source's hidden name and the copy's
// temporary file.
int note_moved_copy(const std::filesystem::path& aside, const std::filesystem::path& temporary,
                    const std::filesystem::path& destination);
// Before a move's hidden copy is made at `temporary`.
int note_temporary(const std::filesystem::path& temporary);
// Before `to` is made a second name of `from` on the way to renaming it.
int note_link(const std::filesystem::path& from, const std::filesystem::path& to);
// Before `path` is sent to the trash.
int note_trashing(const std::filesystem::path& path);
// Keeps the open record past its action: a file stayed under a hidden name (a photo set aside, or
// a move's copy that could not be removed).
void note_hidden_left();

// A record of a run that is over (nobody holds its lock), locked while this lives. A record that
// could not be read whole has been renamed with kDamagedRecordSuffix and holds what was readable.
struct UnfinishedRecord {
    std::filesystem::path path;
    UniqueFd lock;
    std::vector<RecordFolder> folders;
    RecordNotes notes;
    bool damaged = false;
};
std::vector<UnfinishedRecord> unfinished_records(const std::filesystem::path& records_dir);

}  // namespace dupliscope
