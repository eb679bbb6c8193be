#include "engine/hasher/exact_confirmation.hpp"

#include <unordered_set>

#include "engine/core/parallel.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/core/unread_key_mark.hpp"
#include "engine/hasher/md5.hpp"
#include "engine/hasher/quick_hash.hpp"

namespace dupliscope {

namespace {

enum class ContentRead { digest, unreadable, stopped };

ContentRead read_content(const std::string& path, const std::atomic<bool>& stop, std::string& digest) {
    const auto stopped = [&] { return stop.load(std::memory_order_relaxed) || is_scan_cancelled(); };
    if (stopped()) return ContentRead::stopped;
    auto md5 = full_content_md5(path);
    if (md5) {
        digest = std::move(*md5);
        return ContentRead::digest;
    }
    // A read that failed because of the cancel says nothing about the file.
    return stopped() ? ContentRead::stopped : ContentRead::unreadable;
}

}  // namespace

std::optional<ContentDigests> read_whole_contents(const std::vector<std::string>& paths,
                                                  const std::atomic<bool>& stop) {
    ContentDigests digests(paths.size());
    std::atomic<bool> cut_short{false};
    // One file per task: these are whole-file reads of unknown size.
    parallel_chunks(paths.size(), 1, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            std::string digest;
            switch (read_content(paths[k], stop, digest)) {
                case ContentRead::digest:
                    digests[k] = std::move(digest);
                    break;
                case ContentRead::unreadable:
                    break;
                case ContentRead::stopped:
                    cut_short.store(true, std::memory_order_relaxed);
                    break;
            }
        }
    });
    if (cut_short.load(std::memory_order_relaxed)) return std::nullopt;
    return digests;
}

std::string quick_hash_part(const std::string& key) {
    const auto first = key.find('-');
    if (first == std::string::npos) return key;
    const auto second = key.find('-', first + 1);
    return second == std::string::npos ? key : key.substr(0, second);
}

std::string unread_key(const std::string& quick, const std::string& path) {
    Md5 md5;
    md5.update({reinterpret_cast<const uint8_t*>(path.data()), path.size()});
    return quick + std::string(kUnreadKeyMark) + md5.hex();
}

ExactKeyIndex::ExactKeyIndex(const std::vector<KeyedFile>& stored) {
    record(stored);
}

void ExactKeyIndex::record(const std::vector<KeyedFile>& written) {
    for (const auto& file : written) {
        const std::string quick = quick_hash_part(file.file_hash);
        if (auto old = quick_of_path_.find(file.path); old != quick_of_path_.end() && old->second != quick) {
            // A file that leaves a set (hashed again with other bytes) ends what its comparison found.
            auto set = by_quick_.find(old->second);
            set->second.members.erase(file.path);
            set->second.compared_members = 0;
            if (set->second.members.empty()) by_quick_.erase(set);
        }
        by_quick_[quick].members[file.path] = file.file_hash;
        quick_of_path_[file.path] = quick;
    }
}

std::optional<std::string> ExactKeyIndex::content_digest(const std::string& path) const {
    const auto known = digests_.find(path);
    return known == digests_.end() ? std::nullopt : known->second;
}

std::vector<bool> ExactKeyIndex::colliding(const std::vector<KeyedFile>& fresh) const {
    std::unordered_map<std::string, size_t> in_batch;
    for (const auto& f : fresh) ++in_batch[f.file_hash];
    std::vector<bool> out;
    out.reserve(fresh.size());
    for (const auto& f : fresh) {
        bool shared = in_batch[f.file_hash] > 1;
        if (auto set = by_quick_.find(f.file_hash); !shared && set != by_quick_.end())
            shared = set->second.members.size() > 1 ||
                     (set->second.members.size() == 1 && !set->second.members.contains(f.path));
        out.push_back(shared);
    }
    return out;
}

std::string ExactKeyIndex::key_for(const std::string& quick, const Set& set, const std::string& path) const {
    const auto& digest = digests_.at(path);
    if (!digest) return unread_key(quick, path);
    return set.all_equal ? quick : quick + "-" + *digest;
}

