/*
 * Wraps SQLite handles so that they are released on every path and failures come back as text. A
 * Connection prepares Statements, which are bound, stepped and then read column by column; the
 * readers check the stored type first instead of letting SQLite convert it. Errors from preparing,
 * stepping and exec also go through note_damage, which fills one string owned by the Connection.
 * Statements hold a plain pointer to that string, so none may be stepped after its Connection is
 * destroyed.
 */
#include "engine/database/sqlite.hpp"

#include <limits>

#include "engine/core/utf8.hpp"
#include "engine/database/damaged_library.hpp"

namespace dupliscope {

namespace {

const char* type_name(int type) {
    switch (type) {
        case SQLITE_NULL: return "Null";
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        default: return "Blob";
    }
}

std::string out_of_range(int64_t value, int column) {
    return "Integer " + std::to_string(value) + " out of range at index " + std::to_string(column);
}

}  // namespace

// ---- Statement ----------------------------------------------------------------------------------

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without this test a self-move would finalize the handle and then store it again, leaving a
    // dangling pointer.
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = std::exchange(other.db_, nullptr);
        damage_ = std::exchange(other.damage_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

std::string Statement::error_text() const { return sqlite3_errmsg(db_); }

// The text is copied out first, because SQLite's message belongs to the connection and a later
// call on it may replace it.
std::string Statement::failure(int rc) const {
    std::string text = error_text();
    note_damage(damage_, rc, text);
    return text;
}

DbStatus Statement::bind_text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's view may end before the
    // statement is stepped. The explicit length means no terminating zero is needed.
    if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return std::unexpected(error_text());
    return {};
}

DbStatus Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
    return value ? bind_text(index, *value) : bind_null(index);
}

DbStatus Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(error_text());
    return {};
}

DbStatus Statement::bind_i64(int index, int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(error_text());
    return {};
}

DbStatus Statement::bind_u64(int index, uint64_t value) {
    // SQLite integers are signed, so without this check 2^63 would be stored as a negative number.
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::unexpected(kIntegralOutOfRange);
    return bind_i64(index, static_cast<int64_t>(value));
}

DbStatus Statement::bind_optional_u64(int index, std::optional<uint64_t> value) {
    return value ? bind_u64(index, *value) : bind_null(index);
}

DbResult<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(failure(rc));
}

DbResult<int64_t> Statement::execute() {
    const int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(failure(rc));
    // The count belongs to the connection's latest INSERT, UPDATE or DELETE; after any other kind
    // of statement it still shows that older figure.
    return sqlite3_changes64(db_);
}

void Statement::reset() {
    // sqlite3_reset keeps the bindings, so they are cleared separately: a parameter not bound
    // again is then NULL rather than the previous run's value. The code it returns only repeats
    // the last step's failure, which step or execute has already reported.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string Statement::wrong_type(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return std::string("Invalid column type ") + type_name(sqlite3_column_type(stmt_, column)) +
           " at index: " + std::to_string(column) + ", name: " + (name ? name : "");
}

DbResult<std::string> Statement::read_text(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::unexpected(wrong_type(column));
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The size is asked for after the text pointer, so it counts the UTF-8 bytes, and building
    // from it keeps zero bytes inside the text.
    std::string text(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
    if (auto bad = utf8_error(text))
        return std::unexpected("Conversion error from type Text at index: " + std::to_string(column) + ", " +
                               *bad);
    return text;
}

DbResult<std::optional<std::string>> Statement::read_optional_text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>{};
    auto text = read_text(column);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>{std::move(*text)};
}

std::optional<std::string> Statement::read_bytes(int column) const {
    const int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_TEXT && type != SQLITE_BLOB) return std::nullopt;
    const void* data = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(stmt_, column))
                                           : sqlite3_column_blob(stmt_, column);
    const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
    // SQLite gives a null pointer for a zero-length BLOB; that becomes an empty string, distinct
    // from the nullopt for other column types.
    return std::string(static_cast<const char*>(data ? data : ""), data ? size : 0);
}

