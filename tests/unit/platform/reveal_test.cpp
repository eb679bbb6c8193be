#include "platform/reveal.hpp"

#include <gtest/gtest.h>

namespace dupliscope {
namespace {

// The default answer is success. The functions from fn keep a pointer to the recorder, so it must
// outlive them and stay in place.
struct Recorder {
    std::vector<std::string> calls;
    std::expected<void, std::string> answer;
    std::function<std::expected<void, std::string>(const std::string&)> fn(const std::string& tag) {
        return [this, tag](const std::string& uri) {
            calls.push_back(tag + " " + uri);
            return answer;
        };
    }
};

TEST(Reveal, FileManagerShowsTheItemAndNothingElseRuns) {
    Recorder r;
    ASSERT_TRUE(reveal_path("/photos/2019/a b.jpg", r.fn("show"), r.fn("open")));
    EXPECT_EQ(r.calls, std::vector<std::string>{"show file:///photos/2019/a%20b.jpg"});
}

TEST(Reveal, ParentFolderOpensWhenTheFileManagerCannotBeAsked) {
    Recorder show, open;
    show.answer =
        std::unexpected("The name org.freedesktop.FileManager1 was not provided by any .service files");
    ASSERT_TRUE(reveal_path("/photos/2019/a.jpg", show.fn("show"), open.fn("open")));
    EXPECT_EQ(open.calls, std::vector<std::string>{"open file:///photos/2019"});

    open.calls.clear();
    // The trailing slash is ignored: the item is 2019, so its parent /photos opens.
    ASSERT_TRUE(reveal_path("/photos/2019/", show.fn("show"), open.fn("open")));
    EXPECT_EQ(open.calls, std::vector<std::string>{"open file:///photos"});

    open.calls.clear();
    // The root has no parent and opens itself.
    ASSERT_TRUE(reveal_path("/", show.fn("show"), open.fn("open")));
    EXPECT_EQ(open.calls, std::vector<std::string>{"open file:///"});
}

TEST(Reveal, BothRoutesFailingAnswersTheFallbackError) {
    Recorder show, open;
    show.answer = std::unexpected("no bus");
    open.answer = std::unexpected("No application is registered as handling this file");
    auto shown = reveal_path("/photos/a.jpg", show.fn("show"), open.fn("open"));
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error(), "No application is registered as handling this file");
}

TEST(Reveal, PathsBecomeEscapedAbsoluteUris) {
    // Escaping works byte by byte, so the lone byte E9, which is not valid UTF-8, becomes %E9.
    // Slashes stay.
    EXPECT_EQ(file_uri("/a/caf\xE9 #%.jpg"), "file:///a/caf%E9%20%23%25.jpg");
    EXPECT_EQ(file_uri("rel.jpg"), "file://" + (std::filesystem::current_path() / "rel.jpg").string());
}

}  // namespace
}  // namespace dupliscope
