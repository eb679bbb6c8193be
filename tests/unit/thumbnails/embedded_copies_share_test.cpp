// A file pays for its embedded copies (Exif thumbnails, previews, JPEG starts in its head) what its
// own picture justifies: here a 64 x 64 photo carrying 20 JPEG starts that all lead into one
// arithmetic-coded stream declaring 11000 x 11000 pixels in 100 scans, which fails only at its end
// (each attempt decodes every scan). Its Exif thumbnail names the same stream. Each such file is
// read beside a genuine photo of the picture it declares, made here with the same libraries:
// the hostile one costs a few times the base allowance at most and is still fingerprinted and
// thumbnailed from its own picture; a RAW whose previews all fail says why.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "engine/core/file_work_limit.hpp"
#include "engine/hasher/perceptual_hash.hpp"
#include "engine/thumbnails/preview.hpp"
#include "engine/thumbnails/thumbnails.hpp"
#include "support/fresh_process.hpp"
#include "unit/thumbnails/hostile_shapes.hpp"
#include "unit/thumbnails/thumbnail_fixtures.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;

ByteVec bytes_of(const Bytes& text) { return ByteVec(text.begin(), text.end()); }

constexpr uint32_t kStreamSide = 11000;
constexpr int kStarts = 20;

// The starts, then the stream: each start is an SOI and a comment that swallows the starts after
// it, so every one of them decodes the same frame. Its 100 scans carry no entropy data (every
// block decodes from zeros), comments make it as long as the declared picture needs, and a second
// frame header after the last scan fails the decode once all the work is done.
ByteVec hostile_starts_and_stream() {
    Bytes starts;
    for (int i = 0; i < kStarts; ++i) {
        const uint32_t swallowed = 6 * (kStarts - 1 - i);
        starts += Bytes("\xFF\xD8\xFF\xFE", 4) + be16(swallowed + 2);
    }
    const Bytes whole = arithmetic_jpeg(kStreamSide, 100, size_t{kStreamSide} * kStreamSide / 1024 + 1024);
    const Bytes body = whole.substr(2, whole.size() - 4);  // no SOI, no EOI
    const Bytes second_frame = jpeg_segment(0xCA, Bytes(1, 8) + be16(64) + be16(64) + Bytes{1, 1, 0x11, 0});
    return bytes_of(starts + body + second_frame + "\xFF\xD9");
}

// A TIFF block whose IFD0 declares `side` x `side` pixels and whose IFD1 names a JPEG thumbnail
// at `offset` (as the block's reader counts it) of `length` bytes.
ByteVec tiff_naming(uint32_t side, uint32_t offset, uint32_t length) {
    return tiff_block({{{0x0100, 4, 1, side}, {0x0101, 4, 1, side}},
                       {{0x0103, 3, 1, 6}, {0x0201, 4, 1, offset}, {0x0202, 4, 1, length}}},
                      {});
}

// The genuine JPEG with an Exif block whose thumbnail is the stream, and the starts after its end.
ByteVec hostile_jpeg(const ByteVec& genuine, const ByteVec& hidden) {
    auto build = [&](uint32_t offset) {
        ByteVec app1;
        put_text(app1, std::string_view("Exif\0\0", 6));
        put_bytes(app1, tiff_naming(64, offset, static_cast<uint32_t>(hidden.size())));
        ByteVec out{0xFF, 0xD8, 0xFF, 0xE1};
        put_be(out, app1.size() + 2, 2);
        put_bytes(out, app1);
        out.insert(out.end(), genuine.begin() + 2, genuine.end());
        return out;
    };
    constexpr uint32_t kTiffBase = 2 + 4 + 6;  // SOI, APP1 marker and length, "Exif\0\0"
    ByteVec out = build(0);
    out = build(static_cast<uint32_t>(out.size()) - kTiffBase);
    put_bytes(out, hidden);
    return out;
}

// The genuine PNG with the starts in a private chunk and an eXIf chunk naming the stream as its
// thumbnail (a PNG's Exif offsets count from the start of the file), both before the image data.
ByteVec hostile_png(const ByteVec& genuine, const ByteVec& hidden) {
    const Bytes png(genuine.begin(), genuine.end());
    constexpr size_t kHeaderEnd = 8 + 25;  // the signature and IHDR
    auto build = [&](uint32_t offset) {
        const ByteVec tiff = tiff_naming(64, offset, static_cast<uint32_t>(hidden.size()));
        return png.substr(0, kHeaderEnd) + png_chunk("eXIf", Bytes(tiff.begin(), tiff.end())) +
               png_chunk("prVt", Bytes(hidden.begin(), hidden.end()));
    };
    const size_t hidden_at = build(0).size() - 4 - hidden.size();  // before the chunk's CRC
    return bytes_of(build(static_cast<uint32_t>(hidden_at)) + png.substr(kHeaderEnd));
}

// A TIFF-structured RAW declaring 64 x 64: its IFD1 thumbnail `thumbnail`, then `preview`.
ByteVec raw_with(const ByteVec& thumbnail, const ByteVec& preview = {}) {
    ByteVec out = tiff_naming(64, 0, 0);
    out = tiff_naming(64, static_cast<uint32_t>(out.size()), static_cast<uint32_t>(thumbnail.size()));
    put_bytes(out, thumbnail);
    put_bytes(out, preview);
    return out;
}

