/*
 * Looks up, for a batch of photo paths, who else holds the same file content and who else sits in
 * the same similarity groups. It works in passes over the database: first the hash of each path,
 * then the paths behind those hashes, then the group ids of each path, then the members of those
 * groups. Each finished member list is wrapped once in a shared pointer and handed to every photo
 * that belongs to it. The first pass decides which paths appear in the answer, and the later ones
 * only fill in entries it made.
 */
#include "engine/database/group_partners.hpp"

#include <map>
#include <memory>
#include <set>

#include "engine/database/in_list_chunks.hpp"

namespace dupliscope {

namespace {

// Steps through every row of `stmt`, handing each to `row`; the first failure ends the walk.
template <class Row>
DbStatus for_each_row(Statement& stmt, Row&& row) {
    for (;;) {
        auto ready = stmt.step();
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return {};
        if (DbStatus handled = row(stmt); !handled) return handled;
    }
}

}  // namespace

DbResult<std::unordered_map<std::string, GroupPartners>> load_group_partners(
    LibraryDb& db, const std::vector<std::string>& paths) {
    std::unordered_map<std::string, GroupPartners> out;
    std::unordered_map<std::string, std::string> hash_of;  // path -> its non-empty file_hash
    auto held = for_each_in_list_chunk<std::string>(
        db, paths, "SELECT path, file_hash FROM photos WHERE path IN (", ")", [&](Statement& stmt) {
            return for_each_row(stmt, [&](Statement& row) -> DbStatus {
                auto path = row.read_text(0);
                if (!path) return std::unexpected(path.error());
                // The entry is made before the hash is looked at, so a photo without a hash or any
                // group is still in the answer, with a null exact list and no similar lists.
                out.try_emplace(*path);
                // A hash that is NULL, empty or unreadable counts as no hash. Otherwise photos
                // that were not hashed yet would all look like copies of each other.
                if (auto hash = row.read_bytes(1); hash && !hash->empty()) hash_of[*path] = *hash;
                return {};
            });
        });
    if (!held) return std::unexpected(held.error());

    // Exact groups: every path sharing one of those hashes.
    std::set<std::string> hash_set;
    // The set leaves each hash once. Two photos with hash H could otherwise put H into two
    // different chunks, and each chunk's query would append the same members again.
    for (const auto& [path, hash] : hash_of) hash_set.insert(hash);
    const std::vector<std::string> hashes(hash_set.begin(), hash_set.end());
    std::map<std::string, std::vector<std::string>> members_by_hash;
    auto exact = for_each_in_list_chunk<std::string>(
        db, hashes, "SELECT file_hash, path FROM photos WHERE file_hash IN (", ")", [&](Statement& stmt) {
            return for_each_row(stmt, [&](Statement& row) -> DbStatus {
                auto path = row.read_text(1);
                if (!path) return std::unexpected(path.error());
                members_by_hash[row.read_bytes(0).value_or("")].push_back(std::move(*path));
                return {};
            });
        });
    if (!exact) return std::unexpected(exact.error());
    std::map<std::string, GroupMembers> shared_by_hash;
    for (auto& [hash, members] : members_by_hash)
        shared_by_hash.emplace(hash, std::make_shared<const std::vector<std::string>>(std::move(members)));
    // Every path in hash_of also got its entry in out during the first pass, so out[path] finds an
    // existing entry here and adds none.
    for (const auto& [path, hash] : hash_of) {
        const auto found = shared_by_hash.find(hash);
        if (found != shared_by_hash.end()) out[path].exact = found->second;
    }

    // Similarity groups: the groups of each path, then every member of those groups.
    std::map<int64_t, std::vector<std::string>> members_by_group;
    std::vector<std::pair<std::string, int64_t>> memberships;
    auto groups = for_each_in_list_chunk<std::string>(
        db, paths, "SELECT photo_path, group_id FROM similarity_group_photos WHERE photo_path IN (", ")",
        [&](Statement& stmt) {
            return for_each_row(stmt, [&](Statement& row) -> DbStatus {
                auto path = row.read_text(0);
                if (!path) return std::unexpected(path.error());
                auto id = row.read_i64(1);
                if (!id) return std::unexpected(id.error());
                // Registers the group with an empty list, to be filled by the next query. As map
                // keys the ids are unique, so a group that holds many of the paths is asked for
                // once.
                members_by_group.try_emplace(*id);
                memberships.emplace_back(std::move(*path), *id);
                return {};
            });
        });
    if (!groups) return std::unexpected(groups.error());
    std::vector<int64_t> ids;
    for (const auto& [id, members] : members_by_group) ids.push_back(id);
    auto members = for_each_in_list_chunk<int64_t>(
        db, ids, "SELECT group_id, photo_path FROM similarity_group_photos WHERE group_id IN (", ")",
        [&](Statement& stmt) {
            return for_each_row(stmt, [&](Statement& row) -> DbStatus {
                auto id = row.read_i64(0);
                if (!id) return std::unexpected(id.error());
                auto path = row.read_text(1);
                if (!path) return std::unexpected(path.error());
                members_by_group[*id].push_back(std::move(*path));
                return {};
            });
        });
    if (!members) return std::unexpected(members.error());
    std::map<int64_t, GroupMembers> shared_by_group;
    for (auto& [id, group] : members_by_group)
        shared_by_group.emplace(id, std::make_shared<const std::vector<std::string>>(std::move(group)));
    for (const auto& [path, id] : memberships) {
        const auto it = out.find(path);
        if (it == out.end()) continue;  // a membership row of a path the library does not hold
        // at() cannot miss: each id in memberships was also made a key of members_by_group, and
        // shared_by_group is built from all of those keys.
        it->second.similar.push_back(shared_by_group.at(id));
    }
    return out;
}

}  // namespace dupliscope
