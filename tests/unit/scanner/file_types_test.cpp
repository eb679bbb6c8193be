/*
 * Pins down how names alone decide whether a file counts as a photo, as raw, and which header
 * format it gets; no file is opened or created.
 */
#include <gtest/gtest.h>

#include "engine/scanner/file_types.hpp"

namespace dupliscope {
namespace {

TEST(FileTypes, PhotoExtensionsByFileName) {
    struct Case {
        std::string name;
        bool photo;
        bool raw;
    };
    // The last dot starts the extension, so "c.jpg.txt" is no photo, and a lone leading dot as in
    // ".jpg" starts none. Case is ignored.
    const Case cases[] = {
        {"a.jpg", true, false},   {"a.JPG", true, false},  {"b.Cr2", true, true},    {"x.tiff", true, false},
        {"x.HEIF", true, false},  {"x.rwl", true, true},   {"..jpg", true, false},  // the first '.' is not the only one
        {"c.jpg.txt", false, false}, {".jpg", false, false}, {"jpg", false, false}, {"a.", false, false},
        {"a.jp\xff", false, false},  // not valid UTF-8
        {"a.\xc3\xa9pg", false, false},
    };
    for (const auto& c : cases) {
        auto ext = file_extension(c.name);
        EXPECT_EQ(ext.has_value() && is_supported_extension(*ext), c.photo) << c.name;
        // This check takes a path rather than an extension, hence the folder in front.
        EXPECT_EQ(is_raw_extension("/photos/" + c.name), c.raw) << c.name;
    }
}

TEST(FileTypes, FinalComponentAndHeaderFormat) {
    EXPECT_EQ(file_name_of("/x/y/a.jpg"), "a.jpg");
    EXPECT_EQ(file_name_of("/x/y/"), "y");
    EXPECT_EQ(file_name_of("/"), std::nullopt);
    EXPECT_EQ(file_name_of("/x/.."), std::nullopt);
    EXPECT_EQ(header_format_for("/x/a.JPEG"), HeaderFormat::jpeg);
    EXPECT_EQ(header_format_for("/x/a.tif"), HeaderFormat::tiff);
    EXPECT_EQ(header_format_for("/x/a.heic"), HeaderFormat::none);
    EXPECT_EQ(header_format_for("/x/a.nef"), HeaderFormat::none);
}

}  // namespace
}  // namespace dupliscope
