#pragma once
// Several batch writes grouped into one deferred transaction. In the default rollback journal every
// commit costs a journal file and its syncs, so a run that writes thousands of small batches groups
// them. Each batch write is a savepoint inside the group: a failing write takes back only itself,
// and what the group wrote before it is committed, exactly as if every batch had been a
// transaction of its own. The group is committed when it is due (old or large enough, so other
// connections never wait long for the write lock), when asked, and when the object ends.
#include <chrono>
#include <cstddef>
#include <functional>

#include "engine/database/library_db.hpp"

namespace dupliscope {

class GroupedWrites {
  public:
    // A group is due after `max_writes` writes or once it is `max_age` old.
    explicit GroupedWrites(LibraryDb& db, size_t max_writes = 200,
                           std::chrono::milliseconds max_age = std::chrono::milliseconds(500));
    GroupedWrites(const GroupedWrites&) = delete;
    GroupedWrites& operator=(const GroupedWrites&) = delete;
    ~GroupedWrites();

    // Runs `body` (statements only, no transaction of its own) as one all-or-nothing write. On a
    // failure the group so far is committed and the body's failure is the result.
    DbStatus write(const std::function<DbStatus()>& body);

    // Commits the open group when it is due, or at once with `now`.
    DbStatus commit_if_due(bool now = false);
    DbStatus commit();

  private:
    using Clock = std::chrono::steady_clock;
    DbStatus fail(const std::string& error);
    void take_back_write();

    LibraryDb& db_;
    size_t max_writes_;
    std::chrono::milliseconds max_age_;
    Clock::time_point started_;
    size_t writes_ = 0;
    bool in_write_ = false;  // inside the savepoint of one write
};

}  // namespace dupliscope
