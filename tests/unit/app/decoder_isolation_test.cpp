// Thumbnails and previews share the decoders with the fingerprints: a broken embedded preview or
// file decoded on a thread never changes what that thread makes of the next file, and a FIFO
// named like a photo fails at once instead of blocking the command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "app/commands_thumbnails.hpp"
#include "app/dispatcher.hpp"
#include "app/testing_context.hpp"
#include "engine/thumbnails/preview.hpp"
#include "engine/thumbnails/thumbnail_cache.hpp"
#include "engine/thumbnails/thumbnails.hpp"
#include "support/fresh_process.hpp"
#include "unit/thumbnails/thumbnail_fixtures.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;

std::string text_of(const JpegResult& result) {
    return result ? std::string(result->begin(), result->end()) : "error: " + result.error();
}
std::string text_of(const std::expected<std::string, std::string>& result) {
    return result ? *result : "error: " + result.error();
}

// The first bytes of a JPEG: a start whose span runs on into whatever follows it.
ByteVec cut_off(const ByteVec& jpeg, size_t keep) {
    return ByteVec(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(keep));
}

TEST(ThumbnailDecoderIsolation, BrokenPreviewsAndFilesLeaveLaterDecodesOnTheThreadIntact) {
    TempDir dir;
    const ByteVec big_preview = jpeg_of(1616, 1080, true);
    const ByteVec small_preview = jpeg_of(160, 120, true);
    ByteVec raw_head = cut_off(big_preview, 200);  // cut inside its tables
    put_bytes(raw_head, cut_off(big_preview, 2000));
    put_bytes(raw_head, small_preview);
    const auto raw = write_file(dir, "a.nef", raw_like({raw_head}));
    const ByteVec good_jpeg = jpeg_of(900, 600, true);
    const auto broken = write_file(dir, "broken.jpg", [&] {
        ByteVec b = cut_off(good_jpeg, 200);
        put_bytes(b, good_jpeg);
        return b;
    }());
    const auto good = write_file(dir, "good.jpg", good_jpeg);

    auto thumbnail = [&](const std::filesystem::path& p) { return text_of(generate_thumbnail(p)); };
    auto preview = [&](const std::filesystem::path& p) { return text_of(load_full_image(p)); };
    auto embedded = [&](const std::filesystem::path& p) {
        return text_of(extract_embedded_jpeg(p, kRawHeadBytes));
    };
    const std::string good_thumbnail = in_fresh_process([&] { return thumbnail(good); });
    const std::string good_preview = in_fresh_process([&] { return preview(good); });
    ASSERT_EQ(size_of(ByteVec(good_thumbnail.begin(), good_thumbnail.end())),
              (std::pair<uint32_t, uint32_t>{300, 200}));
    ASSERT_FALSE(good_preview.starts_with("error"));

    // The cut-off starts fail to decode; the whole small preview is the one found.
    EXPECT_EQ(embedded(raw), as_text(small_preview));
    EXPECT_TRUE(thumbnail(broken).starts_with("error"));
    EXPECT_TRUE(preview(broken).starts_with("error"));
    EXPECT_EQ(thumbnail(good), good_thumbnail);
    EXPECT_EQ(preview(good), good_preview);
    EXPECT_EQ(embedded(raw), as_text(small_preview));
    EXPECT_EQ(thumbnail(good), good_thumbnail);
}

// Runs `call` on its own thread; when it has not answered within a generous time, a writer opens
// `fifo` so the blocked reader is released, and the test fails.
template <class Call>
auto answered_promptly(const std::filesystem::path& fifo, Call call) {
    auto future = std::async(std::launch::async, call);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on " << fifo;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    return future.get();
}

TEST(SpecialFiles, AFifoNamedLikeAPhotoFailsAtOnce) {
    TempDir dir;
    TestingContext t{dir.path()};
    thumbnail_cache().clear();
    const auto good = write_file(dir, "good.png", png_of(64, 32, 8));
    for (const char* name : {"photo.jpg", "photo.png", "photo.tif", "photo.gif", "photo.heic", "photo.nef"}) {
        SCOPED_TRACE(name);
        const auto fifo = dir.path() / name;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

        const auto batch = answered_promptly(fifo, [&] {
            return cmd_get_thumbnails_batch(
                {{"paths", std::vector<std::string>{fifo.string(), good.string()}}}, t.ctx);
        });
        ASSERT_TRUE(batch.has_value()) << batch.error();
        const Json answer = Json::parse(answer_json_text(*batch));
        EXPECT_FALSE(answer.contains(fifo.string()));
        EXPECT_TRUE(answer.contains(good.string()));

        // The failure of an unreadable file of that kind.
        const auto full = answered_promptly(fifo, [&] {
            return cmd_get_full_image({{"path", fifo.string()}}, t.ctx);
        });
        EXPECT_FALSE(full.has_value());
        std::filesystem::remove(fifo);
    }
    thumbnail_cache().clear();
}

}  // namespace
}  // namespace dupliscope
