#pragma once
// While a file action runs, its photos may stand under hidden names (set aside, or linked to
// probe whether two paths are one file). A record in the data folder names the folders where they
// may be, so that the run after a killed one finds them without walking the disk. The record is
// locked while its action runs and dropped when the action ends with nothing hidden left.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/os_file.hpp"

namespace dupliscope {

// The records' folder inside the data folder.
inline constexpr const char* kRemovalRecordsFolder = "unfinished-file-actions";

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

// What a record noted besides its folders.
struct RecordNotes {
    WholeNames whole_names;
    MovedCopies moved_copies;
};

class RemovalRecord {
  public:
    // Writes the record of `folders` into `records_dir` (made when missing) and opens it for the
    // notes below. An action runs on without one when the folder cannot be written.
    RemovalRecord(const std::filesystem::path& records_dir,
                  const std::vector<std::filesystem::path>& folders);
    ~RemovalRecord();
    RemovalRecord(const RemovalRecord&) = delete;
    RemovalRecord& operator=(const RemovalRecord&) = delete;

    bool written() const { return static_cast<bool>(fd_); }

  private:
    friend void note_whole_name(const std::filesystem::path&, std::string_view);
    friend void note_moved_copy(const std::filesystem::path&, const std::filesystem::path&,
                                const std::filesystem::path&);
    friend void note_hidden_left();
    std::filesystem::path path_;
    UniqueFd fd_;
    bool hidden_left_ = false;
};

// Notes in the open record of the process (if any) the whole name behind a hidden path.
void note_whole_name(const std::filesystem::path& hidden, std::string_view original);
// Notes, before a move's copy tries the name `destination`, the source's hidden name and the copy's
// temporary file.
void note_moved_copy(const std::filesystem::path& aside, const std::filesystem::path& temporary,
                     const std::filesystem::path& destination);
// Keeps the open record past its action: a file stayed under a hidden name.
void note_hidden_left();

// A record of a run that is over (nobody holds its lock), locked while this lives.
struct UnfinishedRecord {
    std::filesystem::path path;
    UniqueFd lock;
    std::vector<std::filesystem::path> folders;
    RecordNotes notes;
};
std::vector<UnfinishedRecord> unfinished_records(const std::filesystem::path& records_dir);

}  // namespace dupliscope
