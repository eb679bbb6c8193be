#pragma once
// Putting right what a killed file action left under hidden names: a photo set aside gets a visible
// name back (its own, or a free variant beside it when that is taken; never deleted), a probe link
// goes when its file has another name and is given a visible name when it is the last one, and a
// move's unfinished copy goes. Only files whose lock is free are touched: a running action holds
// its own.
#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "engine/file_ops/removal_record.hpp"

namespace dupliscope {

struct RecoveryCount {
    size_t restored = 0;     // given a visible name back
    size_t removed = 0;      // a probe link, a second name, a copy or a trash record that was not needed
    size_t left = 0;         // still held by a running action, or could not be put right
    size_t unreachable = 0;  // folders that could not be opened, or are not on the drive they were on
};

// The hidden paths of sources set aside by moves whose other side (the copy's folder, or the
// source's own) is on a drive that is not there now: whether the copy arrived cannot be told.
using WaitingSources = std::unordered_set<std::string>;

// Puts right the hidden files in `folder` (not below it). A source set aside by a move whose copy
// is in place (its temporary gone, a name it was tried under holding the same bytes) goes: the
// move was done. A set-aside file that is a second name of the file under its own name goes too.
// A waiting source is left as it is (counted as left).
RecoveryCount recover_hidden_files(const std::filesystem::path& folder, const RecordNotes& notes = {},
                                   const WaitingSources& waiting = {});

// Puts right what every record in `records_dir` whose action is over names, with the notes of all
// of them taken together (two records may name one folder): a rename cut between its link and its
// unlink is finished, the trash records of a trashing cut short go, then the folders are put
// right. Each record is dropped once all it names is settled; one whose folder, or whose move's
// other side, cannot be reached now stays for the next time, and a damaged one stays for good.
// Its own steps are noted first, as an action's are, in a record of its own that names the
// folders it touches and is dropped when it ends: a recovery killed midway is put right by the
// next. Where that record cannot be written, nothing is touched. Runs in the file actions' turn
// (one record open in the process at a time).
RecoveryCount recover_unfinished_actions(const std::filesystem::path& records_dir);

}  // namespace dupliscope
