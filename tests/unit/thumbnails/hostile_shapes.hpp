#pragma once
// Files a few kilobytes long that cost a decoder or a metadata reader gigabytes or minutes when
// nothing bounds its work: compressed text chunks, sparse TIFFs whose tables and tags name
// gigabytes of zeros, arithmetic-coded JPEGs declaring 15800 x 15800 pixels (and hundreds of
// scans), and the same JPEGs hidden inside other files.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace dupliscope::testing {

using Bytes = std::string;

inline Bytes be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
inline Bytes be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
inline Bytes le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline Bytes le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

// ---- JPEG --------------------------------------------------------------------------------------

inline Bytes jpeg_segment(uint8_t marker, const Bytes& body) {
    return Bytes{'\xFF', static_cast<char>(marker)} + be16(static_cast<uint32_t>(body.size() + 2)) + body;
}

// A greyscale arithmetic-coded JPEG declaring side x side pixels whose scans hold no entropy data
// at all: the arithmetic decoder reads zeros past the end of each scan without a warning, so
// every block of the declared image is decoded. Sequential with one scan, or progressive with
// `scans` scans (a DC scan, then one coefficient at a time, refined bit by bit). `padding` bytes of
// comment segments make the stream as long as one whose size the picture's decode is allowed.
inline Bytes arithmetic_jpeg(uint32_t side, int scans = 1, size_t padding = 0) {
    const bool progressive = scans > 1;
    Bytes out = "\xFF\xD8";
    for (size_t left = padding; left > 0;) {
        const size_t n = std::min<size_t>(left, 65000);
        out += jpeg_segment(0xFE, Bytes(n, ' '));
        left -= n;
    }
    out += jpeg_segment(0xDB, Bytes(1, '\0') + Bytes(64, '\x01'));
    out += jpeg_segment(progressive ? 0xCA : 0xC9, Bytes(1, 8) + be16(side) + be16(side) + Bytes{1, 1, 0x11, 0});
    auto scan = [&](int ss, int se, int ah, int al) {
        out += jpeg_segment(0xDA, Bytes{1, 1, 0} + Bytes{static_cast<char>(ss), static_cast<char>(se),
                                                         static_cast<char>(ah << 4 | al)});
    };
    if (!progressive) {
        scan(0, 63, 0, 0);
    } else {
        scan(0, 0, 0, 0);
        int made = 1;
        for (int k = 1; k <= 63 && made < scans; ++k)
            for (int al = 13, ah = 0; al >= 0 && made < scans; ah = al, --al, ++made) scan(k, k, ah, al);
    }
    return out + "\xFF\xD9";
}

// A RAW-like file: a TIFF-style head, then `copies` copies of `jpeg` one after another.
inline Bytes raw_of_copies(const Bytes& jpeg, int copies) {
    Bytes out = "II*" + Bytes(1, '\0') + le32(8) + Bytes(8, '\0');
    for (int i = 0; i < copies; ++i) out += jpeg;
    return out;
}

// A small real JPEG (given) carrying `hidden` in an APP9 segment after its SOI.
inline Bytes jpeg_with_app9(const Bytes& jpeg, const Bytes& hidden) {
    return jpeg.substr(0, 2) + jpeg_segment(0xE9, hidden) + jpeg.substr(2);
}

// A JPEG (given) carrying an XMP `packet` in an APP1 segment after its SOI.
inline Bytes jpeg_with_xmp(const Bytes& jpeg, const Bytes& packet) {
    const Bytes body = "http://ns.adobe.com/xap/1.0/" + Bytes(1, '\0') + packet;
    if (body.size() + 2 > 0xFFFF) throw std::runtime_error("the XMP packet does not fit a segment");
    return jpeg.substr(0, 2) + jpeg_segment(0xE1, body) + jpeg.substr(2);
}

// ---- PNG ---------------------------------------------------------------------------------------

inline Bytes png_chunk(const char type[5], const Bytes& data) {
    Bytes typed = Bytes(type, 4) + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    return be32(static_cast<uint32_t>(data.size())) + typed + be32(static_cast<uint32_t>(crc));
}

inline Bytes zlib_compressed(const Bytes& data) {
    uLongf size = compressBound(data.size());
    Bytes out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  data.size(), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// An 8 x 8 grey PNG; `before_data` chunks sit between the header and the image data.
inline Bytes small_png(const Bytes& before_data = {}) {
    Bytes raw;
    for (int y = 0; y < 8; ++y) raw += Bytes(1, '\0') + Bytes(8, '\x80');
    return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", be32(8) + be32(8) + Bytes{8, 0, 0, 0, 0}) + before_data +
           png_chunk("IDAT", zlib_compressed(raw)) + png_chunk("IEND", "");
}

inline Bytes repeated(const Bytes& chunk, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) out += chunk;
    return out;
}

// `count` zTXt chunks, each inflating to `inflated` bytes of one letter.
inline Bytes ztxt_chunks(int count, size_t inflated) {
    return repeated(png_chunk("zTXt", Bytes("Comment") + Bytes(2, '\0') + zlib_compressed(Bytes(inflated, 'a'))), count);
}

// The same as compressed international text (keyword, flag 1, method 0, no language).
inline Bytes compressed_itxt_chunks(int count, size_t inflated) {
    return repeated(png_chunk("iTXt", Bytes("Comment") + Bytes{0, 1, 0, 0, 0} + zlib_compressed(Bytes(inflated, 'a'))),
                    count);
}

// A colour profile inflating to `inflated` bytes.
inline Bytes iccp_chunk(size_t inflated) {
    return png_chunk("iCCP", Bytes("icc") + Bytes(2, '\0') + zlib_compressed(Bytes(inflated, 'a')));
}

