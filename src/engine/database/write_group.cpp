#include "engine/database/write_group.hpp"

namespace dupliscope {

WriteGroup::~WriteGroup() {
    if (open_ && !commit() && db_.in_transaction()) (void)db_.exec("ROLLBACK");
}

DbStatus WriteGroup::open() {
    if (open_) return {};
    if (auto begun = db_.exec("BEGIN IMMEDIATE"); !begun) return begun;
    open_ = true;
    opened_at_ = std::chrono::steady_clock::now();
    return {};
}

DbStatus WriteGroup::commit_if_due() {
    if (!open_ || std::chrono::steady_clock::now() - opened_at_ < span_) return {};
    return commit();
}

DbStatus WriteGroup::commit() {
    if (!open_) return {};
    open_ = false;
    // SQLite may have rolled the transaction back already after a failed write (a full disk).
    if (!db_.in_transaction()) return {};
    if (auto committed = db_.exec("COMMIT"); !committed) {
        if (db_.in_transaction()) (void)db_.exec("ROLLBACK");
        return committed;
    }
    return {};
}

}  // namespace dupliscope
