#include "engine/database/library_gate.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "engine/database/damaged_library.hpp"

namespace dupliscope {

struct LibraryGateState {
    std::string path;
    int uses = 0;                       // guarded by the gate's mutex
    std::string damage;                 // guarded; the first damage met while a set-aside waits
    std::atomic<bool> pending = false;  // read by the progress handlers without the mutex
};

namespace {

// Virtual machine steps between two checks: a batch write or a listing stops within a few rows,
// and the check costs nothing measurable.
constexpr int kStepsPerCheck = 1000;

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Kept for the life of the process (a program opens one library): a waiter and a later opener
    // must always meet in the same state.
    std::map<std::string, std::shared_ptr<LibraryGateState>> libraries;
};

// Never destroyed: a task still running at exit may leave the library after static destructors ran.
Gate& gate() {
    static Gate* const instance = new Gate;
    return *instance;
}

int interrupt_when_pending(void* state) {
    return static_cast<LibraryGateState*>(state)->pending.load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

LibraryUse::LibraryUse(LibraryUse&& other) noexcept : state_(std::move(other.state_)) {}

LibraryUse& LibraryUse::operator=(LibraryUse&& other) noexcept {
    if (this != &other) {
        (void)leave({});
        state_ = std::move(other.state_);
    }
    return *this;
}

LibraryUse::~LibraryUse() { (void)leave({}); }

std::expected<LibraryUse, std::string> LibraryUse::enter(const std::string& path, int wait_ms) {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    auto& slot = g.libraries[path];
    if (!slot) {
        slot = std::make_shared<LibraryGateState>();
        slot->path = path;
    }
    const auto state = slot;
    if (!g.changed.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !state->pending.load(); }))
        return std::unexpected(
            "The library was found damaged and is set aside as soon as the tasks still using it end; try again.");
    ++state->uses;
    LibraryUse use;
    use.state_ = state;
    return use;
}

void LibraryUse::interrupt_while_pending(sqlite3* db) const {
    if (state_ && db != nullptr) sqlite3_progress_handler(db, kStepsPerCheck, &interrupt_when_pending, state_.get());
}

std::optional<SetAside> LibraryUse::leave(const std::string& damage) {
    if (!state_) return std::nullopt;
    Gate& g = gate();
    std::optional<SetAside> outcome;
    {
        std::lock_guard lock(g.mutex);
        const auto state = std::exchange(state_, nullptr);
        --state->uses;
        if (!damage.empty() && state->damage.empty()) {
            state->damage = damage;
            state->pending = true;
        }
        if (state->pending && state->uses == 0) {
            // No connection has the file open and none can open it: it is renamed under the lock.
            outcome = SetAside{std::exchange(state->damage, {}),
                               set_damaged_library_aside(state->path, std::chrono::system_clock::now())};
            state->pending = false;
        }
    }
    g.changed.notify_all();
    return outcome;
}

}  // namespace dupliscope
