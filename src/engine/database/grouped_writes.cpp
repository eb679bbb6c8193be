#include "engine/database/grouped_writes.hpp"

namespace dupliscope {

namespace {
constexpr const char* kSavepoint = "SAVEPOINT batch_write";
constexpr const char* kRollbackToSavepoint = "ROLLBACK TO batch_write";
constexpr const char* kReleaseSavepoint = "RELEASE batch_write";
}  // namespace

GroupedWrites::GroupedWrites(LibraryDb& db, size_t max_writes, std::chrono::milliseconds max_age)
    : db_(db), max_writes_(max_writes), max_age_(max_age) {}

// A write cut short by an exception is taken back; the whole writes before it are kept.
GroupedWrites::~GroupedWrites() {
    take_back_write();
    (void)commit();
}

DbStatus GroupedWrites::write(const std::function<DbStatus()>& body) {
    if (!db_.in_transaction()) {
        if (auto begun = db_.exec("BEGIN DEFERRED"); !begun) return begun;
        started_ = Clock::now();
        writes_ = 0;
    }
    if (auto saved = db_.exec(kSavepoint); !saved) return fail(saved.error());
    in_write_ = true;
    DbStatus written = body();
    if (written) written = db_.exec(kReleaseSavepoint);
    if (!written) return fail(written.error());
    in_write_ = false;
    ++writes_;
    return {};
}

DbStatus GroupedWrites::commit_if_due(bool now) {
    if (!db_.in_transaction()) return {};
    if (now || writes_ >= max_writes_ || Clock::now() - started_ >= max_age_) return commit();
    return {};
}

DbStatus GroupedWrites::commit() {
    if (!db_.in_transaction()) return {};
    auto committed = db_.exec("COMMIT");
    if (!committed && db_.in_transaction()) (void)db_.exec("ROLLBACK");
    return committed;
}

void GroupedWrites::take_back_write() {
    // Some failures (a full disk, an I/O error) make SQLite roll back the whole transaction itself.
    if (in_write_ && db_.in_transaction()) {
        (void)db_.exec(kRollbackToSavepoint);
        (void)db_.exec(kReleaseSavepoint);
    }
    in_write_ = false;
}

DbStatus GroupedWrites::fail(const std::string& error) {
    take_back_write();
    (void)commit();
    return std::unexpected(error);
}

}  // namespace dupliscope