enum class Reader { fingerprint, thumbnail, preview };

const char* name_of(Reader r) {
    switch (r) {
        case Reader::fingerprint: return "fingerprint";
        case Reader::thumbnail: return "thumbnail";
        case Reader::preview: return "preview";
    }
    return "?";
}

// What the reader gave: the fingerprint's texts, or the thumbnail's or preview's bytes; or its
// error text after "error: ".
std::string read_with(Reader reader, const std::filesystem::path& path) {
    switch (reader) {
        case Reader::fingerprint: {
            const auto hash = compute_perceptual_hash(path);
            if (!hash) return "error: " + hash.error();
            return hash->ahash_hex + "/" + hash->histogram;
        }
        case Reader::thumbnail: {
            const auto jpeg = generate_thumbnail(path);
            if (!jpeg) return "error: " + jpeg.error();
            return std::string(jpeg->begin(), jpeg->end());
        }
        case Reader::preview: {
            auto text = load_full_image(path);
            if (!text) return "error: " + text.error();
            return std::move(*text);
        }
    }
    return {};
}

struct Reading {
    std::string answer;
    double cpu_seconds = 0;  // every thread of the child
};

// In a fresh child, so nothing read before shares its allowance or its buffers.
Reading read_in_child(Reader reader, const std::filesystem::path& path) {
    const std::string out = in_fresh_process([&] {
        auto cpu = [] {
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        const double before = cpu();
        const std::string answer = read_with(reader, path);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f\n", cpu() - before);
        return seconds + answer;
    });
    const size_t line = out.find('\n');
    return {out.substr(line + 1), std::stod(out.substr(0, line))};
}

struct EmbeddedCase {
    const char* name;     // the hostile file; its extension routes it
    ByteVec hostile;
    const char* genuine;  // a genuine file of the picture the hostile one declares
    ByteVec genuine_bytes;
};

TEST(EmbeddedCopiesShare, HostileCopiesCostWhatTheFilesOwnPictureDoes) {
    TempDir dir;
    const ByteVec hidden = hostile_starts_and_stream();
    const ByteVec photo = jpeg_of(64, 64, true);
    const ByteVec png = png_of(64, 64, 8);
    const EmbeddedCase cases[] = {
        {"hostile.jpg", hostile_jpeg(photo, hidden), "genuine.jpg", photo},
        {"hostile.png", hostile_png(png, hidden), "genuine.png", png},
        {"hostile.nef", raw_with(hidden), "genuine.nef", raw_with(jpeg_of(32, 24), photo)},
    };
    // Each attempt on the stream declares 121 megapixels: the allowance that would grant is 36 s
    // more than the base. What the file's own picture allows twice, and some room, is the bound.
    const double bound = 2.0 * std::chrono::duration<double>(kFileWorkBase).count() + 2.0;
    for (const auto& c : cases) {
        ASSERT_LE(c.hostile.size(), size_t{128} << 10) << "every start and the whole stream lie in the head";
        const auto hostile = dir.write(c.name, std::string(c.hostile.begin(), c.hostile.end()));
        const auto genuine = dir.write(c.genuine, std::string(c.genuine_bytes.begin(), c.genuine_bytes.end()));
        const bool raw = std::string_view(c.name).ends_with(".nef");
        for (Reader r : {Reader::fingerprint, Reader::thumbnail, Reader::preview}) {
            SCOPED_TRACE(std::string(c.name) + " " + name_of(r));
            const Reading mine = read_in_child(r, hostile);
            const Reading theirs = read_in_child(r, genuine);
            std::printf("%s %s: %.2f s CPU (genuine %.2f s)%s\n", c.name, name_of(r), mine.cpu_seconds,
                        theirs.cpu_seconds, mine.answer.starts_with("error: ") ? mine.answer.c_str() + 6 : "");
            EXPECT_LT(mine.cpu_seconds, bound);
            ASSERT_FALSE(theirs.answer.starts_with("error: ")) << theirs.answer;
            if (!raw) {
                // Read from its own picture, exactly as the genuine photo is.
                EXPECT_TRUE(mine.answer == theirs.answer)
                    << (mine.answer.starts_with("error: ") ? mine.answer : std::to_string(mine.answer.size()) + " bytes")
                    << " against " << theirs.answer.size() << " bytes";
            } else if (r == Reader::fingerprint) {
                // A RAW is never decoded whole: no preview, no fingerprint, as for a RAW without one.
                EXPECT_EQ(mine.answer, "/");
            } else {
                // No preview decodes: the reason, not the lack of a decoder for the extension.
                EXPECT_TRUE(mine.answer.starts_with("error: ")) << mine.answer.size() << " bytes";
                EXPECT_EQ(mine.answer.find("extension"), std::string::npos) << mine.answer;
                EXPECT_NE(mine.answer.find("preview"), std::string::npos) << mine.answer;
            }
        }
    }
}

}  // namespace
}  // namespace dupliscope
