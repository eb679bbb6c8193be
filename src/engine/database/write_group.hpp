#pragma once
// Groups the many small writes of a long run into few transactions. Each commit in SQLite's
// default rollback journal syncs the journal and the database file, a few milliseconds on a real
// disk: for a run of thousands of batches of fifty rows that costs more than the work itself.
// While a group is open, in_transaction makes each batch a savepoint, so a failing batch still
// undoes only itself. The group commits when its span has run out, when asked, and when it ends,
// so an error or a cancel keeps every batch written before it; only a crash loses the last span,
// whose rows are then simply done again by the next run.
#include <chrono>

#include "engine/database/sqlite.hpp"

namespace dupliscope {

class WriteGroup {
  public:
    WriteGroup(Connection& db, std::chrono::milliseconds span) : db_(db), span_(span) {}
    WriteGroup(const WriteGroup&) = delete;
    WriteGroup& operator=(const WriteGroup&) = delete;
    // Commits what is still open. A failure here rolls it back: those rows stay unwritten.
    ~WriteGroup();

    // Opens the group's transaction unless one is open. It takes the write lock at once
    // ("BEGIN IMMEDIATE"), waiting out the busy timeout, so the writes inside never meet a lock
    // upgrade that SQLite would refuse without waiting.
    DbStatus open();
    // Commits when the open transaction is older than the span.
    DbStatus commit_if_due();
    // Commits whatever is open.
    DbStatus commit();

  private:
    Connection& db_;
    std::chrono::milliseconds span_;
    bool open_ = false;
    std::chrono::steady_clock::time_point opened_at_{};
};

}  // namespace dupliscope
