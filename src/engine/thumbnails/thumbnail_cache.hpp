#pragma once
// The process-wide cache of the thumbnails used last: path text -> JPEG bytes, least recently used
// entry dropped first. Every operation holds the cache's mutex only for its own duration, never
// while a thumbnail is being made.
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dupliscope {

using ThumbnailBytes = std::vector<uint8_t>;

class ThumbnailCache {
public:
    static constexpr size_t kDefaultCapacity = 200;

    explicit ThumbnailCache(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    // A copy of the bytes for `path` (the text exactly as given), which becomes the most recently used.
    std::optional<ThumbnailBytes> lookup(const std::string& path);
    // Stores or replaces the bytes for `path` as the most recently used; a new key in a full
    // cache first drops the least recently used entry.
    void insert(const std::string& path, ThumbnailBytes bytes);
    void clear();

    // Batch forms for one critical section per batch: look every path up in the given order
    // (hits as (path, copy) pairs, misses as paths), and insert every pair in the given order.
    struct Lookups {
        std::vector<std::pair<std::string, ThumbnailBytes>> found;
        std::vector<std::string> missing;
    };
    Lookups lookup_all(std::span<const std::string> paths);
    void insert_all(std::span<const std::pair<std::string, ThumbnailBytes>> entries);

    size_t size() const;
    size_t capacity() const { return capacity_; }

private:
    using Entry = std::pair<std::string, ThumbnailBytes>;

    std::optional<ThumbnailBytes> lookup_locked(const std::string& path);
    void insert_locked(const std::string& path, ThumbnailBytes bytes);

    mutable std::mutex mutex_;
    const size_t capacity_;
    std::list<Entry> order_;  // front = most recently used
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// The one cache of the process, created on first use.
ThumbnailCache& thumbnail_cache();

}  // namespace dupliscope
