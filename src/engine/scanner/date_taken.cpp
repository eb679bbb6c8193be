/*
 * Turns Exif date tags into seconds since 1970. A tag's value is first reduced to the text worth
 * parsing, then read field by field with colons or dashes between the date parts, checked against
 * the calendar and converted by day arithmetic. The seconds stay signed inside, so that a date
 * before 1970 can end the search through the tags and yet be reported as no date.
 */
#include "engine/scanner/date_taken.hpp"

#include "engine/scanner/file_types.hpp"

namespace dupliscope {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "dddd:dd:dd dd:dd:dd" at the start of the text.
bool starts_with_exif_datetime(std::string_view s) {
    static constexpr std::string_view shape = "dddd:dd:dd dd:dd:dd";
    if (s.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !is_digit(s[i]) : s[i] != shape[i]) return false;
    }
    return true;
}

// Reads 1 to max_digits decimal digits.
bool read_number(std::string_view& s, size_t max_digits, int& out) {
    size_t n = 0;
    // Callers ask for at most 4 digits, so the value stays below 10000 and cannot overflow an int.
    out = 0;
    while (n < max_digits && n < s.size() && is_digit(s[n])) out = out * 10 + (s[n++] - '0');
    if (n == 0) return false;
    s.remove_prefix(n);
    return true;
}

bool read_literal(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int m, int d) {
    // Years are counted from March, which puts the leap day at the end: January and February
    // belong to the year before.
    y -= m <= 2;
    // Rounds down for negative years too. January of year 0 becomes year -1, which must fall in
    // era -1 and not in era 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year, from 0. March gives 0 and April (153 * 1 + 2) / 5 = 31, the
    // length of March.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the era is 4, yoe 369, doy 306 and doe
    // 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

std::optional<int64_t> parse_with(std::string_view s, char date_sep) {
    int y, mo, d, h, mi, se;
    // Each read consumes its part of the text, so the order of the calls is the format. Fields may
    // be shorter than their limit: "2021:3:5 7:08:09" parses.
    if (!read_number(s, 4, y) || !read_literal(s, date_sep) || !read_number(s, 2, mo) ||
        !read_literal(s, date_sep) || !read_number(s, 2, d) || !read_literal(s, ' ') || !read_number(s, 2, h) ||
        !read_literal(s, ':') || !read_number(s, 2, mi) || !read_literal(s, ':') || !read_number(s, 2, se) ||
        !s.empty())
        return std::nullopt;
    // The month is checked before days_in_month uses it as an array index. A leap second, 60, is
    // rejected.
    if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || se > 59) return std::nullopt;
    return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
}

// Signed seconds, so a valid date before 1970 still counts as parsed.
std::optional<int64_t> parse_date_time(std::string_view text) {
    if (auto seconds = parse_with(text, ':')) return seconds;
    return parse_with(text, '-');
}

}  // namespace

std::optional<std::string> date_text_of(const ExifText& value) {
    if (!value.is_ascii) return std::nullopt;
    std::string_view text = value.text;
    if (starts_with_exif_datetime(text)) return std::string(text.substr(0, 19));
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

std::optional<uint64_t> parse_date_text(std::string_view text) {
    auto seconds = parse_date_time(text);
    if (!seconds || *seconds < 0) return std::nullopt;
    return static_cast<uint64_t>(*seconds);
}

std::optional<uint64_t> date_taken_from(const ExifSummary& exif, bool raw) {
    const std::optional<ExifText>* order[] = {&exif.date_time_original, &exif.date_time_digitized, &exif.date_time};
    // Files that are not RAW get only the first tag of the order.
    const size_t tries = raw ? 3 : 1;
    for (size_t i = 0; i < tries; ++i) {
        if (!order[i]->has_value()) continue;
        auto text = date_text_of(**order[i]);
        // A value that is not ASCII does not end the search; the next tag is tried, if there is
        // one.
        if (!text) continue;
        // The first tag that parses decides, even when it names a moment before 1970.
        if (parse_date_time(*text)) return parse_date_text(*text);
    }
    return std::nullopt;
}

std::optional<uint64_t> read_date_taken(const std::string& path) {
    const bool raw = is_raw_extension(path);
    auto exif = read_exif_summary(path);
    if (!exif) return std::nullopt;
    return date_taken_from(*exif, raw);
}

}  // namespace dupliscope
