/*
 * Asks a web host for a small JSON version descriptor and tells whether the version it names is
 * newer than the running one. check_for_updates runs one blocking libcurl transfer whose callbacks
 * fill a Transfer on its stack: one notes when a final response head is complete, the other
 * collects the body of a 2xx answer. Those notes, the curl result and the status code are tested
 * in a fixed order to choose the error text. Only a parsed body reaches the comparison, which
 * works on the numbers between the dots.
 */
#include "engine/update/update_check.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/core/json.hpp"

namespace dupliscope {

namespace {

// What the transfer callbacks see of one request.
struct Transfer {
    CURL* curl = nullptr;
    std::string body;
    // True once a final response head (not a 1xx, not a redirect that will be followed) has
    // arrived in full; a later status line starts a new head and clears it.
    bool head_done = false;
    // Belongs to the current head only: it tells a 3xx that libcurl will follow from one that is
    // the final answer.
    bool location_seen = false;
};

// Only `text` is folded, so `prefix` must be given in lower case: a "Location:" line matches
// "location:".
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// libcurl hands over one complete header line per call, without a terminating NUL, for redirects
// and interim answers too. Returning any other count than the one received would abort the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t.head_done = false;
        t.location_seen = false;
    } else if (starts_with_ignoring_case(line, "location:")) {
        t.location_seen = true;
    } else if (line == "\r\n" || line == "\n") {
        // The blank line ends the head. For a 302 with a Location and then a 200, the first blank
        // line leaves head_done false and the second sets it; a 304 without a Location is final at
        // once.
        long code = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
        const bool interim = code < 200;
        const bool followed = code >= 300 && code <= 399 && t.location_seen;
        t.head_done = !interim && !followed;
    }
    return size * count;
}

// May run many times for one body, so each piece is appended. Refusing a piece ends the transfer
// with CURLE_WRITE_ERROR, which check_for_updates counts as answered and then reports by its
// status.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    // The body of an error answer is never read.
    if (code < 200 || code > 299) return CURL_WRITEFUNC_ERROR;
    t.body.append(data, size * count);
    return size * count;
}

void init_curl_once() {
    static std::once_flag once;
    // Simultaneous first checks wait here for one global initialisation, which older libcurl
    // builds do not allow on several threads at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string describe(std::string_view kind, const std::string& url, const char* detail) {
    std::string text(kind);
    if (!url.empty()) text += " for url (" + url + ")";
    if (detail != nullptr && *detail != '\0') text += std::string(": ") + detail;
    return text;
}

