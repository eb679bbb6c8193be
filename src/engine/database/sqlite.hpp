#pragma once
// A small RAII wrapper over SQLite: a connection, statements prepared per run, typed binders and
// column readers whose failures carry the texts the commands answer with.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dupliscope {

// Every database failure travels as its display text.
template <class T>
using DbResult = std::expected<T, std::string>;
using DbStatus = std::expected<void, std::string>;

inline constexpr const char* kIntegralOutOfRange = "out of range integral type conversion attempted";
inline constexpr const char* kQueryReturnedNoRows = "Query returned no rows";

class Statement {
  public:
    Statement() = default;
    // `damage` is where the connection keeps the first damage met, if any (see Connection::damage).
    Statement(sqlite3_stmt* stmt, sqlite3* db, std::string* damage = nullptr)
        : stmt_(stmt), db_(db), damage_(damage) {}
    Statement(Statement&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)),
          db_(std::exchange(other.db_, nullptr)),
          damage_(std::exchange(other.damage_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are 1-based, as in "?1".
    DbStatus bind_text(int index, std::string_view value);
    DbStatus bind_optional_text(int index, const std::optional<std::string>& value);
    DbStatus bind_null(int index);
    DbStatus bind_i64(int index, int64_t value);
    DbStatus bind_u64(int index, uint64_t value);  // 2^63 or more cannot be bound
    DbStatus bind_optional_u64(int index, std::optional<uint64_t> value);
    DbStatus bind_bool(int index, bool value) { return bind_i64(index, value ? 1 : 0); }

    // Steps once: true when a row is ready, false when the statement is done.
    DbResult<bool> step();
    // Runs a statement that returns no rows; answers the number of rows changed.
    DbResult<int64_t> execute();
    // Makes the statement ready to run again with new bindings.
    void reset();

    // Column readers, 0-based. Each fails with the text of the wrong type, range or encoding.
    DbResult<std::string> read_text(int column) const;
    DbResult<std::optional<std::string>> read_optional_text(int column) const;
    DbResult<int64_t> read_i64(int column) const;
    DbResult<uint64_t> read_u64(int column) const;
    DbResult<std::optional<uint64_t>> read_optional_u64(int column) const;
    DbResult<uint32_t> read_u32(int column) const;
    DbResult<bool> read_flag(int column) const;  // true only for 1
    // The raw bytes of a TEXT or BLOB column, whatever their encoding; nothing for other types.
    std::optional<std::string> read_bytes(int column) const;
    int column_type(int column) const { return sqlite3_column_type(stmt_, column); }

    sqlite3_stmt* handle() const { return stmt_; }

  private:
    std::string wrong_type(int column) const;
    std::string error_text() const;
    // The error text of a failed step, noting damage for the connection.
    std::string failure(int rc) const;

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    std::string* damage_ = nullptr;
};

class Connection {
  public:
    Connection() = default;
    explicit Connection(sqlite3* db) : db_(db), damage_(std::make_unique<std::string>()) {}
    Connection(Connection&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)), damage_(std::move(other.damage_)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Opens `path` with the given SQLite flags and busy timeout. The path must be valid UTF-8.
    static DbResult<Connection> open(const std::string& path, int flags, int busy_timeout_ms);

    DbResult<Statement> prepare(std::string_view sql);
    // Runs one or more statements that return no rows.
    DbStatus exec(std::string_view sql);
    // Prepares, binds nothing, and reads the single row's first column as signed 64-bit.
    DbResult<int64_t> query_i64(std::string_view sql);

    bool in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }
    int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
    std::string error_text() const;
    sqlite3* handle() const { return db_; }

    // The text of the first failure on this connection, or of its statements, that SQLite gave a
    // damage code (see is_damage_code); empty while none did. Every road to an error notes it, so
    // the owner can act on damage whatever the command did with the error.
    const std::string& damage() const;
    // Closes now; closing twice, or a connection never opened, does nothing.
    void close();

  private:
    sqlite3* db_ = nullptr;
    std::unique_ptr<std::string> damage_;
};

// Keeps `text` in `damage` as the damage met when `rc` is a damage code and none was kept before.
void note_damage(std::string* damage, int rc, const std::string& text);

// Runs `body` inside `begin` ... "COMMIT". On any failure the transaction is rolled back and the
// first failure is the result, so nothing of the batch stays in the database.
// A batch whose first statement only reads must begin with "BEGIN IMMEDIATE": SQLite refuses to
// upgrade a read lock held in a deferred transaction at once ("database is locked") instead of
// waiting out the busy timeout, while a wait at BEGIN does honour it.
// Inside a transaction already open (a WriteGroup) the batch is a savepoint instead: a failure
// undoes the batch alone and leaves the enclosing transaction open.
template <class Body>
auto in_transaction(Connection& db, Body&& body, const char* begin = "BEGIN DEFERRED") -> decltype(body()) {
    const bool nested = db.in_transaction();
    if (auto begun = db.exec(nested ? "SAVEPOINT batch" : begin); !begun)
        return std::unexpected(begun.error());
    auto undo = [&] {
        // Some failures (a full disk, an I/O error) make SQLite roll back the whole transaction.
        if (!db.in_transaction()) return;
        (void)db.exec(nested ? "ROLLBACK TO batch; RELEASE batch" : "ROLLBACK");
    };
    auto result = body();
    if (!result) {
        undo();
        return result;
    }
    if (auto committed = db.exec(nested ? "RELEASE batch" : "COMMIT"); !committed) {
        undo();
        return std::unexpected(committed.error());
    }
    return result;
}

}  // namespace dupliscope
