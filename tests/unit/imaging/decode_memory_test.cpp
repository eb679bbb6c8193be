// Decoding memory is bounded: one budget for the whole process that large decodes wait for,
// files read through the libraries' own readers, and no work for the empty parts of a GIF screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "engine/core/file_work_limit.hpp"
#include "engine/imaging/codecs.hpp"
#include "engine/imaging/decode_budget.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/imaging/hevc_coded_size.hpp"
#include "image_fixtures.hpp"
#include "support/test_support.hpp"
#include "unit/heic/heif_fixture.hpp"
#include "support/fresh_process.hpp"
#include "unit/imaging/heic_stream_fixtures.hpp"
#include "unit/imaging/jpeg_scan_fixtures.hpp"
#include "unit/imaging/worker_memory.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;
using imaging::BudgetHold;
using imaging::DecodeBudget;

TEST(DecodeBudget, SizedFromPhysicalMemoryWithinBounds) {
    constexpr uint64_t MiB = uint64_t{1} << 20;
    EXPECT_EQ(imaging::default_decode_budget_bytes(0), 256 * MiB);
    EXPECT_EQ(imaging::default_decode_budget_bytes(2048 * MiB), 512 * MiB);
    EXPECT_EQ(imaging::default_decode_budget_bytes(64 * 1024 * MiB), 1024 * MiB);
}

TEST(DecodeBudget, LargeRequestsWaitAndImpossibleOnesFail) {
    DecodeBudget budget(100);
    BudgetHold first(budget);
    EXPECT_FALSE(first.grow(101));
    EXPECT_EQ(first.held(), 0u);
    ASSERT_TRUE(first.grow(60));

    std::atomic<bool> second_got{false};
    std::thread waiter([&] {
        BudgetHold second(budget);
        EXPECT_TRUE(second.grow(60));
        second_got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_got);  // 60 + 60 exceeds the budget: it waits
    first.release();
    waiter.join();
    EXPECT_TRUE(second_got);
    EXPECT_EQ(budget.in_use(), 0u);
}

// Waiting while other photos' decodes hold the memory is not the file's own work: a photo queued
// behind large ones still decodes however small its allowance.
TEST(DecodeBudget, WaitingForMemoryDoesNotCountAgainstTheFilesAllowance) {
    TempDir dir;
    const auto photo = dir.write("queued.png", png_rgb(pattern_image(64, 48)));
    BudgetHold others;
    ASSERT_TRUE(others.grow(imaging::decode_budget().capacity()));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        others.release();
    });
    {
        const FileWorkScope small_allowance(FileWorkScope::Cancel::ignored,
                                            FileWorkAllowance::fixed(std::chrono::milliseconds(300)));
        const auto decoded = decode_image_file(photo);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->width, 64u);
    }
    releaser.join();
}

TEST(DecodeBudget, HoldersThatGrowTogetherNeverWaitOnEachOther) {
    DecodeBudget budget(100);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                BudgetHold hold(budget);
                ASSERT_TRUE(hold.grow(40));
                std::this_thread::yield();
                ASSERT_TRUE(hold.grow(50));
                EXPECT_LE(budget.in_use(), 100u);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(budget.in_use(), 0u);
}

