#pragma once
// Runs stopped at one exact step: in a forked child that asked for it, the process dies (SIGKILL)
// as it is about to make a chosen system call on a path holding a chosen text, or right after that
// call succeeded, or right after a rename without links reserved such a name with its empty file.
// The calls are replaced for the whole test program; a process that asked for nothing makes them
// as usual.
namespace dupliscope::testing {

enum class DieWhen { before, after };

// `call` is "unlink", "rename" (matched on the new name), "renameat2" or "link" (matched on the
// existing name), or "reserved" (the name a rename reserved; always after). Both texts must
// outlive the call.
void die_at_call(const char* call, const char* path_part, DieWhen when = DieWhen::before);

}  // namespace dupliscope::testing
