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

// Whether `candidate` is the folder `recorded` names on its volume; when the folder is not there
// (removed since), whether the nearest folder above it that is there is its parent on that volume.
bool shows(VolumeIdentities& volumes, const fs::path& candidate, const VolumePlace& recorded) {
    fs::path probe = candidate;
    std::vector<fs::path> below;  // the names under `probe` down to the candidate, innermost first
    for (;;) {
        if (auto seen = volumes.place_of(probe)) {
            if (seen->volume != recorded.volume) return false;
            fs::path inside = seen->inside;
            for (auto name = below.rbegin(); name != below.rend(); ++name) inside /= *name;
            return inside.lexically_normal() == recorded.inside.lexically_normal();
        }
        if (!probe.has_relative_path()) return false;
        below.push_back(probe.filename());
        probe = probe.parent_path();
    }
}

std::optional<fs::path> now_at(const RecordFolder& folder, VolumeIdentities& volumes) {
    if (!folder.volume) {
        // Noted by an older version as "{type}:{top}", or never examined.
        if (!folder.drive.empty() && drive_of(folder.path) != folder.drive) return std::nullopt;
        return folder.path;
    }
    if (shows(volumes, folder.path, *folder.volume)) return folder.path;
    // Each place the volume shows the folder at is looked at: one mount may cover another.
    for (const auto& candidate : volumes.paths_of(*folder.volume))
        if (shows(volumes, candidate, *folder.volume)) return candidate;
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
    // A move keeps its note whichever side is away, with the paths there as they were recorded:
    // the recovery sees that side away and leaves the source set aside until both are back.
    auto placed_or_recorded = [&](const std::string& path) { return moved(path).value_or(path); };
    MovedCopies moved_copies;
    for (auto& [aside, copy] : notes.moved_copies) {
        MovedCopy placed{placed_or_recorded(copy.temporary), {}};
        for (const auto& destination : copy.destinations)
            placed.destinations.push_back(placed_or_recorded(destination));
        moved_copies.emplace(placed_or_recorded(aside), std::move(placed));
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
    // A copy on a drive that is away is looked for once it is back: its folder keeps the record.
    std::vector<std::string> temporaries;
    for (const auto& path : notes.temporaries)
        if (auto placed = moved(path)) temporaries.push_back(std::move(*placed));
    notes.temporaries = std::move(temporaries);
}

}  // namespace dupliscope
