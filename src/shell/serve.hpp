#pragma once
// Answers one request of the web view for the page's own origin from the embedded assets.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/page_assets.hpp"

namespace dupliscope {

struct ServeResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    const std::string* header(std::string_view name) const;
};

// `url` is the raw request address (still percent-encoded); `origin` the page's origin
// ("scheme://host", no trailing slash); `policy` the configured content security policy, if any.
ServeResponse serve(std::string_view url, const PageAssetSet& assets, std::string_view origin,
                    const std::optional<std::string>& policy);

// The policy of an HTML page: the configured directives with the page's hashes added to
// "script-src" / "style-src" (each created when missing, with 'self' first).
std::string page_policy(std::string_view configured, const std::vector<PolicyHash>& hashes);

// The content type: sniffed from the leading bytes unless they say plain text (or the path
// ends in ".svg"), otherwise from the extension of the requested path.
std::string content_type_for(std::string_view requested_path, std::string_view data);

// Decodes %XX escapes; bytes that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace dupliscope
