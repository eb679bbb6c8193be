/*
 * Pins down which path texts count as supported images, and shows that filtering a list keeps its
 * order and its duplicates.
 */
#include "library/image_paths.hpp"

#include <gtest/gtest.h>

namespace dupliscope {
namespace {

TEST(ImagePaths, OnlyTheEndOfTheTextDecides) {
    // C4 B0 is a dotted capital I, which must not match a plain i. The literal is split because
    // the F after it would be read as another hex digit.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"/a/b.jpg", true},
        {"/a/b.JPEG", true},
        {"C:\\x\\y.Cr3", true},
        {"/a/.jpg", true},
        {".raf", true},
        {"/a/b.rw2", true},
        {"/a/b.nrw", false},
        {"/a/b.RWL", false},
        {"/a/b.jpg.xmp", false},
        {"/a/bjpg", false},
        {"/a/b.jpg ", false},
        {"jpg", false},
        {"", false},
        {"/a.jpg/b", false},
        {"/é/ü.TIFF", true},
        {"/a/b.T\xC4\xB0"
         "F",
         false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(is_supported_image_path(path), expected) << path;
    EXPECT_EQ(filter_supported_images({"b.png", "c.txt", "a.gif", "b.png"}),
              (std::vector<std::string>{"b.png", "a.gif", "b.png"}));
}

}  // namespace
}  // namespace dupliscope
