// Shapes of a few hundred kilobytes whose thumbnail cost more than their picture: PNGs of
// one-pixel rows or of one long row (the per-row work of a row-by-row reader, or buffers as long as
// the row), and JPEGs whose head holds an XMP packet of thousands of properties (a metadata library
// parsed the packet while it looked for the thumbnail's tags). Each is measured against
// genuine photos of the picture it declares, made here, in a child process of its own.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/file_work_limit.hpp"
#include "engine/thumbnails/thumbnails.hpp"
#include "support/fresh_process.hpp"
#include "unit/thumbnails/hostile_shapes.hpp"
#include "unit/thumbnails/thumbnail_fixtures.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;

#if defined(__SANITIZE_ADDRESS__)
// Our own code slows down under the sanitizers, the system's codecs do not.
constexpr double kTimeSlack = 2.0;
#else
constexpr double kTimeSlack = 1.0;
#endif

double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A photo-like RGB PNG: gradients under grain, so every row filters and inflates as a real one.
Bytes grainy_png(uint32_t width, uint32_t height) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            static_cast<Bytes*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::mt19937 grain(width ^ height);
    std::vector<uint8_t> row(size_t{width} * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t noise = grain() & 15;
            row[size_t{x} * 3] = static_cast<uint8_t>(uint64_t{x} * 200 / width + noise);
            row[size_t{x} * 3 + 1] = static_cast<uint8_t>(uint64_t{y} * 200 / height + noise);
            row[size_t{x} * 3 + 2] = static_cast<uint8_t>((uint64_t{x} + y) * 100 / (width + height) + noise);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct Batch {
    int made = 0;
    bool sizes_right = true;
    double cpu_seconds = 0;
};

// Thumbnails of `files` one after another in a fresh child, three times: how many were made each
// time, whether each has the size of the picture fitted into the box, and the least CPU time a
// batch took (the machine may be busy with other work).
Batch thumbnails_in_child(const std::vector<std::filesystem::path>& files, std::pair<uint32_t, uint32_t> fitted) {
    const std::string answer = in_fresh_process([&] {
        int made = 0, right = 1;
        double least = 1e9;
        for (int round = 0; round < 3; ++round) {
            const double before = process_cpu_seconds();
            made = 0;
            for (const auto& file : files) {
                const auto thumbnail = generate_thumbnail(file);
                if (!thumbnail) continue;
                ++made;
                if (size_of(*thumbnail) != fitted) right = 0;
            }
            least = std::min(least, process_cpu_seconds() - before);
        }
        char text[64];
        std::snprintf(text, sizeof text, "%d %d %f", made, right, least);
        return std::string(text);
    });
    Batch batch;
    int right = 0;
    std::sscanf(answer.c_str(), "%d %d %lf", &batch.made, &right, &batch.cpu_seconds);
    batch.sizes_right = right != 0;
    return batch;
}

struct CostlyShape {
    const char* name;
    std::function<Bytes()> hostile;
    std::function<Bytes()> genuine;  // a genuine photo of the picture the hostile file declares
    int copies;                      // files of each in one batch
    std::pair<uint32_t, uint32_t> fitted;
    double most;  // the CPU time allowed, in genuine batches
};

// Made, the right size, and at about what genuine photos of the same picture cost: a PNG of
// one-pixel rows within six times (libpng's own work on a row costs about two pixels of a photo,
// and under ctest's parallel load it measured up to 4.5 times; that its rows are charged is shown by
// the stop below), one of a single row within 2.4 times (it took 2.6 times: buffers as long as the
// row, copied), with room for a machine busy on all its cores, and JPEGs whose head holds an XMP packet of thousands of properties, with no
// Exif or before a camera's Exif block, within twice, which no parse of the packet fits in (one
// took 450 ms). The camera's is its own Exif thumbnail (160 x 120, passed on as stored; a decode of
// the photo would give 300 x 225).
TEST(CostlyShapes, ThumbnailsCostAboutWhatTheirPictureCosts) {
    TempDir dir;
    constexpr uint32_t kSide = 3000, kPixels = kSide * kSide;
    auto bytes = [](const ByteVec& v) { return Bytes(v.begin(), v.end()); };
    const Bytes plain = bytes(jpeg_of(400, 300, true));
    const Bytes camera = bytes(camera_jpeg(jpeg_of(400, 300, true), jpeg_of(160, 120)));
    const Bytes photo = grainy_png(kSide, kSide);
    const std::vector<CostlyShape> shapes = {
        {"rows.png", [] { return thin_png(1, kPixels); }, [&] { return photo; }, 1, {1, 300}, 6.0},
        {"columns.png", [] { return thin_png(kPixels, 1); }, [&] { return photo; }, 1, {300, 1}, 2.4},
        // 7,489 properties fill the segment (65 KB).
        {"xmp.jpg", [&] { return jpeg_with_xmp(plain, xmp_packet(7'489)); }, [&] { return plain; }, 40, {300, 225}, 2.0},
        // The Exif block must still lie inside the 64 KiB head read for it.
        {"camera-xmp.jpg", [&] { return jpeg_with_xmp(camera, xmp_packet(6'000)); }, [&] { return camera; }, 40,
         {160, 120}, 2.0},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::vector<std::filesystem::path> hostile, genuine;
        const Bytes hostile_bytes = shape.hostile(), genuine_bytes = shape.genuine();
        for (int i = 0; i < shape.copies; ++i) {
            hostile.push_back(dir.write("hostile" + std::to_string(i) + "-" + shape.name, hostile_bytes));
            genuine.push_back(dir.write("genuine" + std::to_string(i) + "-" + shape.name, genuine_bytes));
        }
        const Batch genuine_batch = thumbnails_in_child(genuine, shape.fitted);
        const Batch hostile_batch = thumbnails_in_child(hostile, shape.fitted);
        std::printf("%s: %d x %zu bytes, %.3f s of CPU; genuine: %.3f s\n", shape.name, shape.copies,
                    hostile_bytes.size(), hostile_batch.cpu_seconds, genuine_batch.cpu_seconds);
        EXPECT_EQ(genuine_batch.made, shape.copies);
        EXPECT_EQ(hostile_batch.made, shape.copies);
        EXPECT_TRUE(hostile_batch.sizes_right);
        EXPECT_LT(hostile_batch.cpu_seconds, (shape.most * genuine_batch.cpu_seconds + 0.02) * kTimeSlack);
    }
}

// 250,000,000 one-pixel rows in 486 KB (12 s of CPU for a thumbnail, three times a genuine photo
// of that size): its rows are charged beside its pixels, so it keeps the allowance of a file whose
// picture is unknown and is stopped there, well before it costs what a photo of its size would;
// the next file on the thread reads as usual.
TEST(CostlyShapes, APictureOfMillionsOfOnePixelRowsStopsAtTheUnknownPicturesAllowance) {
    TempDir dir;
    const auto rows = dir.write("rows.png", thin_png(1, 250'000'000));
    const ByteVec jpeg = jpeg_of(400, 300, true);
    const auto ordinary = dir.write("ordinary.jpg", Bytes(jpeg.begin(), jpeg.end()));
    const std::string answer = in_fresh_process([&] {
        const double before = process_cpu_seconds();
        const auto thumbnail = generate_thumbnail(rows);
        const double cpu = process_cpu_seconds() - before;
        const bool next = generate_thumbnail(ordinary).has_value();
        char text[160];
        std::snprintf(text, sizeof text, "%d %f %d %s", thumbnail.has_value(), cpu, next,
                      thumbnail ? "" : thumbnail.error().c_str());
        return std::string(text);
    });
    int made = 1, next = 0;
    double cpu = 0;
    ASSERT_EQ(std::sscanf(answer.c_str(), "%d %lf %d", &made, &cpu, &next), 3) << answer;
    std::printf("1 x 250,000,000: %s\n", answer.c_str());
    EXPECT_EQ(made, 0) << answer;
    EXPECT_NE(answer.find("needs more work than a picture of its size"), std::string::npos) << answer;
    const double base = std::chrono::duration<double>(kFileWorkBase).count();
    EXPECT_LT(cpu, (base + 1.0) * kTimeSlack) << answer;
    EXPECT_EQ(next, 1);
}

}  // namespace
}  // namespace dupliscope
