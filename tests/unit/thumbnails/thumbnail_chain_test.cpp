#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "engine/hasher/file_kinds.hpp"
#include "engine/heic/heic_exif_thumbnail.hpp"
#include "engine/thumbnails/thumbnails.hpp"
#include "platform/desktop_thumbnails.hpp"
#include "unit/thumbnails/thumbnail_fixtures.hpp"

// The HEVC encoder that writes the tests' HEIF files keeps some buffers until exit; that is the
// library's business, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }

namespace dupliscope {
namespace {

using namespace dupliscope::testing;

using Size = std::pair<uint32_t, uint32_t>;

Size thumbnail_size(const JpegResult& result) {
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? size_of(*result) : Size{0, 0};
}

TEST(ThumbnailChain, NormalizesStoredPreviewsBySizeAndFrameHeader) {
    const ByteVec small = jpeg_of(160, 120);
    const ByteVec at_limit = jpeg_of(200, 200);
    EXPECT_EQ(normalize_thumbnail_jpeg(small).value(), small);
    EXPECT_EQ(normalize_thumbnail_jpeg(at_limit).value(), at_limit);

    const struct {
        Size source;
        Size expected;
    } fitted[] = {{{250, 180}, {300, 216}}, {{1920, 1080}, {300, 169}}, {{201, 100}, {300, 149}}, {{90, 400}, {68, 300}}};
    for (const auto& c : fitted) {
        SCOPED_TRACE(::testing::PrintToString(c.source));
        EXPECT_EQ(thumbnail_size(normalize_thumbnail_jpeg(jpeg_of(c.source.first, c.source.second))), c.expected);
    }

    // No frame header the walk can find: the decoder judges the size.
    const ByteVec hidden_small = hide_frame_header(jpeg_of(280, 200));
    EXPECT_EQ(normalize_thumbnail_jpeg(hidden_small).value(), hidden_small);
    EXPECT_EQ(thumbnail_size(normalize_thumbnail_jpeg(hide_frame_header(jpeg_of(400, 300)))), (Size{300, 225}));

    // A preview that must be fitted and does not decode is no thumbnail: the chain goes on to its
    // next source. Bytes whose size cannot be read pass unchanged.
    ByteVec broken = jpeg_of(640, 480);
    broken.resize(broken.size() / 2);
    const ByteVec not_jpeg = {0xFF, 0xD8, 0x00, 0x01, 0x02};
    EXPECT_FALSE(normalize_thumbnail_jpeg(broken).has_value());
    EXPECT_EQ(normalize_thumbnail_jpeg(not_jpeg).value(), not_jpeg);
}

TEST(ThumbnailChain, PicksTheLargestEmbeddedJpegAfterTheFirstStart) {
    TempDir dir;
    const ByteVec small = jpeg_of(160, 120);
    const ByteVec large = jpeg_of(1616, 1080);
    ASSERT_GT(large.size(), 160u * 120u);  // long enough in bytes to be tried after the small one

    const auto both = write_file(dir, "both.nef", raw_like({small, large}));
    EXPECT_EQ(extract_embedded_jpeg(both, kRawHeadBytes).value(), large);
    EXPECT_EQ(thumbnail_size(generate_thumbnail(both)), (Size{300, 200}));

    // A preview of at most 200 x 200 is passed on byte for byte.
    const auto only_small = write_file(dir, "small.CR2", raw_like({small}));
    EXPECT_EQ(generate_thumbnail(only_small).value(), small);

    // A span with no more bytes than the best preview's pixel count is not even tried.
    const ByteVec tiny_but_wide = jpeg_of(400, 40);
    ASSERT_LE(tiny_but_wide.size(), 160u * 120u);
    const auto skipped = write_file(dir, "skip.dng", raw_like({small, tiny_but_wide}));
    EXPECT_EQ(extract_embedded_jpeg(skipped, kRawHeadBytes).value(), small);

    // Beyond the head, and the file's own first start, there is nothing.
    ByteVec far = raw_like({});
    far.resize(kRawHeadBytes + 10, 0);
    put_bytes(far, large);
    EXPECT_TRUE(extract_embedded_jpeg(write_file(dir, "far.arw", far), kRawHeadBytes).value().empty());
    const auto first_only = write_file(dir, "first.orf", raw_like({}, small));
    EXPECT_TRUE(extract_embedded_jpeg(first_only, kRawHeadBytes).value().empty());
    // No preview, no decoder for the extension: the decoder's error text, not "File not found".
    const auto failed = generate_thumbnail(first_only);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error(), "File not found");
    EXPECT_FALSE(failed.error().empty());
}

TEST(ThumbnailChain, UsesTheExifThumbnailOfACameraJpeg) {
    TempDir dir;
    const ByteVec thumb = jpeg_of(160, 120);
    const ByteVec main = jpeg_of(1200, 800);
    EXPECT_EQ(generate_thumbnail(write_file(dir, "cam.jpg", camera_jpeg(main, thumb))).value(), thumb);
    // A larger Exif thumbnail is re-encoded into the box.
    const auto wide = write_file(dir, "wide.jpg", camera_jpeg(main, jpeg_of(250, 180)));
    EXPECT_EQ(thumbnail_size(generate_thumbnail(wide)), (Size{300, 216}));
    // Further metadata segments may run past the 64 KiB head; the Exif block before them counts.
    ByteVec padded = camera_jpeg(main, thumb);
    ByteVec app2 = {0xFF, 0xE2, 0xFF, 0xF0};
    app2.resize(2 + 0xFFF0, 0x44);
    padded.insert(padded.begin() + 4 + (padded[4] << 8 | padded[5]), app2.begin(), app2.end());
    EXPECT_EQ(generate_thumbnail(write_file(dir, "padded.jpg", padded)).value(), thumb);
    // A TIFF-based RAW whose only JPEG is its IFD1 thumbnail (the first start, never a preview):
    // the Exif step finds it, its offset counted from the start of the file.
    EXPECT_EQ(generate_thumbnail(write_file(dir, "tiff.dng", tiff_with_thumbnail(thumb))).value(), thumb);
    // An Exif thumbnail that is not a JPEG, or one too large to pass that does not decode: the
    // whole image is decoded.
    ByteVec not_jpeg = thumb;
    not_jpeg[1] = 0x00;
    const auto decoded = write_file(dir, "nojpeg.jpg", camera_jpeg(main, not_jpeg));
    EXPECT_EQ(thumbnail_size(generate_thumbnail(decoded)), (Size{300, 200}));
    ByteVec cut_short = jpeg_of(640, 480, true);
    cut_short.resize(cut_short.size() / 2);
    const auto broken = write_file(dir, "broken.jpg", camera_jpeg(main, cut_short));
    EXPECT_EQ(thumbnail_size(generate_thumbnail(broken)), (Size{300, 200}));
}

TEST(ThumbnailChain, DecodesWholeImagesAsTheLastResort) {
    TempDir dir;
    // 16-bit samples are brought to 8 bits, and small images are enlarged to the box.
    EXPECT_EQ(thumbnail_size(generate_thumbnail(write_file(dir, "deep.png", png_of(100, 50, 16)))), (Size{300, 150}));
    // A JPEG decoded at a reduced scale still comes out at the exact fitted size.
    EXPECT_EQ(thumbnail_size(generate_thumbnail(write_file(dir, "big.jpeg", jpeg_of(4000, 2250)))), (Size{300, 169}));
    EXPECT_EQ(thumbnail_size(generate_thumbnail(write_file(dir, "tall.jpg", jpeg_of(1001, 3000)))), (Size{100, 300}));

    EXPECT_EQ(generate_thumbnail(dir / "missing.jpg").error(), "File not found");

    // An image that declares more than 250 megapixels fails as a decode, it does not exhaust memory.
    ByteVec huge = png_of(8, 8, 8);
    const uint8_t dims[8] = {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20};  // 20000 x 20000
    std::copy(std::begin(dims), std::end(dims), huge.begin() + 16);
    const auto refused = generate_thumbnail(write_file(dir, "huge.png", huge));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error(), "File not found");
}

