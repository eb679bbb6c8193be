/*
 * Runs the single and the batch thumbnail command on generated images and checks both the answers
 * and what they leave in the thumbnail cache. Successful answers pass through the dispatcher's
 * JSON text and back, so the tests see arrays of numbers, keyed by path for a batch. The cache is
 * shared by the whole process and is therefore emptied around each test. Some tests plant entries
 * for paths without a file, so that only the cache can supply the answer.
 */
#include <gtest/gtest.h>

#include "app/commands_thumbnails.hpp"
#include "app/dispatcher.hpp"
#include "app/testing_context.hpp"
#include "engine/thumbnails/thumbnail_cache.hpp"
#include "unit/thumbnails/thumbnail_fixtures.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;

class ThumbnailCommands : public ::testing::Test {
protected:
    void SetUp() override { thumbnail_cache().clear(); }
    void TearDown() override { thumbnail_cache().clear(); }

    // The answer as the page receives it: the dispatcher's JSON text, parsed.
    static Json sent(const CommandResult& result) {
        EXPECT_TRUE(result.has_value()) << result.error();
        return result ? Json::parse(answer_json_text(*result)) : Json();
    }
    static ByteVec bytes_of(const Json& array) { return array.get<ByteVec>(); }

    // Returns the raw result, so a test can read either the error or the bytes.
    CommandResult thumbnail(const std::filesystem::path& path) {
        return cmd_get_thumbnail({{"path", path.string()}}, t.ctx);
    }
    CommandResult batch(const std::vector<std::string>& paths) {
        return cmd_get_thumbnails_batch({{"paths", paths}}, t.ctx);
    }

    TempDir dir;
    TestingContext t{dir.path()};
};

TEST_F(ThumbnailCommands, AnswersBytesAndServesRepeatsFromTheCache) {
    const ByteVec png = png_of(120, 60, 8);
    const auto path = write_file(dir, "a.png", png);
    const Json first = sent(thumbnail(path));
    ASSERT_TRUE(first.is_array());
    const ByteVec jpeg = bytes_of(first);
    // The longer side becomes 300 and the ratio is kept, so a small image is enlarged: 120 x 60
    // turns into 300 x 150.
    EXPECT_EQ(size_of(jpeg), (std::pair<uint32_t, uint32_t>{300, 150}));

    // Once cached, the file itself is no longer read.
    std::filesystem::remove(path);
    EXPECT_EQ(bytes_of(sent(thumbnail(path))), jpeg);
    // The key is the exact text: another spelling of the same file is generated on its own.
    EXPECT_EQ(thumbnail(dir.path() / "." / "a.png").error(), "File not found");
}

TEST_F(ThumbnailCommands, DoesNotCacheFailures) {
    // The same path fails first and succeeds once the file exists, which a remembered failure
    // would prevent. The single cache entry at the end is the success.
    const auto path = dir / "later.jpg";
    EXPECT_EQ(thumbnail(path).error(), "File not found");
    write_file(dir, "later.jpg", jpeg_of(64, 48));
    EXPECT_TRUE(thumbnail(path).has_value());
    EXPECT_EQ(thumbnail_cache().size(), 1u);
}

TEST_F(ThumbnailCommands, KeepsTheTwoHundredUsedLast) {
    auto& cache = thumbnail_cache();
    // Fills the cache to its limit. The last byte carries the index, so an answer can be matched
    // to its entry.
    for (int i = 0; i < 200; ++i) cache.insert("/old/" + std::to_string(i), ByteVec{0xFF, 0xD8, static_cast<uint8_t>(i)});
    // Asking for /old/0 makes it recent, so the next new path pushes out /old/1 instead.
    EXPECT_EQ(bytes_of(sent(cmd_get_thumbnail({{"path", "/old/0"}}, t.ctx))), (ByteVec{0xFF, 0xD8, 0}));
    const auto path = write_file(dir, "new.jpg", jpeg_of(64, 48));
    ASSERT_TRUE(thumbnail(path).has_value());
    // One entry came in and one went out, so the count stays at the limit.
    EXPECT_EQ(cache.size(), 200u);
    EXPECT_FALSE(cache.lookup("/old/1").has_value());
    EXPECT_TRUE(cache.lookup("/old/0").has_value());
    EXPECT_TRUE(cache.lookup(path.string()).has_value());
}

