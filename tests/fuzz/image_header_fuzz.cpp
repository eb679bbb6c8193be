// The readers of a photo's pixel size over arbitrary bytes: the scan's header readers for every
// format (the file named with each extension), the RAW path (Exif size tags, then the largest
// embedded JPEG preview), the JPEG segment walk, and the decoders' own header readers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/core/file_work_limit.hpp"
#include "engine/imaging/image.hpp"
#include "engine/scanner/file_reader.hpp"
#include "engine/scanner/image_dimensions.hpp"
#include "engine/scanner/image_header.hpp"
#include "engine/scanner/jpeg_segments.hpp"
#include "fuzz_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace dupliscope;
    // A short budget per input: the fuzzer is after the parsers, and a decode that runs into the
    // deadline proves nothing more at 6 s than at 0.2 s.
    const dupliscope::FileWorkScope budget(dupliscope::FileWorkScope::Cancel::ignored,
                                           dupliscope::FileWorkAllowance::fixed(std::chrono::milliseconds(200)));
    static const fuzz::InputFiles files(
        {"in.jpg", "in.png", "in.gif", "in.bmp", "in.tif", "in.webp", "in.nef", "in.heic"});
    files.write(std::span<const uint8_t>(data, size));

    for (const auto& path : files.paths()) {
        (void)read_image_dimensions(path);
        (void)read_image_file_size(path);
    }
    for (auto format : {HeaderFormat::jpeg, HeaderFormat::png, HeaderFormat::gif, HeaderFormat::bmp,
                        HeaderFormat::tiff, HeaderFormat::webp})
        (void)read_header_size(files.paths()[0], format);

    FileReader file(files.paths()[0], 64);
    uint64_t last_end = 0;
    size_t visits = 0;
    const auto scan = walk_jpeg_segments(file, [&](const JpegSegment& segment) {
        // Segments follow each other, each payload wholly inside the file, and their number is bounded.
        if (segment.payload_offset < last_end || segment.payload_offset + segment.payload_length > size ||
            ++visits > kMaxJpegSegments)
            __builtin_trap();
        last_end = segment.payload_offset + segment.payload_length;
        return true;
    });
    if (scan && *scan > size) __builtin_trap();
    return 0;
}
