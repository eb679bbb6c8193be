#include "engine/file_ops/record_placement.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dupliscope {

namespace fs = std::filesystem;

namespace {

// Where a recorded folder is now: its new path, or nothing while it is away.
struct Placement {
    fs::path recorded;
    std::optional<fs::path> now;
};

bool is_within(const fs::path& path, const fs::path& folder) {
    const auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end() || (std::next(f) == folder.end() && f->empty());
}

std::optional<fs::path> now_at(const RecordFolder& folder, VolumeIdentities& volumes) {
    if (!folder.volume) {
        // Noted by an older version as "{type}:{top}", or never examined.
        if (!folder.drive.empty() && drive_of(folder.path) != folder.drive) return std::nullopt;
        return folder.path;
    }
    if (const auto here = volumes.place_of(folder.path); here && *here == *folder.volume) return folder.path;
    // Each place the volume shows the folder at is looked at: one mount may cover another.
    for (const auto& candidate : volumes.paths_of(*folder.volume))
        if (const auto seen = volumes.place_of(candidate); seen && *seen == *folder.volume) return candidate;
    return std::nullopt;
}

}  // namespace

void place_record(UnfinishedRecord& record, VolumeIdentities& volumes) {
    std::vector<Placement> placements;
    bool away = false;
    for (auto& folder : record.folders) {
        auto now = now_at(folder, volumes);
        placements.push_back({folder.path, now});
        folder.away = !now;
        if (now) folder.path = *now;
        away = away || folder.away;
    }
    if (!away && std::ranges::all_of(placements, [](const Placement& p) { return *p.now == p.recorded; }))
        return;
    // A noted path goes where the deepest recorded folder holding it went; nothing when that is away.
    auto moved = [&](const std::string& path) -> std::optional<std::string> {
        const Placement* in = nullptr;
        for (const auto& placement : placements)
            if (is_within(path, placement.recorded) &&
                (in == nullptr || std::distance(placement.recorded.begin(), placement.recorded.end()) >
                                      std::distance(in->recorded.begin(), in->recorded.end())))
                in = &placement;
        if (in == nullptr) return path;
        if (!in->now) return std::nullopt;
        return (*in->now / fs::path(path).lexically_relative(in->recorded)).lexically_normal().string();
    };
    auto& notes = record.notes;
    WholeNames whole_names;
    for (auto& [hidden, original] : notes.whole_names)
        if (auto path = moved(hidden)) whole_names.emplace(std::move(*path), std::move(original));
    notes.whole_names = std::move(whole_names);
    // A copy whose source or any target is away cannot be told arrived: without its note, its
    // source is never taken for moved.
    MovedCopies moved_copies;
    for (auto& [aside, copy] : notes.moved_copies) {
        auto source = moved(aside);
        auto temporary = moved(copy.temporary);
        MovedCopy placed{temporary.value_or(""), {}};
        for (const auto& destination : copy.destinations)
            if (auto path = moved(destination)) placed.destinations.push_back(std::move(*path));
        if (source && temporary && placed.destinations.size() == copy.destinations.size())
            moved_copies.emplace(std::move(*source), std::move(placed));
    }
    notes.moved_copies = std::move(moved_copies);
    std::vector<LinkedName> links;
    for (const auto& link : notes.links) {
        auto from = moved(link.from), to = moved(link.to);
        if (from && to) links.push_back({std::move(*from), std::move(*to)});
    }
    notes.links = std::move(links);
    std::vector<std::string> trashed;
    for (const auto& path : notes.trashed)
        if (auto placed = moved(path)) trashed.push_back(std::move(*placed));
    notes.trashed = std::move(trashed);
}

}  // namespace dupliscope
