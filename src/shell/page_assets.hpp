#pragma once
// The page's files, compiled into the program as Brotli streams keyed by absolute path
// ("/index.html", "/assets/..."), with the policy hashes that belong to them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dupliscope {

struct AssetEntry {
    std::string_view key;   // absolute path, UTF-8
    std::string_view data;  // the whole file as one Brotli stream
};

struct PolicyHash {
    enum class Kind { script, style };
    Kind kind;
    std::string_view text;  // a complete hash source, quotes included: 'sha256-...'
};

class PageAssetSet {
  public:
    PageAssetSet(std::span<const AssetEntry> entries, std::span<const PolicyHash> global_hashes);

    // Plain bytes of the entry whose key equals `key` byte for byte; nothing when the key is
    // absent or its stream does not decompress.
    std::optional<std::string> lookup(std::string_view key) const;
    // Every entry with its plain bytes (entries that fail to decompress are left out).
    std::vector<std::pair<std::string, std::string>> entries() const;
    // The hashes the policy of an HTML page gets. No page carries hashes of its own: the start
    // page has no inline script or style.
    std::vector<PolicyHash> policy_hashes(std::string_view page_key) const;

    size_t size() const { return entries_.size(); }

  private:
    std::vector<AssetEntry> entries_;  // sorted by key
    std::vector<PolicyHash> global_hashes_;
};

// Decompresses one Brotli stream; nothing when it is corrupt or truncated.
std::optional<std::string> brotli_decompress(std::string_view stream);

// The page embedded at build time.
const PageAssetSet& embedded_page();

}  // namespace dupliscope
