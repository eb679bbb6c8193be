// Hostile files of a few kilobytes against every reader of outside bytes: the scan's size read,
// the similar-mode fingerprint, the thumbnail and the full preview. Each read runs in a fresh
// child process, which reports its peak memory and wall time; a file past the limits gets what
// an unreadable file gets, and the next file on the same thread is read as usual.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "engine/core/file_work_limit.hpp"
#include "engine/imaging/decode_budget.hpp"
#include "engine/hasher/perceptual_hash.hpp"
#include "engine/scanner/image_dimensions.hpp"
#include "engine/thumbnails/preview.hpp"
#include "engine/thumbnails/thumbnails.hpp"
#include "support/fresh_process.hpp"
#include "unit/imaging/image_fixtures.hpp"
#include "unit/imaging/worker_memory.hpp"
#include "unit/thumbnails/hostile_shapes.hpp"
#include "unit/thumbnails/thumbnail_fixtures.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' allocator and shadow memory make every large buffer slower and larger.
constexpr double kTimeSlack = 3.0;
constexpr double kMemorySlack = 2.0;
// AddressSanitizer keeps freed memory in its quarantine (256 MiB) before it is given back.
constexpr long kFreedMemoryKeptMib = 256;
#else
constexpr double kTimeSlack = 1.0;
constexpr double kMemorySlack = 1.0;
constexpr long kFreedMemoryKeptMib = 0;
#endif

enum class Reader { size, fingerprint, thumbnail, preview };
constexpr Reader kReaders[] = {Reader::size, Reader::fingerprint, Reader::thumbnail, Reader::preview};

const char* name_of(Reader r) {
    switch (r) {
        case Reader::size: return "size";
        case Reader::fingerprint: return "fingerprint";
        case Reader::thumbnail: return "thumbnail";
        case Reader::preview: return "preview";
    }
    return "?";
}

// Whether the reader gave anything (a size, a fingerprint, a thumbnail, a preview).
bool read_with(Reader reader, const std::filesystem::path& path) {
    switch (reader) {
        case Reader::size: return read_image_dimensions(path.string()) != std::pair<uint32_t, uint32_t>{0, 0};
        case Reader::fingerprint: {
            auto hash = compute_perceptual_hash(path);
            return hash && !hash->ahash_hex.empty();
        }
        case Reader::thumbnail: return generate_thumbnail(path).has_value();
        case Reader::preview: return load_full_image(path).has_value();
    }
    return false;
}

struct Outcome {
    bool gave = false;
    bool next_file_read = false;
    double seconds = 0;
    double cpu_seconds = 0;  // the child's CPU time, every thread's: what a file's allowance counts
    long peak_mib = 0;       // the child's peak resident memory above what it started with
};

long resident_mib() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// In a fresh child: `work`, timed, then the same reader on an ordinary photo.
Outcome in_child(const std::function<bool()>& work, Reader reader, const std::filesystem::path& ordinary) {
    const std::string answer = in_fresh_process([&] {
        const long start_mib = resident_mib();
        const auto start = Clock::now();
        const bool gave = work();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        set_scan_cancelled(false);
        const bool next = read_with(reader, ordinary);
        char text[128];
        std::snprintf(text, sizeof text, "%d %d %f %f %ld", gave, next, seconds, cpu,
                      usage.ru_maxrss / 1024 - start_mib);
        return std::string(text);
    });
    Outcome out;
    int gave = 0, next = 0;
    std::sscanf(answer.c_str(), "%d %d %lf %lf %ld", &gave, &next, &out.seconds, &out.cpu_seconds, &out.peak_mib);
    out.gave = gave != 0;
    out.next_file_read = next != 0;
    return out;
}

class OutsideBytesLimits : public ::testing::Test {
protected:
    void SetUp() override {
        const ByteVec photo = jpeg_of(640, 480, true);
        small_jpeg_ = Bytes(photo.begin(), photo.end());
        ordinary_ = dir_.write("ordinary.jpg", small_jpeg_);
    }
    TempDir dir_;
    Bytes small_jpeg_;
    std::filesystem::path ordinary_;
};

struct LimitedShape {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool readable;   // the scan's size read gives a size
    bool decodable;  // the thumbnail is made
};

