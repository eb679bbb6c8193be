/*
 * Holds thumbnails in a recency-ordered list, with a hash index from path to list node, so lookup,
 * promotion and eviction need no scan. Single and batch operations take the mutex once, then go
 * through the _locked helpers, which expect it held and must not call the public methods: the
 * mutex is not recursive.
 */
#include "engine/thumbnails/thumbnail_cache.hpp"

namespace dupliscope {

std::optional<ThumbnailBytes> ThumbnailCache::lookup_locked(const std::string& path) {
    const auto it = index_.find(path);
    if (it == index_.end()) return std::nullopt;
    // Splicing relinks the node without invalidating iterators, so the one stored in index_ stays
    // usable.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void ThumbnailCache::insert_locked(const std::string& path, ThumbnailBytes bytes) {
    // Without this exit, a zero capacity would reach back() on an empty list below.
    if (capacity_ == 0) return;
    if (const auto it = index_.find(path); it != index_.end()) {
        it->second->second = std::move(bytes);
        order_.splice(order_.begin(), order_, it->second);
        return;
    }
    if (order_.size() >= capacity_) {
        // The index goes first: its key is read from the node that pop_back destroys.
        index_.erase(order_.back().first);
        order_.pop_back();
    }
    order_.emplace_front(path, std::move(bytes));
    index_.emplace(path, order_.begin());
}

std::optional<ThumbnailBytes> ThumbnailCache::lookup(const std::string& path) {
    std::lock_guard lock(mutex_);
    return lookup_locked(path);
}

void ThumbnailCache::insert(const std::string& path, ThumbnailBytes bytes) {
    std::lock_guard lock(mutex_);
    insert_locked(path, std::move(bytes));
}

void ThumbnailCache::clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
}

ThumbnailCache::Lookups ThumbnailCache::lookup_all(std::span<const std::string> paths) {
    Lookups out;
    std::lock_guard lock(mutex_);
    for (const auto& path : paths) {
        if (auto bytes = lookup_locked(path))
            out.found.emplace_back(path, std::move(*bytes));
        else
            out.missing.push_back(path);
    }
    return out;
}

void ThumbnailCache::insert_all(std::span<const std::pair<std::string, ThumbnailBytes>> entries) {
    std::lock_guard lock(mutex_);
    // With capacity 200, a batch of 250 distinct paths leaves just its last 200.
    for (const auto& [path, bytes] : entries) insert_locked(path, bytes);
}

size_t ThumbnailCache::size() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

ThumbnailCache& thumbnail_cache() {
    static ThumbnailCache cache;
    return cache;
}

}  // namespace dupliscope
