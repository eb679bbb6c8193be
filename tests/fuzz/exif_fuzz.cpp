// The Exif path of a scan over arbitrary bytes: the container walks that find the Exif block
// (JPEG, PNG, WebP, TIFF, HEIF) and the bounds on its size, its decoding, and the date parsing of
// what it holds. The same bytes are also read as an Exif block in memory and handed to the date
// parser as text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/scanner/date_taken.hpp"
#include "engine/scanner/exif_block.hpp"
#include "engine/scanner/exif_summary.hpp"
#include "engine/scanner/tiff_exif.hpp"
#include "fuzz_files.hpp"

namespace {

// A date that parses lies at or after 1970 and no later than year 9999 ends.
void check_date(std::optional<uint64_t> seconds) {
    if (seconds && *seconds >= 253402300800ull) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace dupliscope;
    static const fuzz::InputFiles files({"in.jpg", "in.nef"});
    const std::span<const uint8_t> bytes(data, size);
    files.write(bytes);

    if (auto summary = read_exif_summary(files.paths()[0])) {
        check_date(date_taken_from(*summary, false));
        check_date(date_taken_from(*summary, true));
    }
    check_date(read_date_taken(files.paths()[1]));
    if (auto summary = read_exif_block(bytes)) {
        // No text is longer than the cap or than the block.
        for (const auto* text : {&summary->date_time_original, &summary->date_time_digitized, &summary->date_time})
            if (*text && (*text)->text.size() > std::min<size_t>(kMaxExifTextBytes, size)) __builtin_trap();
        check_date(date_taken_from(*summary, true));
    }
    // Each container's Exif block is bounded before it is read, whatever the input declares.
    for (auto reader : {png_exif_block, webp_exif_block, heif_exif_block}) {
        FileReader file(files.paths()[0], 64);
        if (auto block = reader(file); block && block->size() > kMaxExifBlockBytes) __builtin_trap();
    }
    {
        FileReader file(files.paths()[0], 64);
        if (auto block = jpeg_exif_block(file); block && block->size() > 0xFFFF) __builtin_trap();
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_date(parse_date_text(text));
    if (auto trimmed = date_text_of(ExifText{true, std::string(text)})) check_date(parse_date_text(*trimmed));

    return 0;
}