// Every reader on each shape, in a child of its own: at once, within memory, and the next file
// on the same thread read as usual.
void expect_bounded(const TempDir& dir, const std::vector<LimitedShape>& shapes, const std::filesystem::path& ordinary) {
    for (const auto& shape : shapes) {
        const auto path = dir / shape.name;
        shape.make(path);
        for (Reader r : kReaders) {
            SCOPED_TRACE(std::string(shape.name) + " " + name_of(r));
            const Outcome o = in_child(
                [&] {
                    // Under the sanitizers work takes a few times the CPU it takes in the program: the
                    // allowance before the picture is known is as many times larger.
                    const FileWorkScope slack(FileWorkScope::Cancel::as_enclosing,
                                              FileWorkAllowance{std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                    kFileWorkBase * kTimeSlack),
                                                                true});
                    return read_with(r, path);
                },
                r, ordinary);
            if (r == Reader::size) {
                EXPECT_EQ(o.gave, shape.readable);
            }
            if (r == Reader::thumbnail) {
                EXPECT_EQ(o.gave, shape.decodable);
            }
            EXPECT_LT(o.cpu_seconds, 8.0 * kTimeSlack);
            // The preview of the 2^27-row TIFF holds its declared raster before the first strip fails.
            EXPECT_LT(o.peak_mib, (r == Reader::preview ? 700 : 300) * kMemorySlack);
            EXPECT_TRUE(o.next_file_read);
        }
    }
}

