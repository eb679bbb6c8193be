#pragma once
// What a command body gets besides its arguments: the event emitter, the window and the
// application's data folder. Tests build one with a fake emitter and a temporary folder.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/json.hpp"
#include "engine/database/library_db.hpp"

namespace dupliscope {

// Delivers events to every listener of the page. Emitting never fails a command.
class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

// The window labelled "main". Each call answers an error text when the window is gone.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual std::expected<void, std::string> minimize() = 0;
    virtual std::expected<void, std::string> toggle_maximize() = 0;
    virtual std::expected<void, std::string> close() = 0;
};

struct CommandContext {
    EventEmitter& events;
    // Null when there is no window (tests, or before the shell is up).
    WindowControl* window = nullptr;
    // The application's local-data folder, or the text of why it cannot be resolved.
    std::function<std::expected<std::filesystem::path, std::string>()> data_dir;
    // The program runs under automation (--automation): test-only set-ups may apply.
    bool automation = false;

    // Emits a record as an event payload; a payload that cannot be written is dropped.
    template <class Payload>
    void emit(std::string_view event, const Payload& payload);
};

// Sent when library.db was found damaged and set aside; its payload's "message" says where it went.
inline constexpr const char* kLibrarySetAsideEvent = "library-set-aside";

// Opens library.db in the data folder, the first step of every command that uses the library.
// A damaged library is set aside and a fresh one opened; kLibrarySetAsideEvent tells the page. A
// library that the command's statements find damaged later is set aside as its connection closes
// (or as the last other task on it ends), so the next command starts on a fresh one.
DbResult<LibraryDb> open_library(const CommandContext& ctx);

// Opens library.db and takes a command's first steps on it: reads, and writes that stay in the
// library. When these steps meet damage (even damage they went on without, such as an unreadable
// setting taken as none), their connection closes, which sets the damaged library aside, and they
// run once more on the fresh library; what the first run wrote went aside with the damaged file, so
// nothing is done twice. The page that starts a scan on a damaged library thus gets its scan on
// the fresh one instead of an error to click through. Answers the connection the steps ran on, or
// the first failure.
template <class FirstSteps>
DbResult<LibraryDb> open_library_for(const CommandContext& ctx, FirstSteps&& first_steps) {
    for (int run = 1;; ++run) {
        auto db = open_library(ctx);
        if (!db) return db;
        DbStatus taken = first_steps(*db);
        if (run == 1 && !db->damage().empty()) continue;
        if (!taken) return std::unexpected(taken.error());
        return db;
    }
}

}  // namespace dupliscope

#include "engine/core/records_json.hpp"

namespace dupliscope {
template <class Payload>
void CommandContext::emit(std::string_view event, const Payload& payload) {
    try {
        events.emit(event, to_json(payload));
    } catch (const std::exception&) {
        // An event that cannot be written is dropped; the command goes on.
    }
}
}  // namespace dupliscope