TEST(ThumbnailChain, ReadsHeifExifThumbnailsAndDecodesHeifWithoutOne) {
    TempDir dir;
    const ByteVec thumb = jpeg_of(160, 120);
    const auto with_exif = dir / "phone.heic";
    write_heif(with_exif, 640, 480, tiff_with_thumbnail(thumb));
    EXPECT_EQ(read_heic_exif_thumbnail(with_exif).value(), thumb);
    EXPECT_EQ(generate_thumbnail(with_exif).value(), thumb);

    const auto plain = dir / "plain.HEIF";
    write_heif(plain, 640, 480);
    EXPECT_EQ(read_heic_exif_thumbnail(plain).error(), "Exif item not in iinf");
    EXPECT_EQ(thumbnail_size(generate_thumbnail(plain)), (Size{300, 225}));
    // Small HEIF images are enlarged to the box by the integer rule: 300 x (300 * 90 / 200).
    const auto small = dir / "small.heic";
    write_heif(small, 200, 90);
    EXPECT_EQ(thumbnail_size(generate_thumbnail(small)), (Size{300, 135}));
}

TEST(ThumbnailChain, TakesCurrentThumbnailsFromTheDesktopCache) {
    TempDir dir;
    const char* saved = std::getenv("XDG_CACHE_HOME");
    const std::string saved_value = saved ? saved : "";
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);

    // A RAW file without a preview and without a decoder: only the desktop cache can help.
    const auto raw = write_file(dir, "photo.rw2", raw_like({}));
    const std::string uri = thumbnail_file_uri(raw).value();
    EXPECT_EQ(uri, "file://" + raw.string());
    gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1);
    const std::string name = std::string(md5) + ".png";
    g_free(md5);
    struct stat st {};
    ASSERT_EQ(::stat(raw.c_str(), &st), 0);
    const std::string mtime = std::to_string(static_cast<long long>(st.st_mtime));

    write_file(dir, "cache/thumbnails/large/" + name, png_of(256, 192, 8, {{"Thumb::URI", uri}, {"Thumb::MTime", "1"}}));
    EXPECT_FALSE(generate_thumbnail(raw).has_value()) << "a stale cached thumbnail is not used";

    write_file(dir, "cache/thumbnails/large/" + name, png_of(256, 192, 8, {{"Thumb::URI", uri}, {"Thumb::MTime", mtime}}));
    EXPECT_EQ(thumbnail_size(generate_thumbnail(raw)), (Size{256, 192}));
    write_file(dir, "cache/thumbnails/x-large/" + name, png_of(512, 384, 8, {{"Thumb::URI", uri}, {"Thumb::MTime", mtime}}));
    EXPECT_EQ(thumbnail_size(generate_thumbnail(raw)), (Size{300, 225}));

    if (saved)
        setenv("XDG_CACHE_HOME", saved_value.c_str(), 1);
    else
        unsetenv("XDG_CACHE_HOME");
}

TEST(ThumbnailChain, RecognisesRawExtensions) {
    for (const char* yes : {"a.nef", "B.CR2", "c.Rw2", "/x/y.dng", "z.rwl"}) EXPECT_TRUE(is_raw_camera_file(yes)) << yes;
    for (const char* no : {"a.jpg", "b.raw2", "c.cr", "nef", ".nef", "d.nef.jpg", "e."}) EXPECT_FALSE(is_raw_camera_file(no)) << no;
}

}  // namespace
}  // namespace dupliscope
