/*
 * Maps a request address to an embedded asset and builds the complete answer for it: status,
 * content type, headers and body. serve reduces the address to a decoded path, tries a fixed
 * series of asset keys and takes the first that can be read. The type comes from the leading bytes
 * where they are telling and from the extension otherwise, and HTML documents also get the page
 * policy with their own hashes worked in. Nothing is kept between requests, so each answer depends
 * on the arguments alone.
 */
#include "shell/serve.hpp"

#include "engine/core/utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace dupliscope {

namespace {


// Only the text is converted to capitals, so the prefix has to be given in capitals or its letters
// can't match.
bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i]))
            return false;
    return true;
}

// The value 0 to 15 of one hexadecimal digit, or -1 for any other character, which lets the caller
// leave a malformed escape as it is.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> sniff(std::string_view data) {
    // The length is compared first, so data shorter than the signature is a plain mismatch and is
    // not read past its end.
    auto has = [&](std::string_view sig, size_t at = 0) {
        return data.size() >= at + sig.size() && data.substr(at, sig.size()) == sig;
    };
    using namespace std::string_view_literals;
    if (has("\x89PNG\r\n\x1A\n"sv)) return "image/png";
    if (has("\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (has("GIF87a") || has("GIF89a")) return "image/gif";
    if (has("RIFF") && has("WEBP", 8)) return "image/webp";
    // The sv suffix keeps the zero bytes: as a plain C string this signature would end at its
    // first byte and match everything long enough.
    if ((has("wOFF") || has("wOF2")) && has("\x00\x01\x00\x00"sv, 4)) return "application/font-woff";
    // Markup, after leading white space, as the HTML sniffing patterns describe it.
    size_t i = 0;
    while (i < data.size() &&
           (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r' || data[i] == '\f'))
        ++i;
    const std::string_view rest = data.substr(i);
    static constexpr std::array<std::string_view, 17> kTags = {
        "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
        "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
    for (auto tag : kTags) {
        // The data has to go on past the tag, because the character behind it is read next.
        if (!starts_with_ci(rest, tag) || rest.size() <= tag.size()) continue;
        const char after = rest[tag.size()];
        // The tag name must end here, so "<B>" counts as HTML while "<BLOCK>" does not match
        // through "<B".
        if (after == ' ' || after == '>') return "text/html";
    }
    return std::nullopt;
}

std::string from_extension(std::string_view path) {
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    // Only the part after the last dot counts, in small letters: "app.min.JS" gives "js" and so
    // "text/javascript".
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/vnd.microsoft.icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
    };
    for (auto [name, type] : kTypes)
        if (name == ext) return std::string(type);
    return "application/octet-stream";
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

// Names are compared exactly, including case. The pointer leads into the headers list and holds
// only as long as that list is unchanged; null means there is no such header.
const std::string* ServeResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return &value;
    return nullptr;
}

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits have to be present: a "%" among the last two characters, or one followed by
        // other characters, is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // For "%41" the digits are 4 and 1, which gives 4 * 16 + 1 = 65, the letter "A".
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    // The text is checked as UTF-8 only once all bytes are in place, since one character may be
    // spread over several escapes: "%C3%A9" is a single letter.
    return utf8_lossy(bytes);
}

std::string content_type_for(std::string_view requested_path, std::string_view data) {
    // SVG files skip the sniffing: one that opens with a comment would match the "<!--" pattern
    // and be taken for HTML.
    const bool svg = requested_path.size() >= 4 && requested_path.substr(requested_path.size() - 4) == ".svg";
    if (!svg)
        if (auto sniffed = sniff(data)) return *sniffed;
    return from_extension(requested_path);
}

// Splits the policy into directives, adds the hashes and joins it again. From "img-src *" and one
// script hash H it makes "img-src *; script-src 'self' H".
std::string page_policy(std::string_view configured, const std::vector<PolicyHash>& hashes) {
    struct Directive {
        std::string name;
        std::vector<std::string> sources;
    };
    std::vector<Directive> directives;
    size_t start = 0;
    while (start <= configured.size()) {
        // The last directive needs no semicolon: the end of the text closes it, and start then
        // moves past the size, which ends the loop. Empty parts, as from ";;", are left out.
        auto end = configured.find(';', start);
        if (end == std::string_view::npos) end = configured.size();
        auto part = trim(configured.substr(start, end - start));
        if (!part.empty()) {
            Directive d;
            size_t pos = 0;
            while (pos < part.size()) {
                while (pos < part.size() && std::isspace(static_cast<unsigned char>(part[pos]))) ++pos;
                size_t word_end = pos;
                while (word_end < part.size() && !std::isspace(static_cast<unsigned char>(part[word_end])))
                    ++word_end;
                if (word_end > pos) {
                    // The first word of a part is the directive's name, and the words after it are
                    // its sources.
                    if (d.name.empty())
                        d.name = part.substr(pos, word_end - pos);
                    else
                        d.sources.emplace_back(part.substr(pos, word_end - pos));
                }
                pos = word_end;
            }
            directives.push_back(std::move(d));
        }
        start = end + 1;
    }
    auto add = [&](std::string_view name, std::string_view hash) {
        auto it = std::find_if(directives.begin(), directives.end(),
                               [&](const Directive& d) { return d.name == name; });
        // Inserting may move the vector's elements, so the iterator is taken anew from insert.
        if (it == directives.end())
            it = directives.insert(directives.end(), Directive{std::string(name), {}});
        // 'self' goes in once, at the front, however many hashes follow for the same directive.
        if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
            it->sources.insert(it->sources.begin(), "'self'");
        it->sources.emplace_back(hash);
    };
    for (const auto& hash : hashes)
        add(hash.kind == PolicyHash::Kind::script ? "script-src" : "style-src", hash.text);
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

ServeResponse serve(std::string_view url, const PageAssetSet& assets, std::string_view origin,
                    const std::optional<std::string>& policy) {
    // 1. The path: the address without query and fragment, after the page's origin.
    url = url.substr(0, url.find_first_of("?#"));
    // Stays empty for an address outside the origin, which then gets the start page like an empty
    // path does.
    std::string_view raw;
    // A slash or the end must follow the origin, so that a longer host name beginning with the
    // same letters is not taken for it.
    if (url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/'))
        raw = url.substr(origin.size());
    // 2. One trailing slash dropped, escapes decoded, the leading slash removed.
    if (raw.ends_with('/')) raw.remove_suffix(1);
    // Query and fragment were cut before this, so an escaped "%3F" or "%23" stays part of the
    // path.
    std::string path = percent_decode_lossy(raw);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    // 3. The first candidate that exists and decompresses is served.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                      "/index.html"};
    // For "/docs/" the keys are "/docs", "/docs.html", "/docs/index.html" and at last
    // "/index.html". An unknown path therefore shows the start page instead of an error.
    for (const auto& key : candidates) {
        auto data = assets.lookup(key);
        if (!data) continue;
        ServeResponse response;
        // Takes the requested path and not the key that was found, and has to run before the body
        // is moved out of data below.
        response.content_type = content_type_for(path, *data);
        response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
        // The key decides here: a path without an extension that ends at an HTML document gets the
        // policy too.
        if (key.ends_with(".html") && policy) {
            response.headers.emplace_back("Content-Security-Policy",
                                          page_policy(*policy, assets.policy_hashes(key)));
            response.body = utf8_lossy(*data);  // a document is served as UTF-8 text
        } else {
            response.body = std::move(*data);
        }
        return response;
    }
    // Reached only when even the start page can't be read, since it is the last candidate for
    // every path.
    ServeResponse failure;
    failure.status = 500;
    failure.content_type = "text/plain";
    failure.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    failure.body = "asset not found: " + path;
    return failure;
}

}  // namespace dupliscope