inline Bytes text_chunk(const Bytes& text) { return png_chunk("tEXt", Bytes("Comment") + Bytes(1, '\0') + text); }

// A grey 8-bit PNG of width x height black pixels, its image data deflated as tightly as zlib
// can: 1 x 250,000,000 pixels take 486 KB. One-pixel rows or one long row: the shapes whose rows,
// not their pixels, cost a row-by-row reader its time.
inline Bytes thin_png(uint32_t width, uint32_t height) {
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
    const std::vector<uint8_t> zeros(size_t{1} << 20, 0);
    uint64_t left = (uint64_t{width} + 1) * height;  // a filter byte and the samples, per row
    Bytes data;
    std::vector<uint8_t> out(size_t{1} << 20);
    for (int flush = Z_NO_FLUSH; flush != Z_FINISH;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            data.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    Bytes png = "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", be32(width) + be32(height) + Bytes{8, 0, 0, 0, 0});
    for (size_t at = 0; at < data.size(); at += 65536) png += png_chunk("IDAT", data.substr(at, 65536));
    return png + png_chunk("IEND", "");
}

// ---- TIFF --------------------------------------------------------------------------------------

struct TiffEntry {
    uint16_t tag, type;
    uint32_t count, value;
};

// A little-endian TIFF whose one directory holds `entries` (sorted by tag), padded with zeros to
// `apparent_size` bytes as a sparse file: values the entries point past the directory at read
// as zeros without taking disk space.
inline void write_sparse_tiff(const std::filesystem::path& path, const std::vector<TiffEntry>& entries,
                              uint64_t apparent_size) {
    Bytes out = "II*" + Bytes(1, '\0') + le32(8) + le16(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) out += le16(e.tag) + le16(e.type) + le32(e.count) + le32(e.value);
    out += le32(0);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    const bool ok = ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()) &&
                    ::ftruncate(fd, static_cast<off_t>(apparent_size)) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

constexpr uint16_t kShort = 3, kLong = 4, kUndefined = 7;
constexpr uint32_t kZeros = 4096;  // where the zeros that tables and tags point at begin

// width x height grey 8-bit, one row per strip, both strip tables in the zeros.
inline std::vector<TiffEntry> one_row_strips(uint32_t width, uint32_t height) {
    return {{256, kLong, 1, width},  {257, kLong, 1, height},  {258, kShort, 1, 8},       {259, kShort, 1, 1},
            {262, kShort, 1, 1},     {273, kLong, height, kZeros}, {277, kShort, 1, 1},   {278, kLong, 1, 1},
            {279, kLong, height, kZeros}};
}

// width x height grey 8-bit in one strip of zeros (width * height bytes at kZeros).
inline std::vector<TiffEntry> one_strip(uint32_t width, uint32_t height) {
    return {{256, kLong, 1, width}, {257, kLong, 1, height}, {258, kShort, 1, 8},       {259, kShort, 1, 1},
            {262, kShort, 1, 1},    {273, kLong, 1, kZeros}, {277, kShort, 1, 1},       {278, kLong, 1, height},
            {279, kLong, 1, width * height}};
}

// A 64 x 64 grey image in one strip of zeros, with private tags of `tag_bytes` each, all
// pointing at the same zeros.
inline std::vector<TiffEntry> private_tags(int tags, uint32_t tag_bytes) {
    std::vector<TiffEntry> e = {{256, kLong, 1, 64}, {257, kLong, 1, 64},  {258, kShort, 1, 8}, {259, kShort, 1, 1},
                                {262, kShort, 1, 1}, {273, kLong, 1, kZeros}, {277, kShort, 1, 1}, {278, kLong, 1, 64},
                                {279, kLong, 1, 4096}};
    for (int i = 0; i < tags; ++i) e.push_back({static_cast<uint16_t>(65000 + i), kUndefined, tag_bytes, kZeros});
    return e;
}

// ---- BMP ---------------------------------------------------------------------------------------

// A side x side 24-bit BMP whose rows lie in a hole: its full size on disk's reckoning (100 MB for
// a side of 5773), a few bytes in fact; it decodes black.
inline void write_sparse_bmp(const std::filesystem::path& path, uint32_t side) {
    const uint32_t row = (side * 3 + 3) / 4 * 4, data = row * side;
    write_bytes(path, "BM" + le32(54 + data) + le32(0) + le32(54) + le32(40) + le32(side) + le32(side) + le16(1) +
                          le16(24) + le32(0) + le32(data) + le32(2835) + le32(2835) + le32(0) + le32(0));
    if (::truncate(path.c_str(), off_t{54} + data) != 0) throw std::runtime_error("cannot extend " + path.string());
}

// ---- PNG in a sparse file ----------------------------------------------------------------------

// small_png() with `count` private ancillary chunks of 2 GiB - 1 before its image data, their
// bytes (and CRCs) left in holes.
inline void write_png_with_huge_chunks(const std::filesystem::path& path, int count) {
    const Bytes png = small_png();
    const size_t header_end = 8 + 25;  // the signature and IHDR
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    auto put = [&](const Bytes& b) { return ::write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size()); };
    bool ok = put(png.substr(0, header_end));
    constexpr uint32_t kLength = 0x7FFFFFFF;
    for (int i = 0; ok && i < count; ++i)
        ok = put(be32(kLength) + "prVt") && ::lseek(fd, off_t{kLength} + 4, SEEK_CUR) > 0;
    ok = ok && put(png.substr(header_end));
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace dupliscope::testing
