#include "engine/file_ops/file_action_lock.hpp"

#include <algorithm>
#include <deque>
#include <set>

namespace dupliscope {

namespace {

struct Finished {
    uint64_t number;
    RemovedPartners removed;
};

// Guarded by `log_mutex`: the actions finished while others waited, and the tickets of the
// actions that have not had their turn yet.
std::mutex log_mutex;
uint64_t finished_count = 0;
std::multiset<uint64_t> waiting;
std::deque<Finished> log;

std::mutex& turn_mutex() {
    static std::mutex turn;
    return turn;
}

// Drops what no waiting action needs: everything finished before the oldest ticket.
void prune() {
    const uint64_t oldest = waiting.empty() ? finished_count : *waiting.begin();
    while (!log.empty() && log.front().number <= oldest) log.pop_front();
}

}  // namespace

FileActionTurn::FileActionTurn() {
    {
        std::lock_guard lock(log_mutex);
        ticket_ = finished_count;
        waiting.insert(ticket_);
    }
    turn_ = std::unique_lock(turn_mutex());
    std::lock_guard lock(log_mutex);
    waiting.erase(waiting.find(ticket_));
}

FileActionTurn::~FileActionTurn() {
    {
        std::lock_guard lock(log_mutex);
        prune();
    }
    turn_.unlock();
}

std::vector<RemovedMembers> FileActionTurn::removed_before(const std::string& path) const {
    std::vector<RemovedMembers> out;
    std::lock_guard lock(log_mutex);
    for (const auto& finished : log) {
        if (finished.number <= ticket_) continue;
        if (const auto it = finished.removed.find(path); it != finished.removed.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

void FileActionTurn::record(RemovedPartners removed) {
    std::lock_guard lock(log_mutex);
    ++finished_count;
    if (!waiting.empty() && !removed.empty()) log.push_back({finished_count, std::move(removed)});
}

}  // namespace dupliscope
