#include "engine/hasher/exact_confirmation.hpp"

#include <unordered_set>

#include "engine/core/parallel.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/hasher/md5.hpp"
#include "engine/hasher/quick_hash.hpp"

namespace dupliscope {

namespace {

struct ContentRead {
    enum class Outcome { digest, unreadable, stopped } outcome = Outcome::stopped;
    std::string digest;
};

ContentRead read_content(const std::string& path) {
    if (is_scan_cancelled()) return {};
    auto md5 = full_content_md5(path);
    if (md5) return {ContentRead::Outcome::digest, std::move(*md5)};
    // A read that failed because of the cancel says nothing about the file.
    if (is_scan_cancelled()) return {};
    return {ContentRead::Outcome::unreadable, {}};
}

}  // namespace

std::string quick_hash_part(const std::string& key) {
    const auto first = key.find('-');
    if (first == std::string::npos) return key;
    const auto second = key.find('-', first + 1);
    return second == std::string::npos ? key : key.substr(0, second);
}

std::string unread_key(const std::string& quick, const std::string& path) {
    Md5 md5;
    md5.update({reinterpret_cast<const uint8_t*>(path.data()), path.size()});
    return quick + "-unread-" + md5.hex();
}

ExactKeyIndex::ExactKeyIndex(const std::vector<KeyedFile>& stored) {
    record(stored);
}

void ExactKeyIndex::record(const std::vector<KeyedFile>& written) {
    for (const auto& file : written) {
        if (auto old = quick_of_path_.find(file.path); old != quick_of_path_.end()) {
            auto set = by_quick_.find(old->second);
            set->second.erase(file.path);
            if (set->second.empty()) by_quick_.erase(set);
        }
        const std::string quick = quick_hash_part(file.file_hash);
        by_quick_[quick][file.path] = file.file_hash;
        quick_of_path_[file.path] = quick;
    }
}

std::vector<bool> ExactKeyIndex::colliding(const std::vector<KeyedFile>& fresh) const {
    std::unordered_map<std::string, size_t> in_batch;
    for (const auto& f : fresh) ++in_batch[f.file_hash];
    std::vector<bool> out;
    out.reserve(fresh.size());
    for (const auto& f : fresh) {
        bool shared = in_batch[f.file_hash] > 1;
        if (auto set = by_quick_.find(f.file_hash); !shared && set != by_quick_.end())
            shared = set->second.size() > 1 || !set->second.contains(f.path);
        out.push_back(shared);
    }
    return out;
}

KeyAssignment ExactKeyIndex::confirm(const std::vector<KeyedFile>& fresh) {
    // Each set: the fresh files of one quick hash and the stored files that hold it (a stored file
    // hashed again in this run counts as fresh).
    struct Member {
        std::string path;
        std::optional<std::string> stored_key;  // nothing for a fresh file
    };
    std::unordered_set<std::string> fresh_paths;
    for (const auto& f : fresh) fresh_paths.insert(f.path);
    std::unordered_map<std::string, std::vector<Member>> sets;
    for (const auto& f : fresh) sets[f.file_hash].push_back({f.path, std::nullopt});
    for (auto& [quick, members] : sets)
        if (auto stored = by_quick_.find(quick); stored != by_quick_.end())
            for (const auto& [path, key] : stored->second)
                if (!fresh_paths.contains(path)) members.push_back({path, key});

    // Every member of a set of two or more is read now, once per run: "equal" means equal today.
    std::vector<std::string> to_read;
    std::unordered_set<std::string> queued;
    for (const auto& [quick, members] : sets)
        if (members.size() > 1)
            for (const auto& m : members)
                if (!digests_.contains(m.path) && queued.insert(m.path).second) to_read.push_back(m.path);
    // One file per task: these are whole-file reads of unknown size.
    const auto reads = parallel_map(to_read, 1, [](const std::string& path) { return read_content(path); });

    KeyAssignment out;
    for (size_t k = 0; k < to_read.size(); ++k) {
        switch (reads[k].outcome) {
            case ContentRead::Outcome::digest:
                digests_[to_read[k]] = reads[k].digest;
                break;
            case ContentRead::Outcome::unreadable:
                digests_[to_read[k]] = std::nullopt;
                break;
            case ContentRead::Outcome::stopped:
                out.cut_short = true;
                break;
        }
    }
    if (out.cut_short) return out;

    for (const auto& [quick, members] : sets) {
        auto digest_of = [&](const std::string& path) -> const std::optional<std::string>& {
            return digests_.at(path);
        };
        bool all_equal = true;
        const std::string* first = nullptr;
        if (members.size() > 1)
            for (const auto& m : members)
                if (const auto& d = digest_of(m.path)) {
                    if (first == nullptr) first = &*d;
                    all_equal = all_equal && *d == *first;
                }
        for (const auto& m : members) {
            std::string key = quick;
            if (members.size() > 1) {
                const auto& d = digest_of(m.path);
                key = !d ? unread_key(quick, m.path) : all_equal ? quick : quick + "-" + *d;
            }
            if (!m.stored_key)
                out.keys.push_back({m.path, std::move(key)});
            else if (key != *m.stored_key)
                out.stored_changes.push_back({m.path, std::move(key)});
        }
    }
    return out;
}

}  // namespace dupliscope
