#pragma once
// A HEIC whose HEVC stream claims another picture size than its container: a small picture is
// encoded with libheif, then the sequence parameter set in its 'hvcC' is rewritten to the new
// coded size while 'ispe' keeps the encoded one. The decoder allocates its pictures at the coded
// size, so the file costs what a picture of that size costs, and encoding it takes milliseconds.
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dupliscope::testing {

namespace heic_detail {

inline uint64_t get_be(const std::string& s, size_t at, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}
inline void set_be(std::string& s, size_t at, uint64_t v, unsigned width) {
    for (unsigned i = width; i-- > 0; v >>= 8) s[at + i] = static_cast<char>(v & 0xFF);
}

// The offset of the first box of `type` among the boxes that fill [begin, end) (32-bit sizes).
inline std::optional<size_t> find_box(const std::string& s, size_t begin, size_t end, const char* type) {
    for (size_t at = begin; at + 8 <= end;) {
        const size_t size = get_be(s, at, 4);
        if (size < 8) return std::nullopt;
        if (s.compare(at + 4, 4, type) == 0) return at;
        at += size;
    }
    return std::nullopt;
}

struct Bits {
    std::vector<bool> bits;
    size_t read = 0;
    bool take() { return bits.at(read++); }
    uint64_t take(unsigned n) {
        uint64_t v = 0;
        while (n-- > 0) v = v << 1 | take();
        return v;
    }
    uint64_t take_ue() {
        unsigned zeros = 0;
        while (!take()) ++zeros;
        return (uint64_t{1} << zeros) - 1 + take(zeros);
    }
};
inline void put(std::vector<bool>& out, uint64_t v, unsigned n) {
    while (n-- > 0) out.push_back(((v >> n) & 1) != 0);
}
inline void put_ue(std::vector<bool>& out, uint64_t v) {
    unsigned length = 0;
    while ((v + 1) >> (length + 1)) ++length;
    put(out, 0, length);
    put(out, v + 1, length + 1);
}

// The SPS NAL unit with its picture size replaced.
inline std::string rewrite_sps(const std::string& nal, uint32_t width, uint32_t height) {
    Bits in;
    int zeros = 0;
    for (size_t i = 2; i < nal.size(); ++i) {  // the payload without emulation prevention
        const auto b = static_cast<uint8_t>(nal[i]);
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        for (int k = 7; k >= 0; --k) in.bits.push_back(((b >> k) & 1) != 0);
    }
    size_t stop = in.bits.size();  // the RBSP stop bit is the last one bit
    while (stop > 0 && !in.bits[stop - 1]) --stop;
    --stop;
    std::vector<bool> out;
    in.take(4);
    const unsigned sub_layers = static_cast<unsigned>(in.take(3));
    if (sub_layers != 0) throw std::runtime_error("expected a single-layer stream");
    in.take(1 + 96);
    in.take_ue();
    if (in.take_ue() == 3) in.take(1);
    out.assign(in.bits.begin(), in.bits.begin() + static_cast<std::ptrdiff_t>(in.read));
    in.take_ue();
    in.take_ue();
    put_ue(out, width);
    put_ue(out, height);
    out.insert(out.end(), in.bits.begin() + static_cast<std::ptrdiff_t>(in.read),
               in.bits.begin() + static_cast<std::ptrdiff_t>(stop));
    out.push_back(true);
    while (out.size() % 8 != 0) out.push_back(false);
    std::string result = nal.substr(0, 2);
    zeros = 0;
    for (size_t i = 0; i < out.size(); i += 8) {
        uint8_t b = 0;
        for (size_t k = 0; k < 8; ++k) b = static_cast<uint8_t>(b << 1 | out[i + k]);
        if (zeros >= 2 && b <= 3) {
            result.push_back(3);
            zeros = 0;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        result.push_back(static_cast<char>(b));
    }
    return result;
}

// Where each extent of each item lies in 'iloc', for rewriting offsets and lengths in place.
struct ExtentFields {
    uint32_t item = 0;
    size_t base_at = 0;
    unsigned base_size = 0;
    size_t offset_at = 0;
    unsigned offset_size = 0;
    size_t length_at = 0;
    unsigned length_size = 0;
};

inline std::vector<ExtentFields> iloc_extents(const std::string& s, size_t iloc) {
    size_t at = iloc + 8;
    const unsigned version = static_cast<uint8_t>(s[at]);
    at += 4;
    const unsigned offset_size = static_cast<uint8_t>(s[at]) >> 4, length_size = static_cast<uint8_t>(s[at]) & 15;
    const unsigned base_size = static_cast<uint8_t>(s[at + 1]) >> 4;
    const unsigned index_size = version >= 1 ? static_cast<uint8_t>(s[at + 1]) & 15 : 0;
    at += 2;
    const unsigned id_size = version < 2 ? 2 : 4;
    const uint64_t items = get_be(s, at, id_size);
    at += id_size;
    std::vector<ExtentFields> out;
    for (uint64_t i = 0; i < items; ++i) {
        ExtentFields f;
        f.item = static_cast<uint32_t>(get_be(s, at, id_size));
        at += id_size + (version >= 1 ? 2 : 0) + 2;
        f.base_at = at;
        f.base_size = base_size;
        at += base_size;
        const uint64_t extents = get_be(s, at, 2);
        at += 2;
        for (uint64_t e = 0; e < extents; ++e) {
            at += index_size;
            f.offset_at = at;
            f.offset_size = offset_size;
            at += offset_size;
            f.length_at = at;
            f.length_size = length_size;
            at += length_size;
            out.push_back(f);
        }
    }
    return out;
}

// Adds `delta` to every file offset in 'iloc' that points past `from`: an item's base offset, or
// its extents' offsets where it has no base.
inline void shift_item_offsets(std::string& s, size_t iloc, size_t from, int64_t delta) {
    auto shift = [&](size_t field, unsigned width) {
        if (width == 0) return;
        const uint64_t v = get_be(s, field, width);
        if (v > from) set_be(s, field, static_cast<uint64_t>(static_cast<int64_t>(v) + delta), width);
    };
    size_t base_shifted = 0;
    for (const auto& f : iloc_extents(s, iloc)) {
        const uint64_t base = f.base_size > 0 ? get_be(s, f.base_at, f.base_size) : 0;
        if (base == 0) shift(f.offset_at, f.offset_size);
        if (f.base_at != base_shifted) {  // once per item, whatever its number of extents
            shift(f.base_at, f.base_size);
            base_shifted = f.base_at;
        }
    }
}

}  // namespace heic_detail

// The libheif-written HEIC `heic` with its stream's coded size set to width x height.
inline std::string heic_with_coded_size(std::string heic, uint32_t width, uint32_t height) {
    using namespace heic_detail;
    const auto meta = find_box(heic, 0, heic.size(), "meta");
    if (!meta) throw std::runtime_error("no meta box");
    const size_t meta_end = *meta + get_be(heic, *meta, 4);
    const auto iprp = find_box(heic, *meta + 12, meta_end, "iprp");
    const auto ipco = iprp ? find_box(heic, *iprp + 8, *iprp + get_be(heic, *iprp, 4), "ipco") : std::nullopt;
    const auto hvcc = ipco ? find_box(heic, *ipco + 8, *ipco + get_be(heic, *ipco, 4), "hvcC") : std::nullopt;
    if (!hvcc) throw std::runtime_error("no hvcC box");
    // The NAL arrays follow 22 bytes of configuration and their count.
    size_t at = *hvcc + 8 + 23;
    std::optional<size_t> sps;
    for (unsigned array = 0, arrays = static_cast<uint8_t>(heic[*hvcc + 8 + 22]); array < arrays && !sps; ++array) {
        const unsigned type = static_cast<uint8_t>(heic[at]) & 0x3F;
        const uint64_t count = get_be(heic, at + 1, 2);
        at += 3;
        for (uint64_t n = 0; n < count; ++n) {
            if (type == 33 && !sps) sps = at;
            at += 2 + get_be(heic, at, 2);
        }
    }
    if (!sps) throw std::runtime_error("no SPS");
    const size_t old_length = get_be(heic, *sps, 2);
    const std::string nal = rewrite_sps(heic.substr(*sps + 2, old_length), width, height);
    const auto delta = static_cast<int64_t>(nal.size()) - static_cast<int64_t>(old_length);
    heic.replace(*sps + 2, old_length, nal);
    set_be(heic, *sps, nal.size(), 2);
    for (size_t box : {*meta, *iprp, *ipco, *hvcc})
        set_be(heic, box, static_cast<uint64_t>(static_cast<int64_t>(get_be(heic, box, 4)) + delta), 4);
    const auto iloc = find_box(heic, *meta + 12, static_cast<size_t>(static_cast<int64_t>(meta_end) + delta), "iloc");
    if (!iloc) throw std::runtime_error("no iloc box");
    shift_item_offsets(heic, *iloc, *hvcc, delta);
    return heic;
}

}  // namespace dupliscope::testing
