#include "app/commands_thumbnails.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "app/command_args.hpp"
#include "engine/core/parallel.hpp"
#include "engine/thumbnails/preview.hpp"
#include "engine/thumbnails/thumbnail_cache.hpp"
#include "engine/thumbnails/thumbnails.hpp"
#include "engine/thumbnails/thumbnails_json.hpp"

namespace dupliscope {

namespace {

Json byte_array_answer(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> text;
    append_byte_array(text, bytes);
    return raw_json_answer(std::move(text));
}

}  // namespace

CommandResult cmd_get_thumbnail(const Json& args, CommandContext&) {
    const std::string path = CommandArgs("get_thumbnail", args).text("path");
    auto& cache = thumbnail_cache();
    if (auto cached = cache.lookup(path)) return byte_array_answer(*cached);
    auto thumbnail = generate_thumbnail(path);
    if (!thumbnail) return std::unexpected(std::move(thumbnail.error()));
    cache.insert(path, *thumbnail);
    return byte_array_answer(*thumbnail);
}

CommandResult cmd_get_thumbnails_batch(const Json& args, CommandContext&) {
    const std::vector<std::string> paths = CommandArgs("get_thumbnails_batch", args).texts("paths");
    auto& cache = thumbnail_cache();
    auto lookups = cache.lookup_all(paths);

    // A path sent twice is made once.
    std::vector<std::string> misses;
    {
        std::unordered_set<std::string_view> seen;
        for (const auto& path : lookups.missing)
            if (seen.insert(path).second) misses.push_back(path);
    }
    // Misses are made in parallel on the shared pool; failures are dropped. Decoding time follows
    // file size, so the largest files are started first and no big one is left alone at the end.
    std::vector<std::optional<ThumbnailBytes>> made(misses.size());
    std::vector<size_t> order(misses.size());
    {
        std::vector<uint64_t> sizes(misses.size(), 0);
        for (size_t i = 0; i < misses.size(); ++i) {
            order[i] = i;
            struct stat st {};
            if (::stat(misses[i].c_str(), &st) == 0) sizes[i] = static_cast<uint64_t>(st.st_size);
        }
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    }
    std::atomic<size_t> next{0};
    parallel_chunks(misses.size(), 1, [&](size_t, size_t) {
        // Each task takes the next path in that order until none is left.
        for (size_t k = next++; k < order.size(); k = next++) {
            const size_t i = order[k];
            try {
                if (auto bytes = generate_thumbnail(misses[i])) made[i] = std::move(*bytes);
            } catch (const std::exception&) {
                // Like any other failure of one path: it is left out of the answer.
            }
        }
    });
    std::vector<std::pair<std::string, ThumbnailBytes>> generated;
    for (size_t i = 0; i < misses.size(); ++i)
        if (made[i]) generated.emplace_back(std::move(misses[i]), std::move(*made[i]));
    if (!generated.empty()) cache.insert_all(generated);

    // One key per path, in the order the paths were given.
    std::unordered_map<std::string_view, const ThumbnailBytes*> by_path;
    for (const auto& [path, bytes] : lookups.found) by_path.emplace(path, &bytes);
    for (const auto& [path, bytes] : generated) by_path.emplace(path, &bytes);
    std::vector<ByteArrayEntry> entries;
    entries.reserve(by_path.size());
    for (const auto& path : paths) {
        const auto it = by_path.find(path);
        if (it == by_path.end() || it->second == nullptr) continue;
        entries.emplace_back(path, *it->second);
        it->second = nullptr;  // a path given twice is one key
    }
    return raw_json_answer(byte_array_object(entries));
}

CommandResult cmd_get_full_image(const Json& args, CommandContext&) {
    const std::string path = CommandArgs("get_full_image", args).text("path");
    std::expected<std::string, std::string> preview;
    try {
        preview = load_full_image(path);
    } catch (...) {
        // The work failed as a whole (out of memory, a library threw): one text for all of it.
        return std::unexpected(std::string("Image load failed"));
    }
    if (!preview) return std::unexpected(std::move(preview.error()));
    return Json(std::move(*preview));
}

}  // namespace dupliscope