// Library limits, not the work allowance, bound these: text, colour profiles and unknown chunks are
// skipped unread, so what is left is an ordinary 8 x 8 picture.
TEST_F(OutsideBytesLimits, PngTextProfilesAndPrivateChunksAreSkippedUnread) {
    expect_bounded(dir_,
                   {
                       // 600 zTXt chunks of 7.5 MiB of one letter each, 4.6 MB in all.
                       {"ztxt.png", [](auto& p) { write_bytes(p, small_png(ztxt_chunks(600, size_t{15} << 19))); },
                        true, true},
                       // The same letters as compressed international text, and as a colour profile.
                       {"itxt.png",
                        [](auto& p) { write_bytes(p, small_png(compressed_itxt_chunks(600, size_t{15} << 19))); }, true,
                        true},
                       {"iccp.png", [](auto& p) { write_bytes(p, small_png(iccp_chunk(size_t{64} << 20))); }, true, true},
                       // 20,000 private ancillary chunks.
                       {"private.png",
                        [](auto& p) { write_bytes(p, small_png(repeated(png_chunk("prVt", Bytes(64, 'x')), 20'000))); },
                        true, true},
                   },
                   ordinary_);
}

// Strip tables are loaded on demand and an open reads at most 64 MiB of tag values.
TEST_F(OutsideBytesLimits, SparseTiffTablesAndTagsCostNothingAtOpen) {
    expect_bounded(dir_,
                   {
                       // 1 x 2^27 pixels in 2^27 one-row strips whose tables are 512 MiB of zeros each.
                       {"strips.tif",
                        [](auto& p) { write_sparse_tiff(p, one_row_strips(1, 1u << 27), kZeros + (uint64_t{4} << 27)); },
                        true, false},
                       // Three private tags of nearly 1 GiB each, all naming the same zeros.
                       {"tags.tif",
                        [](auto& p) {
                            write_sparse_tiff(p, private_tags(3, (1u << 30) - 4096), kZeros + (uint64_t{1} << 30));
                        },
                        true, true},
                   },
                   ordinary_);
}

// Arithmetic-coded JPEGs of 96 bytes declaring 15800 x 15800 pixels, alone or in copies inside
// other files: every block decodes from zeros, seconds each, and nothing but the file's allowance
// or a cancel ends them.
struct Bomb {
    const char* name;
    Bytes bytes;
};

std::vector<Bomb> arithmetic_bombs(const Bytes& small_jpeg) {
    const Bytes bomb = arithmetic_jpeg(15800);
    const Bytes no_end = bomb.substr(0, bomb.size() - 2);  // each copy fails on the next one's SOI
    return {
        {"copies.nef", raw_of_copies(bomb, 30)},
        {"failing.nef", raw_of_copies(no_end, 400) + "\xFF\xD9"},
        {"app9.jpg", jpeg_with_app9(small_jpeg, bomb + bomb)},
        {"text.png", small_png(text_chunk(bomb + bomb))},
        {"scans.jpg", arithmetic_jpeg(15800, 500)},
    };
}

// The file's allowance (made small here; the readers' own scopes share the enclosing one) stops
// every reader, thumbnails and previews included, and memory stays far below a full-size decode.
TEST_F(OutsideBytesLimits, TheFileAllowanceStopsArithmeticBombsInEveryReader) {
    for (const auto& shape : arithmetic_bombs(small_jpeg_)) {
        const auto path = dir_.write(shape.name, shape.bytes);
        for (Reader r : kReaders) {
            SCOPED_TRACE(std::string(shape.name) + " " + name_of(r));
            const Outcome o = in_child(
                [&] {
                    FileWorkScope budget(FileWorkScope::Cancel::honoured, FileWorkAllowance::fixed(400ms));
                    return read_with(r, path);
                },
                r, ordinary_);
            // The allowance counts CPU time: on a busy machine the wall time is longer.
            EXPECT_LT(o.cpu_seconds, 2.0 * kTimeSlack);
            EXPECT_LT(o.peak_mib, 800 * kMemorySlack);
            EXPECT_TRUE(o.next_file_read);
        }
    }
}

// A cancel stops the scan's size read and the fingerprint within a second, whatever the allowance.
TEST_F(OutsideBytesLimits, ACancelStopsArithmeticBombsWithinASecond) {
    for (const auto& shape : arithmetic_bombs(small_jpeg_)) {
        const auto path = dir_.write(shape.name, shape.bytes);
        for (Reader r : {Reader::size, Reader::fingerprint}) {
            SCOPED_TRACE(std::string(shape.name) + " " + name_of(r));
            const Outcome o = in_child(
                [&] {
                    std::thread canceller([] {
                        std::this_thread::sleep_for(300ms);
                        set_scan_cancelled(true);
                    });
                    const bool gave = read_with(r, path);
                    canceller.join();
                    return gave;
                },
                r, ordinary_);
            // The cancel comes at 0.3 s and is honoured within a second; half a second more
            // for a machine that the other tests keep busy.
            EXPECT_LT(o.seconds, 0.3 + 1.5 * kTimeSlack);
            EXPECT_TRUE(o.next_file_read);
        }
    }
}

// Thumbnails and previews have no cancel of their own: a scan's cancel, still set after the scan
// stopped, must not empty them.
TEST_F(OutsideBytesLimits, ThumbnailsAndPreviewsIgnoreTheScansCancel) {
    for (Reader r : {Reader::thumbnail, Reader::preview}) {
        SCOPED_TRACE(name_of(r));
        const Outcome o = in_child(
            [&] {
                set_scan_cancelled(true);
                return read_with(r, ordinary_);
            },
            r, ordinary_);
        EXPECT_TRUE(o.gave);
    }
}

// ---- Every step of a file's work, and the memory it leaves behind ------------------------------

struct ThreadedRun {
    int gave = 0;
    double seconds = 0;
    long peak_mib = 0;   // the child's peak and its workers' together
    long start_mib = 0;  // resident before the work
    long idle_mib = 0;   // resident once every thread is idle again, the threads still alive
};

// `reader` on every file, eight threads at once (fewer for fewer files) that stay alive when done,
// as the program's workers do, in a fresh child. `deadline`: an enclosing file deadline instead
// of the readers' own.
ThreadedRun on_threads_in_child(Reader reader, const std::vector<std::filesystem::path>& files,
                                std::optional<std::chrono::seconds> deadline = std::nullopt) {
    const std::string answer = in_fresh_process([&] {
        const long start_mib = resident_mib();
        WorkerMemoryWatch watch;
        const auto threads = static_cast<std::ptrdiff_t>(std::min<size_t>(8, files.size()));
        std::atomic<size_t> next{0};
        std::atomic<int> gave{0};
        std::barrier idle(threads + 1);
        const auto start = Clock::now();
        std::vector<std::thread> pool;
        for (std::ptrdiff_t t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (size_t i; (i = next++) < files.size();) {
                    std::optional<FileWorkScope> scope;
                    if (deadline) scope.emplace(FileWorkScope::Cancel::as_enclosing, FileWorkAllowance::fixed(*deadline));
                    if (read_with(reader, files[i])) ++gave;
                }
                idle.arrive_and_wait();  // done
                idle.arrive_and_wait();  // measured
            });
        idle.arrive_and_wait();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long idle_mib = resident_mib();
        idle.arrive_and_wait();
        for (auto& t : pool) t.join();
        const long peak_mib = watch.peak_kib() / 1024;
        char text[128];
        std::snprintf(text, sizeof text, "%d %f %ld %ld %ld", gave.load(), seconds, peak_mib, start_mib, idle_mib);
        return std::string(text);
    });
    ThreadedRun run;
    std::sscanf(answer.c_str(), "%d %lf %ld %ld %ld", &run.gave, &run.seconds, &run.peak_mib, &run.start_mib,
                &run.idle_mib);
    return run;
}

std::vector<std::filesystem::path> made(const TempDir& dir, const std::string& stem, const char* extension,
                                        int count, const std::function<void(const std::filesystem::path&)>& make) {
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(dir / (stem + std::to_string(i) + extension));
        make(files.back());
    }
    return files;
}

// The decode budget bounds what decodes hold at once; the process, its workers and the scratch
// threads keep take a little more.
long memory_bound_mib() { return static_cast<long>(imaging::decode_budget().capacity() >> 20) + 200; }

// Four ancillary chunks of 2 GiB before an 8 x 8 picture: stepped over unread by every reader
// (libpng would read and check every byte of them, 16 s and more).
TEST_F(OutsideBytesLimits, HugeChunksNothingReadsAreSteppedOver) {
    const auto files = made(dir_, "chunks", ".png", 1, [](auto& p) { write_png_with_huge_chunks(p, 4); });
    for (Reader r : kReaders) {
        SCOPED_TRACE(name_of(r));
        const ThreadedRun run = on_threads_in_child(r, files);
        EXPECT_EQ(run.gave, 1);
        EXPECT_LT(run.seconds, 1.0 * kTimeSlack);
        EXPECT_LT(run.peak_mib, 200 * kMemorySlack);
    }
}

// 2 x 125,000,000 pixels (sparse): the fit's area tables and the preview's Lanczos tables grew
// with the long side (2 and 5 GB). Given all the time they want, both resizes run, and their
// tables and the decoded picture they read stay inside the decode budget.
TEST_F(OutsideBytesLimits, ResizeTablesDoNotGrowWithTheSource) {
    const auto files = made(dir_, "tall", ".tif", 1, [](auto& p) {
        write_sparse_tiff(p, one_strip(2, 125'000'000), kZeros + uint64_t{250'000'000});
    });
    for (Reader r : {Reader::thumbnail, Reader::preview}) {
        SCOPED_TRACE(name_of(r));
        const ThreadedRun run = on_threads_in_child(r, files, std::chrono::seconds(600));
        EXPECT_EQ(run.gave, 1);
        EXPECT_LT(run.peak_mib, memory_bound_mib() * kMemorySlack);
    }
}

// Photos hiding a 7000 x 7000 arithmetic-coded stream (as long as a stream declaring that much
// must be), fingerprinted from its full-size decode: the decoded picture (147 MB) stays charged
// while it is hashed, so no more of them are decoded at once than the budget holds.
TEST_F(OutsideBytesLimits, AnEmbeddedPictureStaysChargedWhileItIsHashed) {
    const Bytes hidden = jpeg_with_app9(small_jpeg_, arithmetic_jpeg(7000, 1, 48'000));
    const auto files = made(dir_, "hidden", ".jpg", 4, [&](auto& p) { write_bytes(p, hidden); });
    const ThreadedRun run = on_threads_in_child(Reader::fingerprint, files, std::chrono::seconds(600));
    EXPECT_EQ(run.gave, 4);
    EXPECT_LT(run.peak_mib, memory_bound_mib() * kMemorySlack);
}

// Threads that decoded large pictures (black 100 MB BMPs) give their buffers back when the file is
// done: idle, the process is back near where it started.
TEST_F(OutsideBytesLimits, IdleThreadsKeepNoLargeBuffers) {
    const auto files = made(dir_, "large", ".bmp", 8, [](auto& p) { write_sparse_bmp(p, 5773); });
    const ThreadedRun run = on_threads_in_child(Reader::thumbnail, files, std::chrono::seconds(600));
    EXPECT_EQ(run.gave, 8);
    EXPECT_LT(run.peak_mib, memory_bound_mib() * kMemorySlack);
    EXPECT_LT(run.idle_mib - run.start_mib, 128 + kFreedMemoryKeptMib);
}

// A large photo still gets its fingerprint, thumbnail and preview: none of the limits above cuts
// it off (the time it may take is the file deadline's to grant, so it is generous here).
TEST_F(OutsideBytesLimits, ALargePhotoIsReadByEveryReader) {
    const RgbImage photo = make_image(12'000, 8'400, [](uint32_t x, uint32_t y) {
        const uint32_t noise = (x * 2654435761u ^ y * 40503u) >> 27;
        return std::array<uint8_t, 3>{static_cast<uint8_t>(x / 50 + noise), static_cast<uint8_t>(y / 35 + noise),
                                      static_cast<uint8_t>((x + y) / 80)};
    });
    const std::vector<std::filesystem::path> files = {dir_ / "large.jpg", dir_ / "large.tif"};
    write_bytes(files[0], jpeg_bytes(photo, 90));
    write_tiff(files[1], photo.width, photo.height, 8, 3, false, photo.pixels.data());
    for (Reader r : kReaders) {
        SCOPED_TRACE(name_of(r));
        const ThreadedRun run = on_threads_in_child(r, files, std::chrono::seconds(600));
        EXPECT_EQ(run.gave, 2);
        EXPECT_LT(run.peak_mib, memory_bound_mib() * kMemorySlack);
    }
}

}  // namespace
}  // namespace dupliscope
