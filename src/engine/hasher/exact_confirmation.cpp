#include "engine/hasher/exact_confirmation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/core/parallel.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/hasher/md5.hpp"
#include "engine/hasher/quick_hash.hpp"

namespace dupliscope {

namespace {

using Digest = std::array<char, 32>;

struct ContentRead {
    enum class Outcome { digest, unreadable, stopped } outcome = Outcome::stopped;
    Digest digest{};
};

// A read that failed because of the cancel says nothing about the file.
ContentRead failed_read() {
    if (is_scan_cancelled()) return {};
    return {ContentRead::Outcome::unreadable, {}};
}

// Reads whole contents for a comparison. Hard links share their content, so a file is read once
// per run, under whichever name comes first; its other names are opened but not read.
struct ContentReader {
    std::unordered_map<std::string, Digest>& by_identity;
    std::mutex mutex;

    ContentRead read(const std::string& path) {
        if (is_scan_cancelled()) return {};
        auto file = open_regular_file(path);
        if (!file) return failed_read();
        const std::string identity = file_identity(file->info);
        {
            std::lock_guard lock(mutex);
            if (auto known = by_identity.find(identity); known != by_identity.end())
                return {ContentRead::Outcome::digest, known->second};
        }
        auto md5 = full_content_md5(*file);
        if (!md5 || md5->size() != Digest{}.size()) return failed_read();
        ContentRead read{ContentRead::Outcome::digest, {}};
        std::memcpy(read.digest.data(), md5->data(), read.digest.size());
        std::lock_guard lock(mutex);
        by_identity.emplace(identity, read.digest);
        return read;
    }
};

// The quick hash part of a key, as in quick_hash_part, without a copy.
std::string_view quick_part(std::string_view key) {
    const auto first = key.find('-');
    if (first == std::string_view::npos) return key;
    const auto second = key.find('-', first + 1);
    return second == std::string_view::npos ? key : key.substr(0, second);
}

}  // namespace

std::string file_identity(const struct stat& info) {
    const int64_t fields[] = {static_cast<int64_t>(info.st_dev),
                              static_cast<int64_t>(info.st_ino),
                              static_cast<int64_t>(info.st_size),
                              info.st_mtim.tv_sec,
                              info.st_mtim.tv_nsec,
                              info.st_ctim.tv_sec,
                              info.st_ctim.tv_nsec};
    return std::string(reinterpret_cast<const char*>(fields), sizeof fields);
}

std::string quick_hash_part(const std::string& key) {
    return std::string(quick_part(key));
}

std::string unread_key(const std::string& quick, const std::string& path) {
    Md5 md5;
    md5.update({reinterpret_cast<const uint8_t*>(path.data()), path.size()});
    return quick + "-unread-" + md5.hex();
}

ExactKeyIndex::ExactKeyIndex(const std::vector<KeyedFile>& stored) {
    record(stored);
}

ExactKeyIndex::FileId ExactKeyIndex::find(std::string_view path) const {
    const auto it = id_of_.find(path);
    return it == id_of_.end() ? kNone : it->second;
}

ExactKeyIndex::FileId ExactKeyIndex::intern(const std::string& path) {
    if (const FileId known = find(path); known != kNone) return known;
    const auto id = static_cast<FileId>(files_.size());
    files_.push_back({});
    files_.back().path = path;
    id_of_.emplace(files_.back().path, id);
    return id;
}

uint32_t ExactKeyIndex::set_of(std::string_view quick) {
    const std::string text(quick);
    if (auto it = set_of_quick_.find(text); it != set_of_quick_.end()) return it->second;
    const auto index = static_cast<uint32_t>(sets_.size());
    sets_.push_back({});
    sets_.back().quick = text;
    set_of_quick_.emplace(text, index);
    return index;
}

std::string ExactKeyIndex::key_of(const Set& set, const File& file) const {
    if (file.content != File::Content::digest) return unread_key(set.quick, file.path);
    if (set.all_equal) return set.quick;
    return set.quick + "-" + std::string(file.digest.data(), file.digest.size());
}

void ExactKeyIndex::record(const std::vector<KeyedFile>& written) {
    for (const auto& written_file : written) {
        const FileId id = intern(written_file.path);
        File& file = files_[id];
        const uint32_t set = set_of(quick_part(written_file.file_hash));
        if (file.set != set) {
            if (file.set != kNone) {
                // The set it leaves is no longer the one its summary describes.
                Set& old = sets_[file.set];
                old.members.erase(std::find(old.members.begin(), old.members.end(), id));
                old.summarized = false;
            }
            sets_[set].members.push_back(id);
            file.set = set;
        }
        file.key = written_file.file_hash;
    }
}

std::vector<bool> ExactKeyIndex::colliding(const std::vector<KeyedFile>& fresh) const {
    std::unordered_map<std::string_view, size_t> in_batch;
    for (const auto& f : fresh) ++in_batch[f.file_hash];
    std::vector<bool> out;
    out.reserve(fresh.size());
    for (const auto& f : fresh) {
        bool shared = in_batch[f.file_hash] > 1;
        if (auto set = set_of_quick_.find(f.file_hash); !shared && set != set_of_quick_.end()) {
            const auto& members = sets_[set->second].members;
            shared = members.size() > 1 || (members.size() == 1 && members[0] != find(f.path));
        }
        out.push_back(shared);
    }
    return out;
}

KeyAssignment ExactKeyIndex::confirm(const std::vector<KeyedFile>& fresh,
                                     const std::vector<std::string>& identities) {
    // Each group: the fresh files of one quick hash and the stored files that hold it (a stored
    // file hashed again in this run counts as fresh). A set confirmed earlier in this run and
    // unchanged since is decided from its summary and its fresh files alone; any other set from
    // all of its members.
    struct Group {
        std::string_view quick;
        uint32_t set = kNone;
        std::vector<FileId> fresh;
        size_t stored = 0;  // stored members that are not fresh
        bool summarized = false;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string_view, size_t> group_of;
    for (size_t k = 0; k < fresh.size(); ++k) {
        const KeyedFile& f = fresh[k];
        auto [it, added] = group_of.emplace(f.file_hash, groups.size());
        if (added) groups.emplace_back().quick = f.file_hash;
        const FileId id = intern(f.path);
        File& file = files_[id];
        file.fresh = true;
        groups[it->second].fresh.push_back(id);
        // Another name of a file already read in this run (as it was when its quick hash was read).
        if (k < identities.size() && file.content == File::Content::unknown)
            if (auto known = digest_of_identity_.find(identities[k]); known != digest_of_identity_.end()) {
                file.content = File::Content::digest;
                file.digest = known->second;
            }
    }
    for (Group& group : groups) {
        bool rehashed = false;
        for (const FileId id : group.fresh) rehashed = rehashed || files_[id].set != kNone;
        if (auto set = set_of_quick_.find(std::string(group.quick)); set != set_of_quick_.end()) {
            group.set = set->second;
            const Set& stored = sets_[group.set];
            for (const FileId id : stored.members) group.stored += files_[id].fresh ? 0 : 1;
            group.summarized =
                !rehashed && stored.summarized && stored.summary_members == stored.members.size();
        }
    }
    auto stored_members = [&](const Group& group, auto&& visit) {
        if (group.set == kNone) return;
        for (const FileId id : sets_[group.set].members)
            if (!files_[id].fresh) visit(id);
    };

    // Every member of a set of two or more is read, once per run: "equal" means equal today.
    std::vector<FileId> to_read;
    auto queue = [&](FileId id) {
        if (files_[id].content == File::Content::unknown) to_read.push_back(id);
    };
    for (const Group& group : groups) {
        if (group.fresh.size() + group.stored < 2) continue;
        for (const FileId id : group.fresh) queue(id);
        if (!group.summarized) stored_members(group, queue);
    }
    std::sort(to_read.begin(), to_read.end());
    to_read.erase(std::unique(to_read.begin(), to_read.end()), to_read.end());
    // One file per task: these are whole-file reads of unknown size.
    ContentReader reader{digest_of_identity_, {}};
    std::vector<ContentRead> reads(to_read.size());
    parallel_chunks(to_read.size(), 1, [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) reads[k] = reader.read(files_[to_read[k]].path);
    });

    KeyAssignment out;
    for (size_t k = 0; k < to_read.size(); ++k) {
        File& file = files_[to_read[k]];
        switch (reads[k].outcome) {
            case ContentRead::Outcome::digest:
                file.content = File::Content::digest;
                file.digest = reads[k].digest;
                break;
            case ContentRead::Outcome::unreadable:
                file.content = File::Content::unreadable;
                break;
            case ContentRead::Outcome::stopped:
                out.cut_short = true;
                break;
        }
    }

    for (const Group& group : out.cut_short ? std::vector<Group>{} : groups) {
        if (group.fresh.size() + group.stored < 2) {
            for (const FileId id : group.fresh)
                out.keys.push_back({files_[id].path, std::string(group.quick)});
            continue;
        }
        const uint32_t set_index = group.set != kNone ? group.set : set_of(group.quick);
        Set& set = sets_[set_index];
        const bool was_equal = group.summarized ? set.all_equal : true;
        bool all_equal = was_equal;
        std::optional<Digest> first = group.summarized ? set.first : std::nullopt;
        auto take = [&](FileId id) {
            const File& file = files_[id];
            if (file.content != File::Content::digest) return;
            if (!first) first = file.digest;
            all_equal = all_equal && file.digest == *first;
        };
        if (!group.summarized) stored_members(group, take);
        for (const FileId id : group.fresh) take(id);
        set.summarized = true;
        set.summary_members = group.fresh.size() + group.stored;
        set.all_equal = all_equal;
        set.first = first;

        for (const FileId id : group.fresh) out.keys.push_back({files_[id].path, key_of(set, files_[id])});
        // A summarized set's stored keys change only when a fresh member ends its equality.
        if (!group.summarized || (was_equal && !all_equal))
            stored_members(group, [&](FileId id) {
                if (std::string key = key_of(set, files_[id]); key != files_[id].key)
                    out.stored_changes.push_back({files_[id].path, std::move(key)});
            });
    }
    for (const Group& group : groups)
        for (const FileId id : group.fresh) files_[id].fresh = false;
    return out;
}

}  // namespace dupliscope
