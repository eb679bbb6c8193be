/*
 * Finds the largest picture size coded in a HEIF file's HEVC streams by parsing headers alone,
 * without decoding. Control runs from the meta box down to each decoder configuration, then to
 * each sequence parameter set (SPS) in it, whose bits are read up to the width and height. The
 * results are compared by area on the way back up. An empty optional means that no SPS was found,
 * while an error means that a configuration was cut short or an SPS could not be read, so callers
 * must keep the two apart.
 */
#include "engine/imaging/hevc_coded_size.hpp"

#include <array>
#include <vector>

#include "engine/heic/heic_exif_thumbnail.hpp"

namespace dupliscope::imaging {

namespace {

constexpr uint8_t kSpsNalType = 33;

// Reads bits from the most significant end of each byte. Running past the end clears ok_ for good,
// so a caller may make a whole run of reads and test ok() once before trusting any of them.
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
        // The loop also consumes the 1 bit that ends the zeros. For 00101, zeros is 2 and the two
        // bits left are 01, giving 3 + 1 = 4. With 32 zeros the result can exceed 32 bits, so
        // callers check the range.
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
            // Counting restarts after a dropped byte, so in 00 00 03 03 only the first 03 goes.
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

// Big-endian read with no bounds check: the caller first makes sure that at + width fits.
uint64_t be(std::span<const uint8_t> b, size_t at, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = v << 8 | b[at + i];
    return v;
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
            // Subtracting cannot wrap, since the check above keeps at within the body.
            if (length > body.size() - at) return std::unexpected("truncated decoder configuration");
            if (type == kSpsNalType) {
                const auto size = hevc_sps_picture_size(body.subspan(at, length));
                // One unreadable SPS fails the whole lookup, as skipping it could understate the
                // largest size.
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
    // The NAL header takes two bytes, and the escapes must go before any bit is counted.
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
    // The flags fill 16 bits whenever there are sub-layers: with 2 of them, 4 bits of flags and 12
    // of padding.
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
    RegularFileSource source(file);
    auto meta = read_meta_box(source);
    if (!meta) return std::unexpected(std::move(meta.error()));
    if (!*meta) return std::nullopt;
    return largest_hevc_picture_size(**meta);
}

std::expected<std::optional<ImageSize>, std::string> largest_hevc_picture_size(const MetaBoxBytes& meta) {
    const std::span<const uint8_t> all(meta.bytes);
    // The decoder configurations are item properties: meta > iprp > ipco > hvcC.
    const auto iprp = find_child_box(all, meta.first_child, "iprp");
    if (!iprp) return std::nullopt;
    const auto properties = all.subspan(iprp->offset, iprp->size);
    const auto ipco = find_child_box(properties, 8, "ipco");
    if (!ipco) return std::nullopt;
    const auto container = properties.subspan(ipco->offset, ipco->size);
    std::optional<ImageSize> largest;
    // Offsets are relative to the span searched, and 8 skips a box's own header. Every hvcC
    // counts, whichever item uses it.
    for (auto box = find_child_box(container, 8, "hvcC"); box; box = find_child_box(container, box->offset + box->size, "hvcC")) {
        auto size = largest_in_hvcc(container.subspan(box->offset + 8, box->size - 8));
        if (!size) return std::unexpected(size.error());
        if (*size && (!largest || uint64_t{(*size)->first} * (*size)->second >
                                      uint64_t{largest->first} * largest->second))
            largest = *size;
    }
    return largest;
}

}  // namespace dupliscope::imaging
