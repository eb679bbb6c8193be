#include "engine/hasher/exact_confirmation.hpp"

#include <optional>
#include <unordered_map>

#include "engine/core/parallel.hpp"
#include "engine/core/scan_cancel.hpp"
#include "engine/hasher/quick_hash.hpp"

namespace dupliscope {

std::string quick_hash_part(const std::string& key) {
    const auto first = key.find('-');
    if (first == std::string::npos) return key;
    const auto second = key.find('-', first + 1);
    return second == std::string::npos ? key : key.substr(0, second);
}

std::vector<std::pair<std::string, std::string>> confirm_exact_duplicates(const std::vector<KeyedFile>& files) {
    std::unordered_map<std::string, std::vector<size_t>> by_quick;
    for (size_t i = 0; i < files.size(); ++i) by_quick[quick_hash_part(files[i].file_hash)].push_back(i);

    std::vector<size_t> to_read;
    for (const auto& [quick, members] : by_quick)
        if (members.size() > 1) to_read.insert(to_read.end(), members.begin(), members.end());
    if (to_read.empty()) return {};

    // One file per task: these are whole-file reads of unknown size.
    const auto digests = parallel_map(to_read, 1, [&](size_t index) -> std::optional<std::string> {
        if (is_scan_cancelled()) return std::nullopt;
        auto md5 = full_content_md5(files[index].path);
        return md5 ? std::optional<std::string>(std::move(*md5)) : std::nullopt;
    });
    std::unordered_map<size_t, const std::optional<std::string>*> digest_of;
    for (size_t k = 0; k < to_read.size(); ++k) digest_of[to_read[k]] = &digests[k];

    std::vector<std::pair<std::string, std::string>> changes;
    for (const auto& [quick, members] : by_quick) {
        if (members.size() < 2) continue;
        std::vector<size_t> readable;
        for (size_t m : members)
            if (digest_of[m]->has_value()) readable.push_back(m);
        bool all_equal = true;
        for (size_t m : readable) all_equal = all_equal && **digest_of[m] == **digest_of[readable.front()];
        for (size_t m : readable) {
            std::string key = all_equal ? quick : quick + "-" + **digest_of[m];
            if (key != files[m].file_hash) changes.emplace_back(files[m].path, std::move(key));
        }
    }
    return changes;
}

}  // namespace dupliscope