TEST_F(ThumbnailCommands, BatchAnswersEveryPathThatWorked) {
    // An empty request answers an empty object, not null or an array.
    EXPECT_EQ(sent(batch({})), Json::object());

    const auto a = write_file(dir, "a.jpg", jpeg_of(640, 480));
    const auto b = write_file(dir, "b.png", png_of(50, 100, 16));
    const auto missing = dir / "missing.jpg";
    thumbnail_cache().insert("/cached/c.jpg", ByteVec{0xFF, 0xD8, 0xFF, 0xD9});

    // Five paths give three keys: the missing file is left out without failing the batch, and the
    // repeated a.jpg shares one key.
    const Json answer = sent(batch({a.string(), missing.string(), "/cached/c.jpg", b.string(), a.string()}));
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer.size(), 3u);
    EXPECT_FALSE(answer.contains(missing.string()));
    EXPECT_EQ(bytes_of(answer.at("/cached/c.jpg")), (ByteVec{0xFF, 0xD8, 0xFF, 0xD9}));
    // 640 x 480 scales to 300 x 225, and the upright 50 x 100 to 150 x 300, as the limit applies
    // to whichever side is longer.
    EXPECT_EQ(size_of(bytes_of(answer.at(a.string()))), (std::pair<uint32_t, uint32_t>{300, 225}));
    EXPECT_EQ(size_of(bytes_of(answer.at(b.string()))), (std::pair<uint32_t, uint32_t>{150, 300}));
    // The successes were cached, the failure was not.
    EXPECT_TRUE(thumbnail_cache().lookup(a.string()).has_value());
    EXPECT_TRUE(thumbnail_cache().lookup(b.string()).has_value());
    EXPECT_FALSE(thumbnail_cache().lookup(missing.string()).has_value());
}

TEST_F(ThumbnailCommands, BatchOfMoreThanTheCacheHoldsAnswersAll) {
    std::vector<std::string> paths;
    // Photos whose small Exif thumbnail is passed on as stored, so nothing is decoded.
    const ByteVec jpeg = camera_jpeg(jpeg_of(16, 16), jpeg_of(8, 8));
    for (int i = 0; i < 205; ++i) paths.push_back(write_file(dir, "p" + std::to_string(i) + ".jpg", jpeg).string());
    // The answer must not be collected from the cache afterwards: with room for 200, five of the
    // 205 thumbnails have already been pushed out by the end, the first path's among them.
    EXPECT_EQ(sent(batch(paths)).size(), 205u);
    EXPECT_EQ(thumbnail_cache().size(), 200u);
    EXPECT_FALSE(thumbnail_cache().lookup(paths.front()).has_value());
    EXPECT_TRUE(thumbnail_cache().lookup(paths.back()).has_value());
}

TEST_F(ThumbnailCommands, DispatcherSendsTheByteArrayText) {
    // The values include 9 and 10 as well as 99 and 100, where a decimal number gains a digit, and
    // the largest byte, 255.
    thumbnail_cache().insert("/x.jpg", ByteVec{255, 216, 0, 9, 10, 99, 100});
    // The quote in the path has to be escaped when the path becomes a JSON key.
    thumbnail_cache().insert("/q\"uote.jpg", ByteVec{1});
    // Keeps success and failure text apart, so a test can tell which of the two calls was made.
    struct Capture : Responder {
        std::string text, error;
        void resolve(std::string t) override { text = std::move(t); }
        void reject(std::string e) override { error = std::move(e); }
    };
    const Route* one = find_route("get_thumbnail");
    const Route* many = find_route("get_thumbnails_batch");
    // A command name without a route would give a null pointer, so the test stops before using it.
    ASSERT_TRUE(one && many);
    Capture a, b, c;
    run_command(*one, {{"path", "/x.jpg"}}, t.ctx, a);
    EXPECT_EQ(a.text, "[255,216,0,9,10,99,100]");
    run_command(*many, {{"paths", {"/q\"uote.jpg", "/x.jpg"}}}, t.ctx, b);
    EXPECT_EQ(b.text, R"({"/q\"uote.jpg":[1],"/x.jpg":[255,216,0,9,10,99,100]})");
    // The argument is misnamed: through the dispatcher this reaches the page as a rejection with a
    // message, and no exception escapes to the caller.
    run_command(*one, {{"paths", "/x.jpg"}}, t.ctx, c);
    EXPECT_FALSE(c.error.empty());
}

}  // namespace
}  // namespace dupliscope
