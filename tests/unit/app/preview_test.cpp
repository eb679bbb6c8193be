/*
 * Checks the full-size preview that the page gets for ordinary, raw and HEIF images. The tests
 * write generated pictures into a temporary folder, and preview_of sends the path through the
 * command and turns the base64 answer back into JPEG bytes. Those bytes are compared by size, or
 * byte for byte where the stored preview must pass unchanged. Decoding uses OpenSSL, so a mistake
 * in the project's own encoder is not mirrored here.
 */
#include "engine/thumbnails/preview.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/commands_thumbnails.hpp"
#include "app/testing_context.hpp"
#include "unit/thumbnails/thumbnail_fixtures.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;
using Size = std::pair<uint32_t, uint32_t>;

ByteVec base64_decode(const std::string& text) {
    ByteVec out(text.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    EXPECT_GE(n, 0);
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    // EVP_DecodeBlock counts padding as zero bytes, so its result is a multiple of 3: "Zg==" gives
    // 3, and taking off the two '=' leaves the single byte "f".
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

class Preview : public ::testing::Test {
protected:
    // The preview JPEG as the page receives it through the command.
    ByteVec preview_of(const std::filesystem::path& path) {
        auto answer = cmd_get_full_image({{"path", path.string()}}, t.ctx);
        EXPECT_TRUE(answer.has_value()) << answer.error();
        if (!answer) return {};
        EXPECT_TRUE(answer->is_string());
        return base64_decode(answer->get<std::string>());
    }

    TempDir dir;
    // Built from dir, so it has to be declared after it.
    TestingContext t{dir.path()};
};

TEST(Base64, EncodesWithTheStandardAlphabetAndPadding) {
    auto text = [](std::string_view s) {
        return base64_encode(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
    };
    EXPECT_EQ(text(""), "");
    EXPECT_EQ(text("f"), "Zg==");
    EXPECT_EQ(text("fo"), "Zm8=");
    EXPECT_EQ(text("foo"), "Zm9v");
    EXPECT_EQ(text("foobar"), "Zm9vYmFy");
    // These 24 bits split into 62, 63, 62, 63, the two values where the standard and the URL-safe
    // alphabets differ.
    const ByteVec high = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64_encode(high), "+/+/");
}

TEST_F(Preview, FitsLargeImagesIntoTwoThousandAndKeepsSmallerOnes) {
    // The longer side is brought down to 2000 and nothing is enlarged. For thin.jpg the height
    // becomes 10 * 2000 / 2001 = 9.995, which must round to 10 and not be cut to 9.
    const struct {
        const char* name;
        ByteVec bytes;
        Size expected;
    } cases[] = {
        {"wide.jpg", jpeg_of(4000, 3000), {2000, 1500}},
        {"tall.jpg", jpeg_of(3000, 4000), {1500, 2000}},
        {"thin.jpg", jpeg_of(2001, 10), {2000, 10}},
        {"square.jpg", jpeg_of(2000, 2000), {2000, 2000}},
        {"small.png", png_of(1500, 1000, 8), {1500, 1000}},
        {"deep.png", png_of(640, 480, 16), {640, 480}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ByteVec jpeg = preview_of(write_file(dir, c.name, c.bytes));
        ASSERT_FALSE(jpeg.empty());
        EXPECT_EQ(size_of(jpeg), c.expected);
    }
}

TEST_F(Preview, SendsTheLargestRawPreviewAsStored) {
    const ByteVec small = jpeg_of(160, 120);
    // Wider than 2000, so equal bytes show that a raw file's preview is neither shrunk nor encoded
    // again.
    const ByteVec large = jpeg_of(2400, 1600);
    EXPECT_EQ(preview_of(write_file(dir, "shot.nef", raw_like({small, large}))), large);

    const auto no_preview = write_file(dir, "empty.nef", raw_like({}));
    auto failed = cmd_get_full_image({{"path", no_preview.string()}}, t.ctx);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error(), "File not found");
}

TEST_F(Preview, DecodesHeifAndShrinksOnlyLargeOnes) {
    const auto large = dir / "large.heic";
    write_heif(large, 2048, 1536);
    EXPECT_EQ(size_of(preview_of(large)), (Size{2000, 1500}));
    const auto small = dir / "small.heif";
    write_heif(small, 1200, 900);
    EXPECT_EQ(size_of(preview_of(small)), (Size{1200, 900}));
}

TEST_F(Preview, AnswersFileNotFoundForAMissingFile) {
    EXPECT_EQ(cmd_get_full_image({{"path", (dir / "gone.jpg").string()}}, t.ctx).error(), "File not found");
    EXPECT_EQ(load_full_image(dir / "gone.heic").error(), "File not found");
}

}  // namespace
}  // namespace dupliscope