KeyAssignment ExactKeyIndex::confirm(const std::vector<KeyedFile>& fresh, const ContentReader& read) {
    // The fresh files by quick hash. A stored file hashed again in this run counts as fresh.
    std::unordered_map<std::string, std::vector<std::string>> fresh_by_quick;
    for (const auto& f : fresh) fresh_by_quick[f.file_hash].push_back(f.path);

    // For each quick hash: whether the stored members' comparison from earlier in this run still
    // holds (the set unchanged since, none of its members hashed again), and the files to read.
    struct Plan {
        const std::string* quick;
        const std::vector<std::string>* fresh;
        Set* stored = nullptr;    // nothing for a quick hash no stored file holds
        size_t stored_count = 0;  // stored members that are not fresh
        bool summarized = false;
        bool alone = false;
    };
    std::vector<Plan> plans;
    std::vector<std::string> to_read;
    std::unordered_set<std::string> queued;
    auto queue = [&](const std::string& path) {
        if (!digests_.contains(path) && queued.insert(path).second) to_read.push_back(path);
    };
    for (const auto& [quick, paths] : fresh_by_quick) {
        Plan plan{&quick, &paths};
        if (auto set = by_quick_.find(quick); set != by_quick_.end()) {
            plan.stored = &set->second;
            size_t rehashed = 0;
            for (const auto& path : paths) rehashed += plan.stored->members.contains(path) ? 1 : 0;
            plan.stored_count = plan.stored->members.size() - rehashed;
            plan.summarized = rehashed == 0 && plan.stored->compared_members == plan.stored->members.size();
        }
        // A set of one decides nothing; every member of a larger one is read, once per run, so that
        // "equal" means equal today. A summarized set needs only its new files.
        plan.alone = paths.size() + plan.stored_count < 2;
        plans.push_back(plan);
        if (plan.alone) continue;
        for (const auto& path : paths) queue(path);
        if (plan.stored != nullptr && !plan.summarized)
            for (const auto& [path, key] : plan.stored->members) queue(path);
    }
    const auto reads = read ? read(to_read) : read_whole_contents(to_read, scan_cancelled);

    KeyAssignment out;
    if (!reads) {
        out.cut_short = true;
        return out;
    }
    for (size_t k = 0; k < to_read.size(); ++k) {
        digests_[to_read[k]] = (*reads)[k];
        if ((*reads)[k]) out.contents_read.push_back({to_read[k], *(*reads)[k]});
    }
    if (out.cut_short) return out;

    for (const Plan& plan : plans) {
        const std::string& quick = *plan.quick;
        const auto& paths = *plan.fresh;
        if (plan.alone) {
            // Alone with its quick hash: the quick hash is its key.
            for (const auto& path : paths) out.keys.push_back({path, quick});
            continue;
        }
        Set& set = plan.stored != nullptr ? *plan.stored : by_quick_[quick];
        std::unordered_set<std::string> fresh_paths(paths.begin(), paths.end());
        const bool was_equal = plan.summarized ? set.all_equal : true;
        if (!plan.summarized) {
            set.first.reset();
            set.all_equal = true;
        }
        auto take = [&](const std::string& path) {
            const auto& digest = digests_.at(path);
            if (!digest) return;
            if (!set.first) set.first = *digest;
            set.all_equal = set.all_equal && *digest == *set.first;
        };
        if (!plan.summarized)
            for (const auto& [path, key] : set.members)
                if (!fresh_paths.contains(path)) take(path);
        for (const auto& path : paths) take(path);
        // Once the fresh files are recorded the set holds exactly the files compared here.
        set.compared_members = plan.stored_count + paths.size();

        for (const auto& path : paths) out.keys.push_back({path, key_for(quick, set, path)});
        // A summarized set's stored keys change only when a fresh file ends its equality. A stored
        // member hashed again is among the changes too: its key must move with the others'.
        if (!plan.summarized || (was_equal && !set.all_equal))
            for (const auto& [path, key] : set.members)
                if (std::string decided = key_for(quick, set, path); decided != key)
                    out.stored_changes.push_back({path, std::move(decided)});
    }
    return out;
}

}  // namespace dupliscope
