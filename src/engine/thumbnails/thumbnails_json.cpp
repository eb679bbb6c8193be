/*
 * Writes bytes as JSON number arrays, taking each byte's digits from a table built at compile
 * time. The object writer estimates the total size, then appends each key and its array to one
 * shared buffer.
 */
#include "engine/thumbnails/thumbnails_json.hpp"

#include <array>

#include "engine/core/json.hpp"

namespace dupliscope {

namespace {

struct Decimal {
    std::array<char, 3> digits{};
    uint8_t length = 0;
};

constexpr std::array<Decimal, 256> make_table() {
    std::array<Decimal, 256> table{};
    for (int v = 0; v < 256; ++v) {
        Decimal& d = table[v];
        if (v >= 100) d.digits[d.length++] = static_cast<char>('0' + v / 100);
        // Tests the value, not the digit, so inner zeros stay: 205 gives 2, then 20 % 10 = 0, then
        // 5, while 7 gives one digit.
        if (v >= 10) d.digits[d.length++] = static_cast<char>('0' + v / 10 % 10);
        d.digits[d.length++] = static_cast<char>('0' + v % 10);
    }
    return table;
}

constexpr auto kDecimal = make_table();

}  // namespace

void append_byte_array(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    // Three digits and a comma per byte at most, plus the two brackets.
    out.reserve(out.size() + 4 * bytes.size() + 2);
    out.push_back('[');
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out.push_back(',');
        const Decimal& d = kDecimal[bytes[i]];
        out.insert(out.end(), d.digits.begin(), d.digits.begin() + d.length);
    }
    out.push_back(']');
}

std::vector<uint8_t> byte_array_object(std::span<const ByteArrayEntry> entries) {
    // Two braces, then per entry 8 bytes that cover quotes, colon, brackets and comma. Escapes can
    // make a key longer than counted; the vector then grows, costing just a reallocation.
    size_t total = 2;
    for (const auto& [key, bytes] : entries) total += key.size() + 8 + 4 * bytes.size();
    std::vector<uint8_t> out;
    out.reserve(total);
    out.push_back('{');
    bool first = true;
    for (const auto& [key, bytes] : entries) {
        if (!first) out.push_back(',');
        first = false;
        // Keys are path texts and need the JSON string escapes.
        const std::string quoted = Json(std::string(key)).dump();
        out.insert(out.end(), quoted.begin(), quoted.end());
        out.push_back(':');
        append_byte_array(out, bytes);
    }
    out.push_back('}');
    return out;
}

}  // namespace dupliscope
