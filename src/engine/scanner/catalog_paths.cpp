#include "engine/scanner/catalog_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "engine/core/parallel.hpp"
#include "engine/core/utf8.hpp"
#include "engine/scanner/file_record.hpp"
#include "platform/cloud_files.hpp"

namespace dupliscope {

namespace {

constexpr size_t kCatalogChunk = 500;

enum class Outcome : uint8_t { invalid, missing, cloud, photo, duplicate };

// What the file system says of one catalog path, before any of the file's bytes are read.
struct Look {
    Outcome outcome = Outcome::missing;
    FileFacts facts;
};

Look look_at(const std::string& path) {
    // Not valid UTF-8: cannot be stored or sent to the page. A NUL would end the name the file
    // system sees before the text ends.
    if (!is_valid_utf8(path) || path.find('\0') != std::string::npos) return {Outcome::invalid, {}};
    // Looked at without opening first: a cloud placeholder is not to be fetched by opening it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {Outcome::missing, {}};
    if (!is_locally_available(path)) return {Outcome::cloud, {}};
    // Opened without blocking: the path may name a FIFO by now.
    FileFacts facts = read_file_facts(path);
    if (facts.kind != FileFacts::Kind::regular) return {Outcome::missing, {}};
    return {Outcome::photo, std::move(facts)};
}

}  // namespace

std::optional<PhotoFile> catalog_file_record(const std::string& path, std::atomic<uint64_t>& missing,
                                             std::atomic<uint64_t>& cloud) {
    const Look look = look_at(path);
    if (look.outcome == Outcome::photo)
        return PhotoFile{make_file_record(path, look.facts.metadata), look.facts.identity};
    (look.outcome == Outcome::cloud ? cloud : missing).fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
}

CatalogVerification verify_catalog_paths(const std::vector<std::string>& paths,
                                         const std::atomic<bool>& cancel) {
    CatalogVerification result;
    SeenFiles seen;
    // A catalog may name one file in a million rows: a text met before gets the answer of its first
    // occurrence without another look at the disk, and a file reached again under another spelling
    // is known by its identity before its contents are read.
    std::unordered_map<std::string_view, Outcome> first_answer;
    std::vector<size_t> fresh;  // indexes into the chunk of texts not met before
    std::vector<Look> looks;
    std::vector<ImageMetadata> records;
    const auto count = [&](Outcome outcome) {
        switch (outcome) {
            case Outcome::invalid:
                ++result.invalid_path_skipped;
                break;
            case Outcome::missing:
                ++result.missing;
                break;
            case Outcome::cloud:
                ++result.cloud_skipped;
                break;
            case Outcome::photo:
            case Outcome::duplicate:
                ++result.duplicate_skipped;
                break;
        }
    };
    for (size_t begin = 0; begin < paths.size(); begin += kCatalogChunk) {
        if (cancel.load(std::memory_order_relaxed)) return {};
        const size_t size = std::min(kCatalogChunk, paths.size() - begin);
        fresh.clear();
        std::vector<size_t> repeats;
        for (size_t i = 0; i < size; ++i) {
            const auto [it, inserted] = first_answer.try_emplace(paths[begin + i], Outcome::missing);
            (inserted ? fresh : repeats).push_back(i);
        }
        looks.assign(fresh.size(), Look{});
        parallel_chunks(fresh.size(), 1, [&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k) looks[k] = look_at(paths[begin + fresh[k]]);
        });
        // In input order, so of two paths to one file the first one listed is kept.
        std::vector<size_t> kept;
        for (size_t k = 0; k < fresh.size(); ++k) {
            Outcome& outcome = first_answer[paths[begin + fresh[k]]];
            outcome = looks[k].outcome;
            if (outcome == Outcome::photo && !seen.first_visit(looks[k].facts.identity))
                outcome = Outcome::duplicate;
            if (outcome == Outcome::photo) {
                kept.push_back(k);
            } else {
                count(outcome);
            }
        }
        for (const size_t i : repeats) count(first_answer[paths[begin + i]]);
        records.assign(kept.size(), ImageMetadata{});
        parallel_chunks(kept.size(), 1, [&](size_t b, size_t e) {
            for (size_t j = b; j < e; ++j)
                records[j] = make_file_record(paths[begin + fresh[kept[j]]], looks[kept[j]].facts.metadata);
        });
        for (auto& record : records) result.photos.push_back(std::move(record));
    }
    result.verified = result.photos.size();
    return result;
}

}  // namespace dupliscope
