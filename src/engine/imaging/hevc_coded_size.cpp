#include "engine/imaging/hevc_coded_size.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace dupliscope::imaging {

namespace {

// The item properties sit in the 'meta' box; one larger than this is not read.
constexpr uint64_t kMaxMetaBytes = uint64_t{16} << 20;
// Top-level boxes looked at before 'meta' is given up for missing.
constexpr int kMaxTopLevelBoxes = 64;
constexpr uint8_t kSpsNalType = 33;

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    uint64_t bits(unsigned n) {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (position_ >= bytes_.size() * 8) {
                ok_ = false;
                return 0;
            }
            v = v << 1 | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1);
            ++position_;
        }
        return v;
    }
    // Unsigned Exp-Golomb; at most 32 bits of value.
    uint64_t ue() {
        unsigned zeros = 0;
        while (ok_ && bits(1) == 0)
            if (++zeros > 32) ok_ = false;
        return ok_ ? (uint64_t{1} << zeros) - 1 + bits(zeros) : 0;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    bool ok_ = true;
};

// The NAL unit's payload without its emulation prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> rbsp_of(std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    out.reserve(payload.size());
    int zeros = 0;
    for (uint8_t b : payload) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

uint64_t be(std::span<const uint8_t> b, size_t at, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = v << 8 | b[at + i];
    return v;
}

struct Box {
    std::array<char, 4> type{};
    uint64_t body = 0;  // offset of the body
    uint64_t end = 0;   // offset just past the box
};

// The box whose header starts at `at`, inside [at, limit); nullopt when it does not fit.
std::optional<Box> box_at(std::span<const uint8_t> header, uint64_t at, uint64_t limit) {
    if (header.size() < 8) return std::nullopt;
    Box box;
    std::memcpy(box.type.data(), header.data() + 4, 4);
    uint64_t size = be(header, 0, 4);
    box.body = at + 8;
    if (size == 1) {
        if (header.size() < 16) return std::nullopt;
        size = be(header, 8, 8);
        box.body = at + 16;
    } else if (size == 0) {
        size = limit - at;
    }
    if (size < box.body - at || size > limit - at) return std::nullopt;
    box.end = at + size;
    return box;
}

bool is(const Box& box, const char* type) { return std::memcmp(box.type.data(), type, 4) == 0; }

// The first child of the given type among the boxes that fill [begin, end) of `bytes`.
std::optional<Box> child(std::span<const uint8_t> bytes, uint64_t begin, uint64_t end, const char* type) {
    for (uint64_t at = begin; at < end;) {
        const auto box = box_at(bytes.subspan(at, std::min<uint64_t>(16, end - at)), at, end);
        if (!box) return std::nullopt;
        if (is(*box, type)) return box;
        at = box->end;
    }
    return std::nullopt;
}

// Every SPS in one 'hvcC' body: 22 bytes of configuration, then arrays of NAL units by type.
std::expected<std::optional<ImageSize>, std::string> largest_in_hvcc(std::span<const uint8_t> body) {
    std::optional<ImageSize> largest;
    if (body.size() < 23) return std::unexpected("truncated decoder configuration");
    size_t at = 23;
    for (unsigned array = 0, arrays = body[22]; array < arrays; ++array) {
        if (at + 3 > body.size()) return std::unexpected("truncated decoder configuration");
        const uint8_t type = body[at] & 0x3F;
        const unsigned count = static_cast<unsigned>(be(body, at + 1, 2));
        at += 3;
        for (unsigned n = 0; n < count; ++n) {
            if (at + 2 > body.size()) return std::unexpected("truncated decoder configuration");
            const size_t length = be(body, at, 2);
            at += 2;
            if (length > body.size() - at) return std::unexpected("truncated decoder configuration");
            if (type == kSpsNalType) {
                const auto size = hevc_sps_picture_size(body.subspan(at, length));
                if (!size) return std::unexpected("unreadable sequence parameter set");
                if (!largest || uint64_t{size->first} * size->second > uint64_t{largest->first} * largest->second)
                    largest = size;
            }
            at += length;
        }
    }
    return largest;
}

}  // namespace

std::optional<ImageSize> hevc_sps_picture_size(std::span<const uint8_t> nal) {
    if (nal.size() < 3 || ((nal[0] >> 1) & 0x3F) != kSpsNalType) return std::nullopt;
    const std::vector<uint8_t> rbsp = rbsp_of(nal.subspan(2));
    BitReader r(rbsp);
    r.bits(4);  // sps_video_parameter_set_id
    const unsigned sub_layers = static_cast<unsigned>(r.bits(3));  // sps_max_sub_layers_minus1
    r.bits(1);
    // profile_tier_level: the general part, then the sub-layers' presence flags and parts.
    r.bits(96);
    std::array<bool, 8> profile_present{}, level_present{};
    for (unsigned i = 0; i < sub_layers; ++i) {
        profile_present[i] = r.bits(1) != 0;
        level_present[i] = r.bits(1) != 0;
    }
    if (sub_layers > 0)
        for (unsigned i = sub_layers; i < 8; ++i) r.bits(2);
    for (unsigned i = 0; i < sub_layers; ++i) {
        if (profile_present[i]) r.bits(88);
        if (level_present[i]) r.bits(8);
    }
    r.ue();  // sps_seq_parameter_set_id
    if (r.ue() == 3) r.bits(1);  // chroma_format_idc, separate_colour_plane_flag
    const uint64_t width = r.ue();
    const uint64_t height = r.ue();
    if (!r.ok() || width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) return std::nullopt;
    return ImageSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

std::expected<std::optional<ImageSize>, std::string> largest_hevc_picture_size(const RegularFile& file) {
    const uint64_t file_size = file.size();
    std::optional<Box> meta;
    uint64_t at = 0;
    for (int n = 0; n < kMaxTopLevelBoxes && at < file_size && !meta; ++n) {
        std::array<uint8_t, 16> header{};
        const auto got = pread_fully(file.fd.get(), header, at);
        if (!got) return std::unexpected("read error");
        const auto box = box_at(std::span<const uint8_t>(header).first(*got), at, file_size);
        if (!box) break;
        if (is(*box, "meta")) meta = box;
        at = box->end;
    }
    if (!meta) return std::nullopt;
    if (meta->end - meta->body > kMaxMetaBytes) return std::unexpected("the 'meta' box is too large");
    std::vector<uint8_t> bytes(meta->end - meta->body);
    const auto got = pread_fully(file.fd.get(), bytes, meta->body);
    if (!got || *got != bytes.size()) return std::unexpected("read error");

    // 'meta' is a full box: four bytes of version and flags before its children.
    const std::span<const uint8_t> all(bytes);
    const auto iprp = child(all, std::min<uint64_t>(4, all.size()), all.size(), "iprp");
    if (!iprp) return std::nullopt;
    const auto ipco = child(all, iprp->body, iprp->end, "ipco");
    if (!ipco) return std::nullopt;
    std::optional<ImageSize> largest;
    for (uint64_t p = ipco->body; p < ipco->end;) {
        const auto box = box_at(all.subspan(p, std::min<uint64_t>(16, ipco->end - p)), p, ipco->end);
        if (!box) break;
        if (is(*box, "hvcC")) {
            auto size = largest_in_hvcc(all.subspan(box->body, box->end - box->body));
            if (!size) return std::unexpected(size.error());
            if (*size && (!largest || uint64_t{(*size)->first} * (*size)->second >
                                          uint64_t{largest->first} * largest->second))
                largest = *size;
        }
        p = box->end;
    }
    return largest;
}

}  // namespace dupliscope::imaging