// A member that is a JSON string, or the fallback.
std::string string_member(const Json& value, const char* name, std::string_view fallback) {
    if (value.is_object()) {
        const auto it = value.find(name);
        // get<std::string>() throws on another type, and the caller reads members outside its try
        // block, so the type is tested first.
        if (it != value.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

// The numbers of a dotted version text, in order, after dropping every piece that is not one.
std::vector<uint32_t> version_components(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    // Dropped pieces leave no gap: "1.x.3" gives {1, 3}, and "v1.2.3-beta" gives {1, 2} because
    // "3-beta" is not a number.
    std::vector<uint32_t> numbers;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (piece.starts_with('+')) piece.remove_prefix(1);
        bool ok = !piece.empty();
        uint64_t value = 0;
        for (char c : piece) {
            // The limit is tested before each multiplication, so value stays at or below
            // 4294967295 * 10 + 9 and cannot overflow 64 bits. The text 4294967296 leaves the loop
            // with ok still true and is dropped by the test after it.
            if (c < '0' || c > '9' || value > 0xFFFFFFFFull) {
                ok = false;
                break;
            }
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (ok && value <= 0xFFFFFFFFull) numbers.push_back(static_cast<uint32_t>(value));
        if (dot == std::string_view::npos) break;
        // For a text ending in a dot, start becomes its length, which find and substr accept: one
        // last empty piece, not counted as a number.
        start = dot + 1;
    }
    return numbers;
}

}  // namespace

bool version_is_newer(std::string_view candidate, std::string_view reference) {
    const auto a = version_components(candidate);
    const auto b = version_components(reference);
    // The first differing number decides: 1.10 is newer than 1.9 since 10 > 9. 1.2 against 1.2.0
    // compares 0 with 0 at the end and is not newer.
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const uint32_t x = i < a.size() ? a[i] : 0;
        const uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

std::string http_status_text(long code) {
    // The reason phrases of RFC 9110, section 15.
    const char* phrase = nullptr;
    switch (code) {
        case 100: phrase = "Continue"; break;
        case 101: phrase = "Switching Protocols"; break;
        case 200: phrase = "OK"; break;
        case 201: phrase = "Created"; break;
        case 202: phrase = "Accepted"; break;
        case 203: phrase = "Non-Authoritative Information"; break;
        case 204: phrase = "No Content"; break;
        case 205: phrase = "Reset Content"; break;
        case 206: phrase = "Partial Content"; break;
        case 300: phrase = "Multiple Choices"; break;
        case 301: phrase = "Moved Permanently"; break;
        case 302: phrase = "Found"; break;
        case 303: phrase = "See Other"; break;
        case 304: phrase = "Not Modified"; break;
        case 305: phrase = "Use Proxy"; break;
        case 307: phrase = "Temporary Redirect"; break;
        case 308: phrase = "Permanent Redirect"; break;
        case 400: phrase = "Bad Request"; break;
        case 401: phrase = "Unauthorized"; break;
        case 402: phrase = "Payment Required"; break;
        case 403: phrase = "Forbidden"; break;
        case 404: phrase = "Not Found"; break;
        case 405: phrase = "Method Not Allowed"; break;
        case 406: phrase = "Not Acceptable"; break;
        case 407: phrase = "Proxy Authentication Required"; break;
        case 408: phrase = "Request Timeout"; break;
        case 409: phrase = "Conflict"; break;
        case 410: phrase = "Gone"; break;
        case 411: phrase = "Length Required"; break;
        case 412: phrase = "Precondition Failed"; break;
        case 413: phrase = "Content Too Large"; break;
        case 414: phrase = "URI Too Long"; break;
        case 415: phrase = "Unsupported Media Type"; break;
        case 416: phrase = "Range Not Satisfiable"; break;
        case 417: phrase = "Expectation Failed"; break;
        case 421: phrase = "Misdirected Request"; break;
        case 422: phrase = "Unprocessable Content"; break;
        case 426: phrase = "Upgrade Required"; break;
        case 500: phrase = "Internal Server Error"; break;
        case 501: phrase = "Not Implemented"; break;
        case 502: phrase = "Bad Gateway"; break;
        case 503: phrase = "Service Unavailable"; break;
        case 504: phrase = "Gateway Timeout"; break;
        case 505: phrase = "HTTP Version Not Supported"; break;
        // Codes outside the table keep a null phrase, so 299 becomes "299 <unknown status code>".
        default: break;
    }
    return std::to_string(code) + " " + (phrase ? phrase : "<unknown status code>");
}

std::expected<UpdateInfo, std::string> check_for_updates(const std::string& base_url,
                                                         std::chrono::milliseconds timeout) {
    const std::string url = base_url + "/online/update/version-" + std::string(kUpdatePlatform) + ".json";
    const std::string default_download = base_url + "/download";

    init_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return std::unexpected("Failed to create HTTP client: builder error");

    // libcurl keeps raw pointers to transfer and error, so both must stay in place while
    // curl_easy_perform runs.
    Transfer transfer;
    transfer.curl = curl.get();
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    // Only web addresses, also after a redirect; certificate checks stay at their default (on).
    const bool configured =
        curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    // One refused option, such as a protocol list the linked libcurl does not know, stops the &&
    // chain and no request is sent. NOSIGNAL keeps timeouts from using signals, which matters with
    // several threads. A timeout of 0 would mean no limit.
    if (!configured) return std::unexpected("Failed to create HTTP client: builder error");

    const CURLcode rc = curl_easy_perform(c);
    // libcurl does not fill the buffer for every error; its generic text for the code stands in
    // then.
    const char* detail = error[0] != '\0' ? error : curl_easy_strerror(rc);
    // Tested before `answered`: the last redirect's head was complete but not final, so head_done
    // is false and the failure would read as a sending error.
    if (rc == CURLE_TOO_MANY_REDIRECTS)
        return std::unexpected("Failed to check for updates: " + describe("error following redirect", url, detail));
    // No complete response head: nothing was answered (refused, unresolved, TLS, or the timeout).
    // A finished transfer, or one that our body callback stopped, did have its head.
    const bool answered = transfer.head_done || rc == CURLE_OK || rc == CURLE_WRITE_ERROR;
    if (!answered)
        return std::unexpected("Failed to check for updates: " + describe("error sending request", url, detail));

    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // The status goes before rc: a 404 with a body ends as CURLE_WRITE_ERROR through on_body, yet
    // the caller gets "Server returned error: 404 Not Found".
    if (code < 200 || code > 299) return std::unexpected("Server returned error: " + http_status_text(code));
    // The head arrived but the body did not, in full or in time.
    if (rc != CURLE_OK)
        return std::unexpected("Failed to parse version info: " +
                               describe("error decoding response body", url, detail));

    Json descriptor;
    try {
        descriptor = Json::parse(transfer.body);
    } catch (const Json::exception& e) {
        return std::unexpected("Failed to parse version info: " + describe("error decoding response body", "", e.what()));
    }

    UpdateInfo info;
    info.current_version = std::string(kCurrentVersion);
    // A descriptor without a string version falls back to the running one, which equals itself:
    // the check succeeds and offers no update.
    info.latest_version = string_member(descriptor, "version", kCurrentVersion);
    info.download_url = string_member(descriptor, "download_url", default_download);
    info.update_available = version_is_newer(info.latest_version, kCurrentVersion);
    info.platform = std::string(kUpdatePlatform);
    return info;
}

}  // namespace dupliscope
