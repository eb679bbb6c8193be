// Hostile files of a few kilobytes on disk: metadata blocks that declare gigabytes, and sparse
// files whose zeros a chunk or segment walk would otherwise step through one header at a time.
// Every reader answers after a handful of reads, holding no more than a bounded block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "engine/scanner/date_taken.hpp"
#include "engine/scanner/exif_block.hpp"
#include "engine/scanner/exif_summary.hpp"
#include "engine/scanner/image_dimensions.hpp"
#include "engine/scanner/jpeg_segments.hpp"
#include "engine/scanner/scan_directory.hpp"
#include "engine/scanner/tiff_exif.hpp"
#include "scanner_fixtures.hpp"
#include "support/test_support.hpp"
#include "unit/heic/heif_fixture.hpp"
#include "support/fresh_process.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;
namespace fs = std::filesystem;

constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr uint64_t GiB = uint64_t{1} << 30;
// The prefix the scan's Exif reader starts from.
constexpr size_t kPrefixBytes = 4 * 1024;

// `head`, then zeros up to `size` that take no room on disk.
void write_sparse(const fs::path& path, std::span<const uint8_t> head, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

ByteVec png_signature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

// A PNG chunk header (length, type); its data and CRC are whatever follows.
ByteVec png_chunk_header(uint32_t length, std::string_view type) {
    ByteVec out;
    put_be(out, length, 4);
    put_text(out, type);
    return out;
}

ByteVec riff_webp(uint32_t riff_size) {
    ByteVec out;
    put_text(out, "RIFF");
    put_le(out, riff_size, 4);
    put_text(out, "WEBP");
    return out;
}

ByteVec riff_chunk_header(std::string_view name, uint32_t length) {
    ByteVec out;
    put_text(out, name);
    put_le(out, length, 4);
    return out;
}

ByteVec concat(std::initializer_list<ByteVec> parts) {
    ByteVec out;
    for (const auto& p : parts) put_bytes(out, p);
    return out;
}

// A HEIF file whose "iloc" gives the Exif item `length` bytes (the file is made that long).
ByteVec heif_with_exif_length(uint64_t length) {
    HeifLayout layout;
    layout.length_override = length;
    return heif_file(exif_item(tiff_block({{{0x0112, 3, 1, 1}}}, {})), layout);
}

// A TIFF whose IFD0 declares a DateTime text of `count` bytes at offset 0x100.
ByteVec tiff_with_text_count(uint32_t count) { return tiff_block({{{0x0132, 2, count, 0x100}}}, {}); }

using BlockReader = std::function<std::optional<std::vector<uint8_t>>(FileReader&)>;

struct WalkCase {
    std::string name;
    ByteVec head;
    uint64_t size;
    BlockReader reader;
};

// Each walk meets zeros, a name that is not one, a length past the end or its parent, or a run of
// markers with no segment, and gives up at once: a read or two, whatever the file's size. (Step
// by step, the 256 MiB of zeros were 22 million reads.)
TEST(HostileMetadata, ChunkAndSegmentWalksStopAtTheFirstImpossibleStep) {
    TempDir dir;
    ByteVec markers{0xFF, 0xD8};
    for (int i = 0; i < 512 * 1024; ++i) put_bytes(markers, ByteVec{0xFF, 0x01});
    ByteVec fill_run{0xFF, 0xD8};
    fill_run.resize(fill_run.size() + 64 * 1024, 0xFF);
    ByteVec exif_segment{0xFF, 0xE1, 0x00, 0x10};
    put_text(exif_segment, std::string_view("Exif\0\0", 6));
    exif_segment.resize(exif_segment.size() + 8, 0);

    const WalkCase cases[] = {
        {"zeros.png", png_signature(), 256 * MiB, png_exif_block},
        {"zeros-after-a-chunk.png", concat({png_signature(), png_chunk_header(13, "IHDR")}), 4 * GiB, png_exif_block},
        // Not a chunk, so the eXIf behind it is not read either.
        {"digit-in-type.png",
         concat({png_signature(), png_chunk_header(0, "tEX1"), ByteVec(4, 0), png_chunk_header(8, "eXIf"),
                 ByteVec{'I', 'I', 42, 0, 8, 0, 0, 0}}),
         64 * MiB, png_exif_block},
        {"chunk-past-the-end.png", concat({png_signature(), png_chunk_header(0x7FFFFFF0, "tEXt")}), 64 * MiB,
         png_exif_block},
        {"zeros.webp", riff_webp(0xFFFFFFF0), 256 * MiB, webp_exif_block},
        // The ICCP chunk runs past the RIFF chunk's 100 bytes; the EXIF behind it is not the file's.
        {"chunk-past-its-parent.webp",
         concat({riff_webp(100), riff_chunk_header("ICCP", 200), ByteVec(200, 0), riff_chunk_header("EXIF", 16),
                 exif_segment}),
         64 * MiB, webp_exif_block},
        {"markers.jpg", markers, markers.size(), jpeg_exif_block},
        {"fill-bytes.jpg", concat({fill_run, exif_segment}), 64 * MiB, jpeg_exif_block},
        // A segment whose length runs past the end of the file is not visited.
        {"segment-past-the-end.jpg", ByteVec{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0}, 4 * 1024,
         jpeg_exif_block},
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        write_sparse(path, c.head, c.size);
        const auto started = std::chrono::steady_clock::now();
        FileReader file(path.string(), kPrefixBytes);
        EXPECT_EQ(c.reader(file), std::nullopt) << c.name;
        EXPECT_LE(file.read_calls(), 3u) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
    }
}

// A walk that only ever meets well-formed steps still ends: after a bounded number of them.
TEST(HostileMetadata, WellFormedWalksEndAfterABoundedNumberOfSteps) {
    TempDir dir;
    ByteVec png = png_signature();
    for (size_t i = 0; i <= kMaxContainerChunks; ++i) put_bytes(png, concat({png_chunk_header(0, "tEXt"), ByteVec(4, 0)}));
    put_bytes(png, concat({png_chunk_header(8, "eXIf"), ByteVec{'I', 'I', 42, 0, 8, 0, 0, 0}, ByteVec(4, 0)}));
    ByteVec webp = riff_webp(0xFFFFFFF0);
    for (size_t i = 0; i <= kMaxContainerChunks; ++i) put_bytes(webp, riff_chunk_header("ICCP", 0));
    put_bytes(webp, concat({riff_chunk_header("EXIF", 8), ByteVec{'I', 'I', 42, 0, 8, 0, 0, 0}}));
    ByteVec jpeg{0xFF, 0xD8};
    for (size_t i = 0; i <= kMaxJpegSegments; ++i) put_bytes(jpeg, ByteVec{0xFF, 0xE2, 0x00, 0x02});
    put_bytes(jpeg, ByteVec{0xFF, 0xE1, 0x00, 0x10});
    put_text(jpeg, std::string_view("Exif\0\0II*\0\x08\0\0\0", 14));

    const WalkCase cases[] = {
        {"many-chunks.png", png, png.size(), png_exif_block},
        {"many-chunks.webp", webp, webp.size(), webp_exif_block},
        {"many-segments.jpg", jpeg, jpeg.size(), jpeg_exif_block},
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        write_sparse(path, c.head, c.size);
        FileReader file(path.string(), kPrefixBytes);
        EXPECT_EQ(c.reader(file), std::nullopt) << c.name;
        // Small steps are served from blocks, not one read call each.
        EXPECT_LE(file.read_calls(), 2 + 2 * c.size / kReadBlockBytes) << c.name;
    }
}

// A block that declares more than its cap is skipped unread; one within the cap is still read.
TEST(HostileMetadata, BlocksDeclaredLargerThanTheirCapAreSkippedUnread) {
    TempDir dir;
    struct Case {
        std::string name;
        ByteVec head;
        uint64_t size;
        BlockReader reader;
        std::optional<size_t> block_size;
    };
    const uint32_t huge = 0xF0000000;  // 3.75 GiB
    const uint32_t cap = kMaxExifBlockBytes;
    const ByteVec heic_huge = heif_with_exif_length(3500 * MiB);
    const ByteVec heic_over = heif_with_exif_length(kMaxExifBlockBytes + 1);
    const Case cases[] = {
        {"huge.png", concat({png_signature(), png_chunk_header(huge, "eXIf")}), 16 + uint64_t{huge} + 4, png_exif_block,
         std::nullopt},
        {"over.png", concat({png_signature(), png_chunk_header(cap + 1, "eXIf")}), 16 + cap + 1 + 4, png_exif_block,
         std::nullopt},
        {"at-cap.png", concat({png_signature(), png_chunk_header(cap, "eXIf")}), 16 + cap + 4, png_exif_block, cap},
        {"huge.webp", concat({riff_webp(huge + 12), riff_chunk_header("EXIF", huge)}), 20 + uint64_t{huge},
         webp_exif_block, std::nullopt},
        {"at-cap.webp", concat({riff_webp(cap + 12), riff_chunk_header("EXIF", cap)}), 20 + cap, webp_exif_block, cap},
        {"huge.heic", heic_huge, heic_huge.size() + 3500 * MiB, heif_exif_block, std::nullopt},
        {"over.heic", heic_over, heic_over.size() + kMaxExifBlockBytes + 1, heif_exif_block, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        write_sparse(path, c.head, c.size);
        FileReader file(path.string(), kPrefixBytes);
        const auto block = c.reader(file);
        ASSERT_EQ(block.has_value(), c.block_size.has_value()) << c.name;
        if (block) {
            EXPECT_EQ(block->size(), *c.block_size) << c.name;
        }
        EXPECT_LE(file.read_calls(), 4u) << c.name;
    }
}

// A TIFF's tag values are read only as far as the scan uses them: a text declared longer than any
// date is skipped, and of a number array only the first value is read.
TEST(HostileMetadata, TiffValuesAreReadOnlyAsFarAsTheScanUsesThem) {
    TempDir dir;
    const auto path = dir / "huge-values.tif";
    const ByteVec tiff = tiff_block({{{0x0132, 2, 0xF0000000, 0x100}, {0x0100, 4, 0x3C000000, 0x100}}}, {});
    write_sparse(path, tiff, 0x100 + uint64_t{0xF0000000});
    FileReader file(path.string(), kPrefixBytes);
    const auto exif = read_tiff_exif(file);
    ASSERT_TRUE(exif.has_value());
    EXPECT_EQ(exif->date_time, std::nullopt);
    EXPECT_EQ(exif->image_width, 0u);  // the first of 1 billion LONGs, in the zeros
    EXPECT_LE(file.read_calls(), 3u);
}

// The hostile files together, read the way a scan reads each photo (date taken, then pixel size)
// by eight workers in a child process whose peak resident memory is then read. Before they were
// bounded, one PNG alone took 7.7 GB, the sparse JPEG 6 GB and the HEIC 3.5 GB.
TEST(HostileMetadata, ReadingHostileFilesKeepsMemoryFlatAndTimeShort) {
    TempDir dir;
    std::vector<fs::path> files;
    const auto add = [&](const std::string& name, std::span<const uint8_t> head, uint64_t size) {
        files.push_back(dir / name);
        write_sparse(files.back(), head, size);
    };
    const ByteVec heic = heif_with_exif_length(3500 * MiB);
    const ByteVec tiff = tiff_with_text_count(0xF0000000);
    ByteVec vp8x = concat({riff_webp(0xFFFFFFF0), riff_chunk_header("VP8X", 10)});
    vp8x.resize(vp8x.size() + 10, 0);
    put_bytes(vp8x, riff_chunk_header("ICCP", 0xFFFFFF00));
    add("exif.png", concat({png_signature(), png_chunk_header(0xF0000000, "eXIf")}), 16 + 0xF0000000ull + 4);
    add("zeros.png", png_signature(), 4 * GiB);
    add("zeros.webp", riff_webp(0xFFFFFFF0), 4 * GiB);
    add("iccp.webp", vp8x, 0xFFFFFFF8);
    add("zeros.jpg", ByteVec{0xFF, 0xD8}, 4 * GiB);
    ByteVec markers(16 * MiB, 0x01);
    for (size_t i = 0; i < markers.size(); i += 2) markers[i] = 0xFF;
    markers[1] = 0xD8;
    add("markers.jpg", markers, markers.size());
    add("exif.heic", heic, heic.size() + 3500 * MiB);
    add("text.tif", tiff, 0x100 + 0xF0000000ull + 16);
    add("text.nef", tiff, 0x100 + 0xF0000000ull + 16);

    const auto peak_rss_kib = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    const std::string report = in_fresh_process([&] {
        // The child starts with the test program's own pages; only its growth counts.
        const long before_kib = peak_rss_kib();
        const auto started = std::chrono::steady_clock::now();
        std::atomic<size_t> next{0};
        std::atomic<int> dated{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 8; ++w)
            workers.emplace_back([&] {
                for (size_t i; (i = next++) < files.size();) {
                    if (read_date_taken(files[i].string())) ++dated;
                    (void)read_image_dimensions(files[i].string());
                }
            });
        for (auto& w : workers) w.join();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        const long growth_kib = peak_rss_kib() - before_kib;
        return std::to_string(growth_kib) + " " + std::to_string(ms) + " " + std::to_string(dated.load());
    });
    long growth_kib = 0, ms = 0;
    int dated = -1;
    ASSERT_EQ(std::sscanf(report.c_str(), "%ld %ld %d", &growth_kib, &ms, &dated), 3) << report;
    EXPECT_LT(growth_kib, 256L * 1024) << "growth of the peak resident memory in KiB";
    EXPECT_LT(ms, 5000) << "milliseconds to read " << files.size() << " files";
    EXPECT_EQ(dated, 0);
}

// A scan of a folder of hostile files finishes, and a cancel during it is answered at once: each
// worker checks the flag between files, and no file holds one for long.
TEST(HostileMetadata, AScanOfHostileFilesEndsAndACancelReachesIt) {
    TempDir dir;
    const ByteVec heic = heif_with_exif_length(3500 * MiB);
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        write_sparse(dir / ("a" + n + ".png"), png_signature(), 4 * GiB);
        write_sparse(dir / ("b" + n + ".webp"), riff_webp(0xFFFFFFF0), 4 * GiB);
        write_sparse(dir / ("c" + n + ".jpg"), ByteVec{0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0x01}, 4 * GiB);
        write_sparse(dir / ("d" + n + ".heic"), heic, heic.size() + 3500 * MiB);
    }
    const auto seconds_since = [](auto start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    std::atomic<bool> never{false};
    auto started = std::chrono::steady_clock::now();
    const auto whole = scan_directory(dir.path().string(), never, {});
    EXPECT_LT(seconds_since(started), 20.0) << "a scan of 40 hostile files";
    ASSERT_EQ(whole.photos.size(), 40u);
    for (const auto& photo : whole.photos) EXPECT_EQ(photo.date_taken, std::nullopt) << photo.path;

    std::atomic<bool> cancel{false};
    std::thread scan([&] { (void)scan_directory(dir.path().string(), cancel, {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel = true;
    started = std::chrono::steady_clock::now();
    scan.join();
    EXPECT_LT(seconds_since(started), 5.0) << "from the cancel to the scan's end";
}


// "2001:02:03 04:05:06", the DateTimeOriginal the Exif-carrying shapes below keep.
constexpr uint64_t kHostileDate = 981173106;
constexpr std::string_view kHostileDateText("2001:02:03 04:05:06\0", 20);

// An Exif block whose IFD0 holds an XMP packet of `properties` properties, and whose Exif
// directory holds the date.
ByteVec exif_with_xmp(size_t properties) {
    const std::string packet = xmp_packet(properties);
    const uint32_t exif_at = 8 + 2 + 2 * 12 + 4;
    const uint32_t tail = exif_at + 2 + 12 + 4;
    ByteVec tail_bytes;
    put_text(tail_bytes, packet);
    put_text(tail_bytes, kHostileDateText);
    return tiff_block({{{0x02BC, 7, static_cast<uint32_t>(packet.size()), kAtTail}, {0x8769, 4, 1, exif_at}},
                       {{0x9003, 2, 20, tail + static_cast<uint32_t>(packet.size())}}},
                      tail_bytes);
}

ByteVec png_chunk(std::string_view type, std::span<const uint8_t> data) {
    ByteVec out = png_chunk_header(static_cast<uint32_t>(data.size()), type);
    put_bytes(out, data);
    put_be(out, 0, 4);  // the CRC, which no reader here checks
    return out;
}

ByteVec png_with_exif(std::span<const uint8_t> block) {
    ByteVec ihdr;
    put_be(ihdr, 16, 4);
    put_be(ihdr, 8, 4);
    put_bytes(ihdr, ByteVec{8, 2, 0, 0, 0});
    return concat({png_signature(), png_chunk("IHDR", ihdr), png_chunk("eXIf", block)});
}

ByteVec jpeg_with_exif(std::span<const uint8_t> block) {
    const std::string jpeg = testing::encode_test_jpeg(16, 8);
    ByteVec out{0xFF, 0xD8, 0xFF, 0xE1};
    put_be(out, 2 + 6 + block.size(), 2);
    put_text(out, std::string_view("Exif\0\0", 6));
    put_bytes(out, block);
    put_text(out, std::string_view(jpeg).substr(2));
    return out;
}

// The head of a sparse PNG whose eXIf chunk (at the block cap) holds an IFD0 and an Exif directory
// of 255 entries each, every one of them pointing at the same value of nearly the whole block, a
// date at its start and zeros behind it. The file is `size` bytes long.
ByteVec png_with_overlapping_values(uint64_t& size) {
    const uint32_t block_bytes = kMaxExifBlockBytes;
    const uint32_t exif_at = 8 + 2 + 255 * 12 + 4;
    const uint32_t value_at = exif_at + 2 + 255 * 12 + 4;
    const uint32_t value_bytes = block_bytes - value_at;
    std::vector<IfdEntry> ifd0, exif;
    ifd0.push_back({0x8769, 4, 1, exif_at});
    ifd0.push_back({0x0132, 2, value_bytes, value_at});
    for (uint16_t tag = 0x0300; ifd0.size() < 255; ++tag) ifd0.push_back({tag, 7, value_bytes, value_at});
    exif.push_back({0x9003, 2, value_bytes, value_at});
    exif.push_back({0x9004, 2, value_bytes, value_at});
    for (uint16_t tag = 0xB000; exif.size() < 255; ++tag) exif.push_back({tag, 7, value_bytes, value_at});
    ByteVec value;
    put_text(value, kHostileDateText);
    ByteVec block = tiff_block({ifd0, exif}, value);
    EXPECT_EQ(block.size(), value_at + value.size());
    ByteVec head = concat({png_signature(), png_chunk_header(block_bytes, "eXIf"), block});
    size = head.size() + (block_bytes - block.size()) + 4;
    return head;
}

// The Exif shapes that cost a minute or gigabytes while Exiv2 decoded the blocks: an XMP packet of
// 60,000 properties in a PNG's block, one of 7,450 in a JPEG's (as many as its segment holds), and
// 510 entries pointing at one 4 MiB value. Read as a scan reads each photo, in a child process;
// each still gives the date its Exif directory holds.
TEST(HostileMetadata, ExifBlocksWithXmpPacketsOrOverlappingValuesReadInBoundedTimeAndMemory) {
    TempDir dir;
    uint64_t overlap_size = 0;
    const ByteVec overlap = png_with_overlapping_values(overlap_size);
    write_sparse(dir / "overlap.png", overlap, overlap_size);
    const ByteVec png = png_with_exif(exif_with_xmp(60'000));
    write_sparse(dir / "xmp.png", png, png.size());
    const ByteVec jpeg_block = exif_with_xmp(7'450);
    ASSERT_LE(jpeg_block.size() + 8, 0xFFFFu) << "the block must fit one APP1 segment";
    const ByteVec jpeg = jpeg_with_exif(jpeg_block);
    write_sparse(dir / "xmp.jpg", jpeg, jpeg.size());

    for (const char* name : {"overlap.png", "xmp.png", "xmp.jpg"}) {
        const auto path = (dir / name).string();
        const std::string report = in_fresh_process([&] {
            const long before_kib = [] {
                rusage usage{};
                ::getrusage(RUSAGE_SELF, &usage);
                return usage.ru_maxrss;
            }();
            const auto started = std::chrono::steady_clock::now();
            const auto taken = read_date_taken(path);
            (void)read_image_dimensions(path);
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            return std::to_string(usage.ru_maxrss - before_kib) + " " + std::to_string(ms.count()) + " " +
                   std::to_string(taken.value_or(0));
        });
        long growth_kib = 0, ms = 0;
        unsigned long long taken = 0;
        ASSERT_EQ(std::sscanf(report.c_str(), "%ld %ld %llu", &growth_kib, &ms, &taken), 3) << report;
        EXPECT_LT(growth_kib, 64L * 1024) << name << ": growth of the peak resident memory in KiB";
        EXPECT_LT(ms, 5000) << name << ": milliseconds to read";
        EXPECT_EQ(taken, kHostileDate) << name;
    }
}

// A scan of a folder of those shapes (40 JPEGs, as in the measured attack) ends in seconds, and a
// cancel reaches it within one.
TEST(HostileMetadata, AScanOfExifShapesEndsAndACancelReachesItWithinASecond) {
    TempDir dir;
    uint64_t overlap_size = 0;
    const ByteVec overlap = png_with_overlapping_values(overlap_size);
    const ByteVec png = png_with_exif(exif_with_xmp(60'000));
    const ByteVec jpeg = jpeg_with_exif(exif_with_xmp(7'450));
    for (int i = 0; i < 40; ++i) write_sparse(dir / ("j" + std::to_string(i) + ".jpg"), jpeg, jpeg.size());
    for (int i = 0; i < 4; ++i) {
        write_sparse(dir / ("p" + std::to_string(i) + ".png"), png, png.size());
        write_sparse(dir / ("o" + std::to_string(i) + ".png"), overlap, overlap_size);
    }
    const std::string report = in_fresh_process([&] {
        const auto seconds_since = [](auto start) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        std::atomic<bool> never{false};
        auto started = std::chrono::steady_clock::now();
        const auto whole = scan_directory(dir.path().string(), never, {});
        const double whole_s = seconds_since(started);
        size_t dated = 0;
        for (const auto& photo : whole.photos) dated += photo.date_taken == kHostileDate;

        std::atomic<bool> cancel{false};
        std::thread scan([&] { (void)scan_directory(dir.path().string(), cancel, {}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cancel = true;
        started = std::chrono::steady_clock::now();
        scan.join();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return std::to_string(whole_s) + " " + std::to_string(dated) + " " + std::to_string(seconds_since(started)) +
               " " + std::to_string(usage.ru_maxrss);
    });
    double whole_s = 0, cancel_s = 0;
    size_t dated = 0;
    long peak_kib = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "%lf %zu %lf %ld", &whole_s, &dated, &cancel_s, &peak_kib), 4) << report;
    EXPECT_LT(whole_s, 5.0) << "seconds for a scan of 48 files";
    EXPECT_EQ(dated, 48u);
    EXPECT_LT(cancel_s, 1.0) << "seconds from the cancel to the scan's end";
    EXPECT_LT(peak_kib, 512L * 1024) << "peak resident memory of the scanning process in KiB";
}

}  // namespace
}  // namespace dupliscope
