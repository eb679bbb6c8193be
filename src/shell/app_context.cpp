/*
 * Gathers configuration, page, icon, permissions and scripts into one AppContext, turning the
 * package version and the development URL from text into fields on the way. Both parsers narrow a
 * string_view over the input step by step and copy the pieces into their result. Malformed text
 * ends in std::invalid_argument, which build_app_context lets through, so its caller gets a whole
 * context or none.
 */
#include "shell/app_context.hpp"

#include <charconv>
#include <stdexcept>

#include "shell/page_scripts.hpp"

namespace dupliscope {

namespace {

uint64_t parse_number(std::string_view text, const std::string& whole) {
    uint64_t value = 0;
    // "0" is a valid part, "01" is not.
    const bool leading_zero = text.size() > 1 && text.front() == '0';
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end check turns down "3x";
    // a value beyond 64 bits shows up in ec.
    if (text.empty() || leading_zero || ec != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("invalid version: " + whole);
    return value;
}

}  // namespace

SemanticVersion parse_semantic_version(const std::string& text) {
    SemanticVersion v;
    std::string_view rest = text;
    // The build part is cut off first because it may itself contain a dash: "1.2.3+a-b" has build
    // "a-b" and no pre-release. "1.2.3-rc.1+b5" gives build "b5", pre-release "rc.1" and leaves
    // "1.2.3".
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre_release = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
    }
    const auto first = rest.find('.');
    const auto second = first == std::string_view::npos ? first : rest.find('.', first + 1);
    // Exactly two dots must remain. Dots in the pre-release or build are already gone and do not
    // count.
    if (second == std::string_view::npos || rest.find('.', second + 1) != std::string_view::npos)
        throw std::invalid_argument("invalid version: " + text);
    v.major = parse_number(rest.substr(0, first), text);
    v.minor = parse_number(rest.substr(first + 1, second - first - 1), text);
    v.patch = parse_number(rest.substr(second + 1), text);
    return v;
}

ParsedUrl parse_url(const std::string& text) {
    ParsedUrl url;
    const auto sep = text.find("://");
    if (sep == std::string::npos || sep == 0) throw std::invalid_argument("invalid URL: " + text);
    url.scheme = text.substr(0, sep);
    std::string_view rest = std::string_view(text).substr(sep + 3);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // Without a slash the authority is all of the rest and the path becomes "/".
    url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        auto port = authority.substr(colon + 1);
        // Parsing straight into the 16-bit field makes a port above 65535 an error. With no colon
        // the port stays 0, meaning none was given.
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), url.port);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size())
            throw std::invalid_argument("invalid URL: " + text);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) throw std::invalid_argument("invalid URL: " + text);
    url.host = authority;
    return url;
}

AppContext build_app_context() {
    AppContext context;
    context.config = config::app_configuration();
    // The page and the icon bytes are referred to, not copied, so both must outlive the context.
    context.page = &embedded_page();
    context.window_icon = std::span<const unsigned char>(config::kWindowIcon);
    context.package = config::package_record();
    context.package_version = parse_semantic_version(context.package.version);
    context.dev_url = parse_url(context.config.build.dev_url);
    context.permissions = resolve_permissions(config::capabilities());
    context.global_api_scripts = global_api_scripts();
    return context;
}

}  // namespace dupliscope
