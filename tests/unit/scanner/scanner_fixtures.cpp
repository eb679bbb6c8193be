/*
 * Builds tiny image files for the scanner tests out of one repeating byte pattern. The encoders
 * return whole files as byte strings: JPEG, PNG and WebP go through the real codecs, while GIF and
 * BMP are put together field by field. The other writers go straight to disk. Tags take one path
 * whatever the target: they become Exiv2 data first, and are then either written into a file that
 * already exists or encoded as a bare block, which the PNG writer embeds. So an image has to be on
 * disk before write_exif is called on it.
 */
#include "scanner_fixtures.hpp"

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <fstream>
#include <stdexcept>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace dupliscope::testing {

namespace {

// Packed RGB with no padding between rows, which the encoders below rely on when they pass a
// stride of 0 or width * 3. Values step by 7 and wrap at 256: sample 36 is 252 and sample 37 is 3.
// The casts come before the multiplication so that the size is not computed in int.
std::vector<uint8_t> gradient(int width, int height) {
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    return rgb;
}

// Low byte first whatever the host's byte order, so 0x1234 is stored as 34 12. Bits above the low
// 16 are dropped.
void put_le16(std::string& out, uint32_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char((v >> 8) & 0xFF));
}
void put_le32(std::string& out, uint32_t v) {
    put_le16(out, v & 0xFFFF);
    put_le16(out, v >> 16);
}

}  // namespace

std::string encode_test_jpeg(int width, int height) {
    auto rgb = gradient(width, height);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means tightly packed rows. With a null output pointer TurboJPEG allocates the
    // buffer itself, hence the copy into a string and then tjFree.
    if (tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0) != 0)
        throw std::runtime_error("jpeg encode failed");
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

std::string encode_test_png(int width, int height) {
    auto rgb = gradient(width, height);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With no buffer given, this call only works out the size needed; the second call does the
    // encoding and sets size to the bytes really written.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr))
        throw std::runtime_error("png encode failed");
    bytes.resize(size);
    return bytes;
}

std::string encode_test_webp(int width, int height) {
    auto rgb = gradient(width, height);
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeRGB(rgb.data(), width, height, width * 3, 80, &out);
    if (size == 0) throw std::runtime_error("webp encode failed");
    std::string bytes(reinterpret_cast<char*>(out), size);
    // The buffer belongs to libwebp, so it is released with its own function, after the copy.
    WebPFree(out);
    return bytes;
}

std::string encode_test_gif(int width, int height) {
    // Header and logical screen descriptor, a two-colour table, one 1x1 frame, trailer.
    std::string gif = "GIF89a";
    // The requested size goes only into the logical screen; the frame stays 1x1 whatever is asked
    // for. Each side has 16 bits, so 65535 is the limit.
    put_le16(gif, uint32_t(width));
    put_le16(gif, uint32_t(height));
    // The lengths are spelled out because these literals hold NUL bytes, at which a plain C string
    // would end.
    gif += std::string("\x80\x00\x00", 3);
    gif += std::string("\x00\x00\x00\xff\xff\xff", 6);
    gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    gif += std::string("\x02\x02\x44\x01\x00", 5);
    gif += ";";
    return gif;
}

std::string encode_test_bmp(int width, int height) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of pixels and a
    // row of 16.
    const uint32_t row = (uint32_t(width) * 3 + 3) & ~3u;
    const uint32_t data = row * uint32_t(height);
    std::string bmp = "BM";
    // Pixels start after a 14-byte file header and a 40-byte info header, 54 in all. A 5x2 image
    // has 32 bytes of data and a file size of 86.
    put_le32(bmp, 54 + data);
    put_le32(bmp, 0);
    put_le32(bmp, 54);
    put_le32(bmp, 40);
    put_le32(bmp, uint32_t(width));
    put_le32(bmp, uint32_t(height));
    put_le16(bmp, 1);
    put_le16(bmp, 24);
    // The info header has 16 bytes so far; six zero fields bring it to 40. Zero in the first of
    // them means uncompressed.
    for (int i = 0; i < 6; ++i) put_le32(bmp, 0);
    bmp.append(data, '\x40');
    return bmp;
}

void write_test_tiff(const std::filesystem::path& path, int width, int height) {
    auto rgb = gradient(width, height);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) throw std::runtime_error("tiff open failed");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One strip holds the whole image, and the rows are then written into it in order.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    for (int y = 0; y < height; ++y) TIFFWriteScanline(tif, rgb.data() + size_t(y) * size_t(width) * 3, uint32_t(y), 0);
    TIFFClose(tif);
}

ExifTag ascii_tag(std::string key, std::string text) { return {std::move(key), std::move(text), {}}; }
ExifTag short_tag(std::string key, std::vector<uint16_t> values) { return {std::move(key), {}, std::move(values)}; }

namespace {
Exiv2::ExifData exif_of(const std::vector<ExifTag>& tags) {
    Exiv2::ExifData exif;
    for (const auto& tag : tags) {
        // A non-empty shorts list wins over any text. A short_tag with no values therefore becomes
        // an empty ASCII tag.
        if (tag.shorts.empty()) {
            Exiv2::AsciiValue value(tag.ascii);
            // Exiv2 clones the value, so a local is enough. It does not look for duplicates: a key
            // listed twice is added twice.
            exif.add(Exiv2::ExifKey(tag.key), &value);
        } else {
            Exiv2::ValueType<uint16_t> value;
            for (auto v : tag.shorts) value.value_.push_back(v);
            exif.add(Exiv2::ExifKey(tag.key), &value);
        }
    }
    return exif;
}
}  // namespace

void write_exif(const std::filesystem::path& path, const std::vector<ExifTag>& tags) {
    auto image = Exiv2::ImageFactory::open(path.string());
    // Loads the metadata already there, so that kinds other than Exif are still present when
    // writeMetadata saves. Until that call the file is unchanged.
    image->readMetadata();
    image->setExifData(exif_of(tags));
    image->writeMetadata();
}

std::vector<uint8_t> exif_tiff_block(const std::vector<ExifTag>& tags) {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif_of(tags));
    return blob;
}

void write_png_with_exif(const std::filesystem::path& path, int width, int height, const std::vector<ExifTag>& tags) {
    auto blob = exif_tiff_block(tags);
    auto rgb = gradient(width, height);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("png open failed");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng's default error handler jumps back here, so this must be set before the calls that
    // follow can fail.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
    png_init_io(png, out);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Has to precede png_write_info, which emits the chunks that info holds at that moment.
    png_set_eXIf_1(png, info, png_uint_32(blob.size()), blob.data());
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, rgb.data() + size_t(y) * size_t(width) * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace dupliscope::testing

#pragma GCC diagnostic pop