// A request past what decodes share waits until nothing else is held and then runs alone: a small
// request that could fit beside the holders waits behind it, and the large one grows further at
// once while it runs. Only past what one decode may hold does a request fail, at once.
TEST(DecodeBudget, ARequestPastTheSharedBudgetRunsAloneAndSmallOnesWaitBehindIt) {
    DecodeBudget budget(100, 500);
    BudgetHold first(budget);
    ASSERT_TRUE(first.grow(60));

    std::atomic<bool> large_began{false}, large_got{false}, large_done{false}, small_got{false};
    std::thread large([&] {
        BudgetHold hold(budget);
        ASSERT_TRUE(hold.grow(40));  // fits beside the first
        large_began = true;
        ASSERT_TRUE(hold.grow(260));  // 300 in all: waits for the first to be done
        large_got = true;
        EXPECT_EQ(budget.in_use(), 300u);
        EXPECT_TRUE(hold.grow(200));  // running alone, it grows at once
        EXPECT_EQ(budget.in_use(), 500u);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        large_done = true;
    });
    while (!large_began) std::this_thread::yield();
    while (budget.in_use() != 60) std::this_thread::yield();  // the large one has given its 40 back
    std::thread small([&] {
        BudgetHold hold(budget);
        ASSERT_TRUE(hold.grow(10));  // 60 + 10 would fit, but the large one is first in line
        small_got = true;
        EXPECT_TRUE(large_done);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(large_got);
    EXPECT_FALSE(small_got);
    first.release();
    large.join();
    small.join();
    EXPECT_TRUE(small_got);
    EXPECT_EQ(budget.in_use(), 0u);

    // Past what one decode may hold: refused at once, whatever is held.
    BudgetHold hold(budget);
    EXPECT_FALSE(hold.grow(501));
    EXPECT_EQ(hold.held(), 0u);
    ASSERT_TRUE(hold.grow(60));
    EXPECT_FALSE(hold.grow(441));
    EXPECT_EQ(hold.held(), 60u);
    EXPECT_EQ(budget.in_use(), 60u);
}

// Told what the process can have now, the budget bounds both figures by it as each decode starts:
// past it a decode is refused at once, whatever other decodes hold; a decode already under way
// keeps growing up to the latest figure.
TEST(DecodeBudget, BothFiguresFollowWhatTheProcessCanHaveAsEachDecodeStarts) {
    std::atomic<uint64_t> room{300};
    DecodeBudget budget(100, 1000, [&] { return room.load(); });
    {
        BudgetHold hold(budget);
        EXPECT_FALSE(hold.grow(301));  // at once: nothing else holds anything, nothing to wait for
        EXPECT_EQ(hold.held(), 0u);
        EXPECT_EQ(budget.most_for_one(), 300u);
        ASSERT_TRUE(hold.grow(300));
    }
    room = 50;
    {
        BudgetHold hold(budget);
        EXPECT_FALSE(hold.grow(51));
        ASSERT_TRUE(hold.grow(50));
        EXPECT_EQ(budget.capacity(), 50u);  // the shared budget is never more either
        // A second decode starting while the first holds 50: the room told (now 10) is what is
        // left beside what the process uses, the first decode's memory included; what the first
        // holds is not counted again, since part of it may not be in use yet.
        room = 10;
        BudgetHold second(budget);
        EXPECT_FALSE(second.grow(11));
        EXPECT_EQ(budget.most_for_one(), 10u);
        EXPECT_EQ(budget.capacity(), 10u);
    }
    room = 5000;
    BudgetHold hold(budget);
    ASSERT_TRUE(hold.grow(10));
    EXPECT_EQ(budget.capacity(), 100u);  // never past the figures it was made with
    EXPECT_EQ(budget.most_for_one(), 1000u);
    EXPECT_FALSE(hold.grow(1000));
}

// Many threads growing small and large holds at random: a large hold never has company, a small
// one never sees a large one beside it, and everything is given back.
TEST(DecodeBudget, LargeHoldsNeverShareTheBudget) {
    DecodeBudget budget(100, 300);
    std::atomic<int> holding{0};
    std::atomic<bool> large_holding{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                const bool large = (i + t) % 5 == 0;
                BudgetHold hold(budget);
                ASSERT_TRUE(hold.grow(30));
                ASSERT_TRUE(hold.grow(large ? 200 : 40));
                ++holding;
                if (large) {
                    large_holding = true;
                    EXPECT_EQ(holding.load(), 1);
                    std::this_thread::yield();
                    EXPECT_EQ(holding.load(), 1);
                    large_holding = false;
                } else {
                    EXPECT_FALSE(large_holding);
                    EXPECT_LE(budget.in_use(), 100u);
                }
                --holding;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(budget.in_use(), 0u);
}

// A decode that waits behind a large one answers a cancel: the wait ends, nothing stays held.
TEST(DecodeBudget, ACancelEndsAWaitForMemory) {
    DecodeBudget budget(100, 500);
    BudgetHold large(budget);
    ASSERT_TRUE(large.grow(300));
    std::atomic<bool> gave_up{false};
    std::thread waiter([&] {
        const FileWorkScope scope(FileWorkScope::Cancel::honoured);
        BudgetHold hold(budget);
        EXPECT_FALSE(hold.grow(10));
        EXPECT_EQ(hold.held(), 0u);
        gave_up = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(gave_up);
    const auto cancelled = std::chrono::steady_clock::now();
    set_scan_cancelled(true);
    waiter.join();
    set_scan_cancelled(false);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(1));
    EXPECT_EQ(budget.in_use(), 300u);
}

// A genuine picture whose decode needs more than decodes share, in every format read in this
// process, against a budget of 64 KiB for all decodes: it waits for a decode already holding
// memory, then decodes alone (a small decode started meanwhile waits for it) into the same pixels
// as under the process's budget. On a machine that cannot give one decode its need it fails, at
// once and in the same words for every decoder.
TEST(DecodeBudget, APictureLargerThanTheSharedBudgetDecodesAlone) {
    TempDir dir;
    const RgbImage photo = make_image(400, 300, [](uint32_t x, uint32_t y) {
        const uint32_t noise = (x * 2654435761u ^ y * 40503u) >> 27;
        return std::array<uint8_t, 3>{static_cast<uint8_t>(x / 2 + noise), static_cast<uint8_t>(y / 2 + noise),
                                      static_cast<uint8_t>((x + y) / 3)};
    });
    std::vector<GifColorType> grey(256);
    std::vector<GifPixelType> indices(size_t{photo.width} * photo.height);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = photo.pixels[3 * i];
    for (int v = 0; v < 256; ++v) grey[v] = {GifByteType(v), GifByteType(v), GifByteType(v)};
    struct Case {
        const char* name;
        const char* prefix;
    };
    // The JPEG has one scan per component, so its coefficients are all kept (as a progressive
    // file's are); the WebP is lossless.
    dir.write("scans.jpg", libjpeg_rgb(photo, true));
    dir.write("photo.png", png_rgb(photo));
    write_tiff(dir.path() / "photo.tif", photo.width, photo.height, 8, 3, false, photo.pixels.data());
    dir.write("photo.bmp", bmp_bytes(photo));
    dir.write("photo.webp", webp_lossless(photo));
    write_gif(dir.path() / "photo.gif", photo.width, photo.height, grey, indices);
    const Case cases[] = {{"scans.jpg", "JPEG decode: "}, {"photo.png", "PNG: "}, {"photo.tif", "TIFF: "},
                          {"photo.bmp", "BMP: "},          {"photo.webp", "WebP: "}, {"photo.gif", "GIF: "}};
    constexpr uint64_t kShared = 64 << 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.path() / c.name;
        const auto expected = decode_image_file(path);
        ASSERT_TRUE(expected) << expected.error();

        DecodeBudget budget(kShared, 64 << 20);
        BudgetHold other(budget);
        ASSERT_TRUE(other.grow(1 << 10));
        std::atomic<bool> decoded{false}, small_got{false};
        std::atomic<uint64_t> most_held{0};
        std::thread decode([&] {
            BudgetHold hold(budget);
            auto image = imaging::decode_image_file_held(path, {}, hold);
            ASSERT_TRUE(image) << image.error();
            EXPECT_EQ(image->pixels, expected->pixels);
            most_held = hold.held();
            decoded = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::thread small([&] {
            BudgetHold hold(budget);
            ASSERT_TRUE(hold.grow(1 << 10));
            small_got = true;
            EXPECT_TRUE(decoded);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(decoded);
        EXPECT_FALSE(small_got);
        other.release();
        decode.join();
        small.join();
        EXPECT_GT(most_held.load(), kShared);

        DecodeBudget small_machine(kShared, most_held / 2);
        BudgetHold hold(small_machine);
        const auto refused = imaging::decode_image_file_held(path, {}, hold);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), std::string(c.prefix) + imaging::kNeedsMoreMemoryText);
        EXPECT_EQ(small_machine.in_use(), hold.held());
    }
}

// A 1-bit BMP (black and white palette) of `image`'s red channel thresholded at 128.
std::string one_bit_bmp(const RgbImage& image) {
    const uint32_t row = (image.width + 31) / 32 * 4;
    std::string out(62 + size_t{row} * image.height, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
    };
    out[0] = 'B', out[1] = 'M';
    put32(2, static_cast<uint32_t>(out.size()));
    put32(10, 62);
    put32(14, 40);
    put32(18, image.width);
    put32(22, image.height);
    out[26] = 1, out[28] = 1;
    put32(46, 2);
    put32(58, 0x00FFFFFF);  // palette: black, white
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (image.pixels[(size_t{y} * image.width + x) * 3] >= 128) {
                out[62 + size_t{image.height - 1 - y} * row + x / 8] |= static_cast<char>(0x80 >> (x % 8));
            }
    return out;
}

// BMP rows are decoded in bands (stb_image has no progress hook of its own): the pixels are
// those of the picture, at 1 and 24 bits, and a cancel stops the decode of a large picture at
// the next band.
TEST(DecodeMemory, BmpRowsAreDecodedInBandsThatACancelStops) {
    TempDir dir;
    const RgbImage photo = make_image(1500, 1200, [](uint32_t x, uint32_t y) {
        const auto v = static_cast<uint8_t>((x * 7 + y * 13) ^ (x * y >> 5));
        return std::array<uint8_t, 3>{v, static_cast<uint8_t>(y), static_cast<uint8_t>(x)};
    });
    RgbImage black_white = photo;
    for (size_t i = 0; i < black_white.pixels.size(); i += 3) {
        const uint8_t v = photo.pixels[i] >= 128 ? 255 : 0;
        black_white.pixels[i] = black_white.pixels[i + 1] = black_white.pixels[i + 2] = v;
    }
    const struct {
        const char* name;
        std::string bytes;
        const RgbImage* expected;
    } cases[] = {{"rgb.bmp", bmp_bytes(photo), &photo}, {"one-bit.bmp", one_bit_bmp(photo), &black_white}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = decode_image_file(dir.write(c.name, c.bytes));
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->pixels, c.expected->pixels);
    }

    // 12000 x 10000 at 1 bit: a 15 MB file whose whole decode takes stb_image seconds.
    const RgbImage large = make_image(12000, 10000, [](uint32_t x, uint32_t y) {
        const auto v = static_cast<uint8_t>((x ^ y) * 37);
        return std::array<uint8_t, 3>{v, v, v};
    });
    const auto path = dir.write("large.bmp", one_bit_bmp(large));
    const FileWorkScope scope(FileWorkScope::Cancel::honoured);
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        set_scan_cancelled(true);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto fitted = decode_image_file_fit(path, 160, 160);
    const auto took = std::chrono::steady_clock::now() - started;
    canceller.join();
    set_scan_cancelled(false);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error(), "BMP: stopped: cancelled");
    EXPECT_LT(took, std::chrono::milliseconds(300 + 1000));
}

void write_bytes(const std::filesystem::path& path, const ByteVec& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A GIF with a logical screen and a frame at its top left corner, with one pixel of image data
// (colour 0, black): enough for a one-pixel frame, too little for any larger one.
ByteVec tiny_gif(uint16_t screen_width, uint16_t screen_height, uint16_t frame_width, uint16_t frame_height) {
    ByteVec out;
    put_text(out, "GIF89a");
    put_le(out, screen_width, 2);
    put_le(out, screen_height, 2);
    put_bytes(out, ByteVec{0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // a global table of two colours
    out.push_back(0x2C);
    put_le(out, 0, 4);
    put_le(out, frame_width, 2);
    put_le(out, frame_height, 2);
    put_bytes(out, ByteVec{0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B});
    return out;
}
ByteVec tiny_gif(uint16_t side) { return tiny_gif(side, side, side, side); }

// A TIFF whose header and directory are real and whose image data lies in a hole: the file
// holds a few kilobytes on disk but reports `file_size` bytes.
void write_sparse_tiff(const std::filesystem::path& path, uint32_t side, uint64_t file_size,
                       uint32_t strip_at) {
    const uint32_t strip_bytes = side * side * 3;
    const ByteVec tiff = tiff_block({{{0x0100, 4, 1, side},
                                      {0x0101, 4, 1, side},
                                      {0x0102, 3, 1, 8},
                                      {0x0103, 3, 1, 1},
                                      {0x0106, 3, 1, 2},
                                      {0x0111, 4, 1, strip_at},
                                      {0x0115, 3, 1, 3},
                                      {0x0116, 4, 1, side},
                                      {0x0117, 4, 1, strip_bytes}}},
                                    {});
    write_bytes(path, tiff);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(file_size)), 0);
}

TEST(DecodeMemory, AFrameOnALargeScreenIsPlacedOnBlack) {
    TempDir dir;
    std::vector<GifPixelType> indices(10 * 10, 1);
    write_gif(dir.path() / "full.gif", 10, 10, {{0, 0, 0}, {200, 100, 50}}, indices);
    // Widen the screen to 40 x 30 and move the frame to (5, 7).
    ByteVec bytes;
    {
        std::ifstream in(dir.path() / "full.gif", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes[6] = 40, bytes[8] = 30;
    const size_t descriptor = 13 + 3 * 256;
    ASSERT_EQ(bytes[descriptor], 0x2C);
    bytes[descriptor + 1] = 5, bytes[descriptor + 3] = 7;
    write_bytes(dir.path() / "placed.gif", bytes);

    auto image = decode_image_file(dir.path() / "placed.gif");
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, 40u);
    ASSERT_EQ(image->height, 30u);
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            const bool inside = x >= 5 && x < 15 && y >= 7 && y < 17;
            const uint8_t* p = image->pixels.data() + (size_t{y} * 40 + x) * 3;
            EXPECT_EQ(p[0], inside ? 200 : 0) << x << "," << y;
            EXPECT_EQ(p[2], inside ? 50 : 0) << x << "," << y;
        }
}

// A one-pixel frame on a screen of nearly the largest decodable size: 35 bytes that would cost a
// 750 MB canvas, and its clearing and resizing, on every decode. Small screens still decode
// whatever their frame.
TEST(DecodeMemory, AOnePixelFrameOnlyDecodesOnAScreenOfModestSize) {
    TempDir dir;
    const auto huge = dir.path() / "huge.gif";
    write_bytes(huge, tiny_gif(16000, 15600, 1, 1));
    ASSERT_EQ(std::filesystem::file_size(huge), 35u);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(decode_image_file(huge));
        EXPECT_FALSE(decode_image_file_fit(huge, 160, 160));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    auto size = read_image_file_size(huge);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, (ImageSize{16000, 15600}));

    const auto modest = dir.path() / "modest.gif";
    write_bytes(modest, tiny_gif(2000, 1500, 1, 1));
    auto image = decode_image_file_fit(modest, 160, 160);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 160u);
    EXPECT_EQ(image->height, 120u);
}

// Peak resident memory (KiB) of a child process and its workers that runs `work` on four threads at once, and how
// many of its calls succeeded, and how long they took.
struct ChildRun {
    long peak_kib = 0;
    int succeeded = 0;
    double seconds = 0;
};
ChildRun on_four_workers_in_a_child(const std::function<bool()>& work) {
    const std::string report = in_fresh_process([&] {
        WorkerMemoryWatch watch;
        std::atomic<int> succeeded{0};
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w)
            workers.emplace_back([&] {
                if (work()) ++succeeded;
            });
        for (auto& w : workers) w.join();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        return std::to_string(watch.peak_kib()) + " " + std::to_string(succeeded.load()) + " " +
               std::to_string(took.count());
    });
    ChildRun run;
    std::istringstream(report) >> run.peak_kib >> run.succeeded >> run.seconds;
    return run;
}

// A sequential 15800 x 15800 JPEG of three full-resolution components, one scan each: libjpeg
// would keep 1.5 GB of coefficients for it. On a machine where one decode may hold 1 GiB, every
// decode is refused before it starts, whether whole or at a reduced scale.
TEST(DecodeMemory, AJpegWithOneScanPerComponentIsChargedForItsCoefficients) {
    TempDir dir;
    const auto path = dir.path() / "scans.jpg";
    {
        const std::string jpeg = grey_one_scan_per_component_jpeg(15800);
        std::ofstream(path, std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    }
    auto size = read_image_file_size(path);
    ASSERT_TRUE(size) << size.error();
    ASSERT_EQ(*size, (ImageSize{15800, 15800}));
    std::atomic<int> turn{0};
    DecodeBudget budget(uint64_t{256} << 20, uint64_t{1} << 30);
    const ChildRun run = on_four_workers_in_a_child([&] {
        BudgetHold hold(budget);
        const auto image =
            imaging::decode_image_file_held(path, turn++ % 2 == 0 ? DecodeOptions{} : DecodeOptions{160, 160}, hold);
        if (!image) {
            EXPECT_EQ(image.error(), std::string("JPEG decode: ") + imaging::kNeedsMoreMemoryText);
        }
        return image.has_value();
    });
    EXPECT_EQ(run.succeeded, 0);
    EXPECT_LT(run.peak_kib, 512L * 1024) << "peak resident memory in KiB";
    EXPECT_LT(run.seconds, 2.0);
}

// A 64 x 64 HEIC whose stream is coded at `side` x `side`: the container declares 64 x 64.
std::filesystem::path understated_heic(const TempDir& dir, uint32_t side) {
    const auto small = dir.path() / "small.heic";
    write_heic(small, solid_image(64, 64, 90, 140, 200));
    std::ifstream in(small, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto path = dir.path() / ("coded" + std::to_string(side) + ".heic");
    const std::string patched = heic_with_coded_size(bytes, side, side);
    std::ofstream(path, std::ios::binary).write(patched.data(), static_cast<std::streamsize>(patched.size()));
    return path;
}

// The decoder allocates its pictures at the stream's coded size whatever 'ispe' says, so that size
// is what a decode is charged for. A HEIC declaring 64 x 64 over a 14000 x 14000 stream needs more
// than the whole budget (four such decodes at once took gigabytes) and one coded beyond the
// largest decodable size fails the size check: both are refused before the decoder starts.
TEST(DecodeMemory, AHeicIsChargedForItsStreamNotItsContainer) {
    TempDir dir;
    const auto path = understated_heic(dir, 8192);
    auto file = open_regular_file(path);
    ASSERT_TRUE(file);
    auto coded = imaging::largest_hevc_picture_size(*file);
    ASSERT_TRUE(coded) << coded.error();
    EXPECT_EQ(*coded, (ImageSize{8192, 8192}));
    auto declared = read_heif_size(path);
    ASSERT_TRUE(declared) << declared.error();
    EXPECT_EQ(*declared, (ImageSize{64, 64}));

    for (uint32_t side : {14000u, 16384u}) {
        SCOPED_TRACE(side);
        const auto hostile = understated_heic(dir, side);
        std::atomic<int> turn{0};
        const ChildRun run = on_four_workers_in_a_child([&] {
            auto image = turn++ % 2 == 0 ? decode_heif_file(hostile) : heif_decode_rgb(hostile, 160);
            return image.has_value();
        });
        EXPECT_EQ(run.succeeded, 0);
        EXPECT_LT(run.peak_kib, 512L * 1024) << "peak resident memory in KiB";
        EXPECT_LT(run.seconds, 2.0);
    }
}

TEST(DecodeMemory, ASparseTiffIsReadOnlyWhereItsDirectoryPoints) {
    TempDir dir;
    const RgbImage pixels = pattern_image(64, 48);
    const auto path = dir.path() / "sparse.tif";
    write_tiff(path, 64, 48, 8, 3, false, pixels.pixels.data());
    ASSERT_EQ(::truncate(path.c_str(), off_t{3} << 30), 0);
    auto image = decode_image_file(path);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->pixels, pixels.pixels);
    auto size = read_image_file_size(path);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, (ImageSize{64, 48}));
}

// Sixteen tiny GIFs declaring a 15800 x 15800 screen and three sparse 3 GB TIFFs, decoded by
// eight workers at once the ways hashing, thumbnails and previews do, in a child process whose
// peak resident memory is then read.
TEST(DecodeMemory, HostileFilesOnEightWorkersStayUnderTwoGigabytes) {
    TempDir dir;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 16; ++i) {
        files.push_back(dir.path() / ("screen" + std::to_string(i) + ".gif"));
        write_bytes(files.back(), tiny_gif(15800));
        ASSERT_EQ(std::filesystem::file_size(files.back()), 35u);
    }
    // Two whose pixels lie in the hole (decoded as black), one whose strip lies past the end.
    write_sparse_tiff(dir.path() / "a.tif", 8000, uint64_t{3} << 30, 1u << 30);
    write_sparse_tiff(dir.path() / "b.tif", 8000, uint64_t{3} << 30, 2u << 30);
    write_sparse_tiff(dir.path() / "c.tif", 8000, uint64_t{3} << 30, 0xFFFFFF00u);
    for (const char* name : {"a.tif", "b.tif", "c.tif"}) files.push_back(dir.path() / name);

    const std::string report = in_fresh_process([&] {
        std::atomic<size_t> next{0};
        std::atomic<int> decoded{0};
        const size_t tasks = files.size() * 3;
        std::vector<std::thread> workers;
        for (int w = 0; w < 8; ++w)
            workers.emplace_back([&] {
                for (size_t task; (task = next++) < tasks;) {
                    const auto& path = files[task % files.size()];
                    // Memory is what this test measures: a sanitized build's large black decodes
                    // may take more than one file's usual work.
                    const FileWorkScope unbounded(FileWorkScope::Cancel::as_enclosing,
                                                  FileWorkAllowance::fixed(std::chrono::minutes(5)));
                    bool ok = false;
                    switch (task / files.size()) {
                        case 0:
                            ok = decode_image_file_fit(path, 160, 160).has_value();
                            break;
                        case 1:
                            ok = decode_image_file(path).has_value();
                            break;
                        default:
                            ok = read_image_file_size(path).has_value();
                            break;
                    }
                    if (ok) ++decoded;
                }
            });
        for (auto& w : workers) w.join();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return std::to_string(usage.ru_maxrss) + " " + std::to_string(decoded.load());
    });
    const long peak_kib = std::stol(report.substr(0, report.find(' ')));
    const int decoded = std::stoi(report.substr(report.find(' ') + 1));
    EXPECT_LT(peak_kib, 2L * 1024 * 1024) << "peak resident memory in KiB";
    // Every GIF fails; the TIFFs whose pixels lie in the hole decode (black) whole and fitted, and
    // all three TIFFs and all sixteen GIF screens have a readable size.
    EXPECT_EQ(decoded, 2 * 2 + 16 + 3);
}

}  // namespace
}  // namespace dupliscope
