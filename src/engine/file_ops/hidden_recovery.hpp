#pragma once
// Putting right what a killed file action left under hidden names: a photo set aside gets a visible
// name back (its own, or a free variant beside it when that is taken; never deleted), a probe link
// goes when its file has another name and is given a visible name when it is the last one, and a
// move's unfinished copy goes. Only files whose lock is free are touched: a running action holds
// its own.
#include <cstddef>
#include <filesystem>

#include "engine/file_ops/removal_record.hpp"

namespace dupliscope {

struct RecoveryCount {
    size_t restored = 0;     // given a visible name back
    size_t removed = 0;      // a probe link, a second name, a copy or a trash record that was not needed
    size_t left = 0;         // still held by a running action, or could not be put right
    size_t unreachable = 0;  // folders that could not be opened, or are not on the drive they were on
};

// Puts right the hidden files in `folder` (not below it). A source set aside by a move whose copy
// is in place (its temporary gone, a name it was tried under holding the same bytes) goes: the
// move was done. A set-aside file that is a second name of the file under its own name goes too.
RecoveryCount recover_hidden_files(const std::filesystem::path& folder, const RecordNotes& notes = {});

// Puts right what every record in `records_dir` whose action is over names, with the notes of all
// of them taken together (two records may name one folder): a rename cut between its link and its
// unlink is finished, the trash records of a trashing cut short go, then the folders are put
// right. Each record is dropped once all it names is settled; one whose folder cannot be reached
// now stays for the next time, and a damaged one stays for good.
RecoveryCount recover_unfinished_actions(const std::filesystem::path& records_dir);

}  // namespace dupliscope
