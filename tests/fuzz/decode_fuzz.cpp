// Every image decoder through the public entry points, the format recognised from the content as
// for embedded images: JPEG, PNG, GIF, BMP, TIFF and WebP from memory, HEIF (an "ftyp" box at
// offset 4) from a file, and the search for embedded JPEGs that RAW files and previews go
// through. A decode that succeeds must give the pixels it says, within the decoders' bound, and
// a header that declares more than the bound must fail every decode.
//
// Decoding a few hundred megapixels is legitimate and slow under the sanitizers, so headers that
// declare more than kPixelBudget (and no more than the bound) are read but not decoded: the
// fuzzer spends its time on the parsers, not on filling large buffers. For HEIF the size that
// counts is the one its HEVC streams are coded at, whatever the container declares.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "engine/core/file_work_limit.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/imaging/hevc_coded_size.hpp"
#include "engine/imaging/image.hpp"
#include "engine/scanner/image_dimensions.hpp"
#include "fuzz_files.hpp"
#include "platform/os_file.hpp"

namespace {

using namespace dupliscope;

void check(const ImageResult& image) {
    if (!image) return;
    const uint64_t pixels = uint64_t{image->width} * image->height;
    if (pixels == 0 || pixels > kMaxDecodePixels || image->pixels.size() != pixels * 3) __builtin_trap();
}

void check_fit(const ImageResult& image, uint32_t box) {
    check(image);
    if (image && (image->width > box || image->height > box)) __builtin_trap();
}

constexpr uint64_t kPixelBudget = uint64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    // A short budget per input: the fuzzer is after the parsers, and a decode that runs into the
    // deadline proves nothing more at 6 s than at 0.2 s.
    const dupliscope::FileWorkScope budget(dupliscope::FileWorkScope::Cancel::ignored,
                                           dupliscope::FileWorkAllowance::fixed(std::chrono::milliseconds(200)));
    if (size >= 8 && std::memcmp(data + 4, "ftyp", 4) == 0) {
        static const fuzz::InputFiles files({"in.heic"});
        files.write(bytes);
        const auto& path = files.paths()[0];
        auto file = open_regular_file(path);
        if (!file) return 0;
        const auto coded = imaging::largest_hevc_picture_size(*file);
        const uint64_t coded_pixels = coded && *coded ? uint64_t{(*coded)->first} * (*coded)->second : 0;
        if (coded_pixels > kMaxDecodePixels) {
            if (decode_heif_file(path) || heif_decode_rgb(path, 160)) __builtin_trap();
        } else if (coded_pixels <= kPixelBudget) {
            check(decode_heif_file(path));
            check(heif_decode_rgb(path, 160));
        }
        return 0;
    }

    const auto header = read_image_size(bytes);
    const uint64_t declared = header ? uint64_t{header->first} * header->second : 0;
    if (declared > kMaxDecodePixels) {
        if (decode_image_bytes(bytes) || decode_image_bytes_fit(bytes, 160, 160)) __builtin_trap();
    } else if (declared <= kPixelBudget) {
        const auto full = decode_image_bytes(bytes);
        check(full);
        // The header reader agrees with the decoder on the size.
        if (full && (!header || header->first != full->width || header->second != full->height))
            __builtin_trap();
        check(decode_image_bytes(bytes, DecodeOptions{16, 16}));  // a JPEG may be decoded at a reduced scale
        check_fit(decode_image_bytes_fit(bytes, 160, 160), 160);
    }

    const auto [width, height] = largest_embedded_jpeg_size(bytes);
    if ((width == 0) != (height == 0)) __builtin_trap();
    return 0;
}
