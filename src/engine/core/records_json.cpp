/*
 * Turns records into JSON trees and reads photos and duplicate groups back from such trees.
 * Because Json keeps insertion order, the order in which a writer adds its members is their order
 * in the output. The readers return std::expected and hand the first error text up unchanged:
 * read_duplicate_groups goes through read_duplicate_group and read_photos to read_image_metadata,
 * which ends in read_fields. Photos and groups are accepted either as an object with named members
 * or as an array holding the values in field order.
 */
#include "engine/core/records_json.hpp"

#include <cmath>
#include <limits>

#include "engine/core/utf8.hpp"

namespace dupliscope {

namespace {

// Both arms are wrapped in Json because the conditional needs one common type; an empty optional
// thus becomes an explicit null and the member stays present.
Json optional_u64(const std::optional<uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// ---- reading ---------------------------------------------------------------------------------

using ReadError = std::string;

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

std::expected<std::string, ReadError> read_string(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::expected<bool, ReadError> read_bool(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

// Accepts only integers from 0 to `max`; `type` is merely the name used in the error. With the u32
// limit, 4294967295 passes and 4294967296 gives "invalid value: integer `4294967296`, expected
// u32". A float such as 5.0 is not converted but reported as an invalid type.
std::expected<uint64_t, ReadError> read_unsigned(const Json& v, uint64_t max, std::string_view type) {
    if (v.is_number_unsigned()) {
        const auto value = v.get<uint64_t>();
        if (value > max)
            return std::unexpected("invalid value: integer `" + std::to_string(value) + "`, expected " +
                                   std::string(type));
        return value;
    }
    // is_number_integer() is also true for unsigned values, so this test has to come after the
    // unsigned branch, which always returns.
    if (v.is_number_integer()) {  // negative
        return std::unexpected("invalid value: integer `" + std::to_string(v.get<int64_t>()) +
                               "`, expected " + std::string(type));
    }
    return std::unexpected(invalid_type(v, type));
}

// JSON null is a successful read of an empty optional; the outer expected fails only for a value
// that is neither null nor an unsigned integer.
std::expected<std::optional<uint64_t>, ReadError> read_optional_u64(const Json& v) {
    if (v.is_null()) return std::optional<uint64_t>{};
    auto r = read_unsigned(v, std::numeric_limits<uint64_t>::max(), "u64");
    if (!r) return std::unexpected(r.error());
    return std::optional<uint64_t>{*r};
}

// Reads the eight fields from a lookup that yields each member (or nullptr when missing).
template <class Lookup>
std::expected<ImageMetadata, ReadError> read_fields(Lookup&& member) {
    // The position in this table is the field number passed to `member`. read_image_metadata looks
    // names up in a table of its own and uses the same number as array index, so both tables and
    // the numbers below must change together.
    static constexpr const char* names[] = {"path",  "name",   "size",    "date_taken",
                                            "date_created", "width", "height", "selected"};
    // Required members are reported missing in field order, before any type problem.
    for (int i : {0, 1, 2, 5, 6, 7})
        if (member(i) == nullptr) return std::unexpected(std::string("missing field `") + names[i] + "`");
    // From here on the required members are known to exist and can be dereferenced directly.
    // Values are read in field order, so with several wrong types the earliest field is the one
    // reported.
    ImageMetadata m;
    auto path = read_string(*member(0));
    if (!path) return std::unexpected(path.error());
    m.path = *path;
    auto name = read_string(*member(1));
    if (!name) return std::unexpected(name.error());
    m.name = *name;
    auto size = read_unsigned(*member(2), std::numeric_limits<uint64_t>::max(), "u64");
    if (!size) return std::unexpected(size.error());
    m.size = *size;
    // The two dates are the only members that may be absent: a null pointer from the lookup and a
    // JSON null both leave the optional empty, while a wrong type is still an error.
    for (int i : {3, 4}) {
        const Json* v = member(i);
        if (v == nullptr) continue;
        auto d = read_optional_u64(*v);
        if (!d) return std::unexpected(d.error());
        (i == 3 ? m.date_taken : m.date_created) = *d;
    }
    // The u32 limit is checked on the 64-bit value first, which is what makes the narrowing cast
    // below lossless.
    auto width = read_unsigned(*member(5), std::numeric_limits<uint32_t>::max(), "u32");
    if (!width) return std::unexpected(width.error());
    m.width = static_cast<uint32_t>(*width);
    auto height = read_unsigned(*member(6), std::numeric_limits<uint32_t>::max(), "u32");
    if (!height) return std::unexpected(height.error());
    m.height = static_cast<uint32_t>(*height);
    auto selected = read_bool(*member(7));
    if (!selected) return std::unexpected(selected.error());
    m.selected = *selected;
    return m;
}

}  // namespace

// Strings and floats go through dump(), so a string appears quoted and escaped as in JSON text.
// Arrays and objects are named by kind only, which keeps their contents out of the message.
std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// Checking here makes a bad path fail as JsonWriteError while the tree is being built. Without it
// the bytes would be stored as they are, and the library would throw its own exception type later,
// in dump().
Json path_text(const std::string& path) {
    if (!is_valid_utf8(path)) throw JsonWriteError(kInvalidPathUtf8);
    return Json(path);
}

// The member names and their order are repeated by write_photo in groups_json_text.cpp, which
// promises the same bytes as dumping this tree, so a change here needs the same change there.
Json to_json(const ImageMetadata& m) {
    Json j = Json::object();
    j["path"] = path_text(m.path);
    j["name"] = path_text(m.name);
    j["size"] = m.size;
    j["date_taken"] = optional_u64(m.date_taken);
    j["date_created"] = optional_u64(m.date_created);
    j["width"] = m.width;
    j["height"] = m.height;
    j["selected"] = m.selected;
    return j;
}

// The photos go through the vector template of to_json, which calls the ImageMetadata overload for
// each one; an empty list becomes []. write_groups in groups_json_text.cpp must keep the same
// layout.
Json to_json(const DuplicateGroup& g) {
    Json j = Json::object();
    j["hash_key"] = g.hash_key;
    j["photos"] = to_json(g.photos);
    return j;
}

// The result is flat: the hash members are appended to the photo's own object after `selected`,
// not nested beside a metadata member.
Json to_json(const PhotoRecord& r) {
    Json j = to_json(r.metadata);
    j["file_hash"] = optional_text(r.file_hash);
    j["ahash_hex"] = optional_text(r.ahash_hex);
    j["histogram"] = optional_text(r.histogram);
    return j;
}

Json to_json(const ScanMetadata& m) {
    // A braced list in which each element is a pair starting with a string is taken by the JSON
    // library as an object, not as an array of arrays.
    return Json{{"scan_date", m.scan_date}, {"scan_type", m.scan_type}, {"scan_mode", m.scan_mode}};
}

Json to_json(const ActionHistoryEntry& e) {
    Json j = Json::object();
    j["id"] = e.id;
    j["action_type"] = e.action_type;
    j["file_count"] = e.file_count;
    j["success_count"] = e.success_count;
    j["failed_count"] = e.failed_count;
    j["destination"] = optional_text(e.destination);
    j["timestamp"] = e.timestamp;
    j["scan_type"] = optional_text(e.scan_type);
    j["scan_mode"] = optional_text(e.scan_mode);
    return j;
}

Json to_json(const UpdateInfo& u) {
    Json j = Json::object();
    j["update_available"] = u.update_available;
    j["current_version"] = u.current_version;
    j["latest_version"] = u.latest_version;
    j["download_url"] = u.download_url;
    j["platform"] = u.platform;
    return j;
}

Json to_json(const ScanProgress& p) {
    Json j = Json::object();
    // A folder name comes from the file system and may not be UTF-8, so this writer can throw
    // JsonWriteError.
    j["current_folder"] = path_text(p.current_folder);
    j["folder_index"] = p.folder_index;
    j["total_folders"] = p.total_folders;
    j["images_found"] = p.images_found;
    return j;
}

Json to_json(const CatalogScanProgress& p) {
    Json j = Json::object();
    j["phase"] = p.phase;
    j["processed"] = p.processed;
    j["total"] = p.total;
    j["verified"] = p.verified;
    j["missing"] = p.missing;
    j["cloud_skipped"] = p.cloud_skipped;
    return j;
}

Json to_json(const HashProgress& p) {
    Json j = Json::object();
    j["processed"] = p.processed;
    j["total"] = p.total;
    // JSON has no form for NaN or infinity, so a percentage that is not finite is sent as null.
    j["percentage"] = std::isfinite(p.percentage) ? Json(p.percentage) : Json(nullptr);
    return j;
}

Json to_json(const SimilarityProgress& p) {
    Json j = Json::object();
    j["phase"] = p.phase;
    // The library stores a uint8_t as an unsigned number, so 42 is written as 42 and not as a
    // character.
    j["percentage"] = p.percentage;
    j["pairs_found"] = p.pairs_found;
    return j;
}

Json to_json(const FileOpProgress& p) {
    Json j = Json::object();
    j["processed"] = p.processed;
    j["total"] = p.total;
    j["current_file"] = path_text(p.current_file);
    return j;
}

// Object members with unknown names are ignored, whereas an array must have exactly eight
// elements. In the array form no member can be missing, so a null in a required place is reported
// as a wrong type, not as a missing field.
std::expected<ImageMetadata, std::string> read_image_metadata(const Json& value) {
    static constexpr const char* names[] = {"path",  "name",   "size",    "date_taken",
                                            "date_created", "width", "height", "selected"};
    if (value.is_object()) {
        // The lookup returns pointers into `value`, or nullptr for an absent name; read_fields
        // copies what it needs before returning.
        return read_fields([&](int i) -> const Json* {
            auto it = value.find(names[i]);
            return it == value.end() ? nullptr : &*it;
        });
    }
    if (value.is_array()) {
        if (value.size() < 8)
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected struct ImageMetadata with 8 elements");
        if (value.size() > 8)
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected fewer elements in array");
        // The length checks above must come first, because operator[] on a const array does no
        // bounds check.
        return read_fields([&](int i) -> const Json* { return &value[static_cast<size_t>(i)]; });
    }
    return std::unexpected(invalid_type(value, "struct ImageMetadata"));
}

namespace {
// All or nothing: the first element that fails discards the photos read so far and its error
// becomes the result. An empty array gives an empty list.
std::expected<std::vector<ImageMetadata>, std::string> read_photos(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<ImageMetadata> photos;
    photos.reserve(v.size());
    for (const auto& element : v) {
        auto m = read_image_metadata(element);
        if (!m) return std::unexpected(m.error());
        photos.push_back(std::move(*m));
    }
    return photos;
}
}  // namespace

std::expected<DuplicateGroup, std::string> read_duplicate_group(const Json& value) {
    // Both accepted forms are reduced to these two pointers into `value`, so the reading code
    // below exists once. A missing member is reported before any type problem, and `hash_key`
    // before `photos`.
    const Json* key = nullptr;
    const Json* photos = nullptr;
    if (value.is_object()) {
        auto k = value.find("hash_key");
        auto p = value.find("photos");
        if (k == value.end()) return std::unexpected("missing field `hash_key`");
        if (p == value.end()) return std::unexpected("missing field `photos`");
        key = &*k;
        photos = &*p;
    } else if (value.is_array()) {
        if (value.size() < 2)
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected struct DuplicateGroup with 2 elements");
        if (value.size() > 2)
            return std::unexpected("invalid length " + std::to_string(value.size()) +
                                   ", expected fewer elements in array");
        key = &value[0];
        photos = &value[1];
    } else {
        return std::unexpected(invalid_type(value, "struct DuplicateGroup"));
    }
    auto hash_key = read_string(*key);
    if (!hash_key) return std::unexpected(hash_key.error());
    auto list = read_photos(*photos);
    if (!list) return std::unexpected(list.error());
    return DuplicateGroup{std::move(*hash_key), std::move(*list)};
}

// One bad group fails the whole list, so a caller never receives part of the groups. An empty
// array is valid and gives no groups.
std::expected<std::vector<DuplicateGroup>, std::string> read_duplicate_groups(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<DuplicateGroup> groups;
    groups.reserve(value.size());
    for (const auto& element : value) {
        auto g = read_duplicate_group(element);
        if (!g) return std::unexpected(g.error());
        groups.push_back(std::move(*g));
    }
    return groups;
}

}  // namespace dupliscope
