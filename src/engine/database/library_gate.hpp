#pragma once
// Every open connection to a library file holds a use of it. A library that a command found
// damaged is set aside only when no connection has it open any more: one still open would go on
// writing to the renamed file, and would create or delete its journal by name beside the fresh
// library. Until then new opens wait, and the statements of the connections still open are
// interrupted, so the tasks still on the damaged file end soon.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <sqlite3.h>

namespace dupliscope {

struct LibraryGateState;

// A damaged library set aside: the damage that a use met, and the file's new name or why it could
// not be moved.
struct SetAside {
    std::string damage;
    std::expected<std::string, std::string> moved;
};

class LibraryUse {
  public:
    LibraryUse() = default;
    LibraryUse(LibraryUse&& other) noexcept;
    LibraryUse& operator=(LibraryUse&& other) noexcept;
    LibraryUse(const LibraryUse&) = delete;
    LibraryUse& operator=(const LibraryUse&) = delete;
    ~LibraryUse();  // leaves without damage when not left before

    // Takes a use of the library at `path`, waiting while a set-aside of it is pending; a wait
    // longer than `wait_ms` answers an error text.
    static std::expected<LibraryUse, std::string> enter(const std::string& path, int wait_ms);

    // Makes the statements of `db` fail as interrupted while a set-aside of this library waits.
    void interrupt_while_pending(sqlite3* db) const;

    // Gives the use back; its connection must be closed already. `damage` is the damage its
    // connection met (empty: none). The last use to leave a library that a use found damaged sets
    // it aside, as found, and answers what became of it; every other leave answers nothing.
    std::optional<SetAside> leave(const std::string& damage);

  private:
    std::shared_ptr<LibraryGateState> state_;
};

}  // namespace dupliscope