DbResult<int64_t> Statement::read_i64(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::unexpected(wrong_type(column));
    return sqlite3_column_int64(stmt_, column);
}

DbResult<uint64_t> Statement::read_u64(int column) const {
    auto v = read_i64(column);
    if (!v) return std::unexpected(v.error());
    if (*v < 0) return std::unexpected(out_of_range(*v, column));
    return static_cast<uint64_t>(*v);
}

DbResult<std::optional<uint64_t>> Statement::read_optional_u64(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<uint64_t>{};
    auto v = read_u64(column);
    if (!v) return std::unexpected(v.error());
    return std::optional<uint64_t>{*v};
}

DbResult<uint32_t> Statement::read_u32(int column) const {
    auto v = read_i64(column);
    if (!v) return std::unexpected(v.error());
    // Checked before the cast, which would otherwise turn 4294967296 into 0 without notice.
    if (*v < 0 || *v > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
        return std::unexpected(out_of_range(*v, column));
    return static_cast<uint32_t>(*v);
}

DbResult<bool> Statement::read_flag(int column) const {
    auto v = read_i64(column);
    if (!v) return std::unexpected(v.error());
    // The value must fit a signed 32-bit integer before it is compared: 2 reads as false, but
    // 2147483648 is an error.
    if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
        return std::unexpected(out_of_range(*v, column));
    return *v == 1;
}

// ---- Connection ---------------------------------------------------------------------------------

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        // Moving the unique_ptr leaves the string at its address, so statements already prepared
        // on `other` still point at the right place.
        damage_ = std::move(other.damage_);
    }
    return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

// Clearing db_ keeps the destructor from closing the handle again. The damage text stays readable
// after closing.
void Connection::close() { sqlite3_close_v2(std::exchange(db_, nullptr)); }

const std::string& Connection::damage() const {
    // A default-built or moved-from connection owns no damage string, so the returned reference
    // needs an empty one that outlives the call.
    static const std::string none;
    return damage_ ? *damage_ : none;
}

void note_damage(std::string* damage, int rc, const std::string& text) {
    // An empty string means no damage, so a failure without text is kept as "damaged" to remain
    // visible.
    if (damage != nullptr && damage->empty() && is_damage_code(rc)) *damage = text.empty() ? "damaged" : text;
}

std::string Connection::error_text() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

DbResult<Connection> Connection::open(const std::string& path, int flags, int busy_timeout_ms) {
    if (!is_valid_utf8(path)) return std::unexpected("invalid path: not valid UTF-8: " + path);
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // SQLite usually hands back a handle even when opening fails, and it must still be closed.
    // Wrapping it before rc is looked at lets the destructor do that on both error returns below.
    Connection conn(raw);
    if (rc != SQLITE_OK) {
        std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return std::unexpected(message);
    }
    if (sqlite3_busy_timeout(raw, busy_timeout_ms) != SQLITE_OK) return std::unexpected(conn.error_text());
    return conn;
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in `sql` is compiled, since no tail pointer is asked for; text
    // holding several statements belongs in exec.
    if (const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
        rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        std::string error = error_text();
        note_damage(damage_.get(), rc, error);
        return std::unexpected(error);
    }
    return Statement(stmt, db_, damage_.get());
}

DbStatus Connection::exec(std::string_view sql) {
    // sqlite3_exec expects zero-terminated text, which a string_view does not promise.
    std::string text(sql);
    char* message = nullptr;
    if (const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message); rc != SQLITE_OK) {
        // The message is allocated by SQLite, so it is copied before being freed.
        std::string error = message ? message : error_text();
        sqlite3_free(message);
        note_damage(damage_.get(), rc, error);
        return std::unexpected(error);
    }
    return {};
}

DbResult<int64_t> Connection::query_i64(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // Having no row is an error here. An aggregate such as COUNT(*) always yields one, but MAX
    // over an empty table yields NULL, which read_i64 then refuses as a wrong type.
    if (!*row) return std::unexpected(kQueryReturnedNoRows);
    return stmt->read_i64(0);
}

}  // namespace dupliscope
