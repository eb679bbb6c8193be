#pragma once
// File actions that remove or move photos run one at a time in the process. Each checks that a
// spare's partner is still there; two actions at once could each keep the other's copy and so
// remove both. A later action waits for its turn, then loads its targets and checks them against
// what the earlier ones did.
//
// What an earlier action did is not all in the library any more: it took its photos' rows out, so
// a photo whose partners it removed looks like a photo without a group. The turn therefore hands
// on, to the actions that were already waiting, the members that the actions before them removed.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/database/group_partners.hpp"

namespace dupliscope {

// For a photo that stayed: the members removed from each of its groups.
struct RemovedMembers {
    bool exact = false;  // an exact group (else a similarity group)
    GroupMembers paths;
};
using RemovedPartners = std::unordered_map<std::string, std::vector<RemovedMembers>>;

class FileActionTurn {
  public:
    // Waits until no other action runs.
    FileActionTurn();
    ~FileActionTurn();
    FileActionTurn(const FileActionTurn&) = delete;
    FileActionTurn& operator=(const FileActionTurn&) = delete;

    // What the actions that finished while this one waited removed from the groups of `path`.
    std::vector<RemovedMembers> removed_before(const std::string& path) const;

    // Hands on what this action removed, for the actions waiting now.
    void record(RemovedPartners removed);

  private:
    uint64_t ticket_;
    std::unique_lock<std::mutex> turn_;
};

}  // namespace dupliscope
