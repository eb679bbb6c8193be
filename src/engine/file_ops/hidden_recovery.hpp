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
    size_t restored = 0;  // given a visible name back
    size_t removed = 0;   // a probe link or a copy that was not needed
    size_t left = 0;      // still held by a running action, or could not be put right
};

// Puts right the hidden files in `folder` (not below it). A source set aside by a move whose copy
// is in place (its temporary gone, a name it was tried under holding the same bytes) goes: the
// move was done.
RecoveryCount recover_hidden_files(const std::filesystem::path& folder, const RecordNotes& notes = {});

// Puts right the folders of every record in `records_dir` whose action is over, and drops each
// record once nothing hidden is left in its folders.
RecoveryCount recover_unfinished_actions(const std::filesystem::path& records_dir);

}  // namespace dupliscope
