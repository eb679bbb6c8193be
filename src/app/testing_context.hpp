#pragma once
// A command context for tests and tools: events are recorded in memory, the data folder is given.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_context.hpp"

namespace dupliscope {

class RecordingEmitter : public EventEmitter {
public:
    struct Event {
        std::string name;
        Json payload;
    };

    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::vector<Event> named(std::string_view name) const {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Owns an emitter and a context whose data folder is `data_dir`.
struct TestingContext {
    explicit TestingContext(std::filesystem::path data_dir)
        : ctx{emitter, nullptr, [dir = std::move(data_dir)]() -> std::expected<std::filesystem::path, std::string> {
                  return dir;
              }} {}

    RecordingEmitter emitter;
    CommandContext ctx;
};

}  // namespace dupliscope
