#include "engine/core/groups_json_text.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "engine/core/records_json.hpp"
#include "engine/core/utf8.hpp"

namespace dupliscope {

namespace {

std::string_view decimal(uint64_t v, char (&digits)[20]) {
    return {digits, std::to_chars(digits, digits + sizeof digits, v).ptr};
}

// Measures the text without writing it, so the answer is allocated once at its final size
// (exact unless a text member needs escaping).
struct SizeSink {
    size_t size = 0;
    void put(std::string_view s) { size += s.size(); }
    void number(uint64_t v) {
        char digits[20];
        size += decimal(v, digits).size();
    }
    void text(const std::string& s) { size += s.size() + 2; }
};

bool needs_escaping(char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

struct TextSink {
    std::vector<std::uint8_t>& out;
    void put(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
    void number(uint64_t v) {
        char digits[20];
        put(decimal(v, digits));
    }
    // Texts that need escaping go through the JSON library's own writer, so they match its
    // output byte for byte; the rest (nearly all paths) are copied as they are.
    void text(const std::string& s) {
        if (!is_valid_utf8(s)) throw JsonWriteError(kInvalidPathUtf8);
        if (std::ranges::none_of(s, needs_escaping)) {
            out.push_back('"');
            put(s);
            out.push_back('"');
        } else {
            put(Json(s).dump());
        }
    }
};

template <class Sink>
void write_photo(Sink& sink, const ImageMetadata& m) {
    const auto date = [&](const std::optional<uint64_t>& d) { d ? sink.number(*d) : sink.put("null"); };
    sink.put(R"({"path":)");
    sink.text(m.path);
    sink.put(R"(,"name":)");
    sink.text(m.name);
    sink.put(R"(,"size":)");
    sink.number(m.size);
    sink.put(R"(,"date_taken":)");
    date(m.date_taken);
    sink.put(R"(,"date_created":)");
    date(m.date_created);
    sink.put(R"(,"width":)");
    sink.number(m.width);
    sink.put(R"(,"height":)");
    sink.number(m.height);
    sink.put(m.selected ? R"(,"selected":true})" : R"(,"selected":false})");
}

template <class Sink>
void write_groups(Sink& sink, const std::vector<DuplicateGroup>& groups) {
    sink.put("[");
    for (size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) sink.put(",");
        sink.put(R"({"hash_key":)");
        sink.text(groups[g].hash_key);
        sink.put(R"(,"photos":[)");
        const auto& photos = groups[g].photos;
        for (size_t p = 0; p < photos.size(); ++p) {
            if (p > 0) sink.put(",");
            write_photo(sink, photos[p]);
        }
        sink.put("]}");
    }
    sink.put("]");
}

}  // namespace

std::vector<std::uint8_t> duplicate_groups_json_text(const std::vector<DuplicateGroup>& groups) {
    SizeSink size;
    write_groups(size, groups);
    std::vector<std::uint8_t> out;
    out.reserve(size.size);
    TextSink sink{out};
    write_groups(sink, groups);
    return out;
}

}  // namespace dupliscope
