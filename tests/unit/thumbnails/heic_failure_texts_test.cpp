// A HEIC that cannot be read says why, in every reader: with the worker executable that reads
// HEIC unable to start, and past the file's work allowance; never that its extension is unknown.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <string>

#include "engine/core/file_work_limit.hpp"
#include "engine/hasher/perceptual_hash.hpp"
#include "engine/imaging/heif_decode.hpp"
#include "engine/thumbnails/preview.hpp"
#include "engine/thumbnails/thumbnails.hpp"
#include "engine/workers/worker_pool.hpp"
#include "platform/os_file.hpp"
#include "support/test_support.hpp"
#include "support/fresh_process.hpp"
#include "unit/imaging/image_fixtures.hpp"

namespace dupliscope {
namespace {

using namespace dupliscope::testing;

// The error texts of the size read, the fingerprint's decode (a fingerprint keeps no text: an
// unreadable photo's is empty), the thumbnail and the preview, one a line.
std::string failure_texts(const std::filesystem::path& path) {
    std::string out;
    auto add = [&out](const auto& result) { out += (result ? std::string("read") : result.error()) + "\n"; };
    add(read_heif_size(path));
    add(heif_decode_rgb(path, kFingerprintBox));
    add(generate_thumbnail(path));
    add(load_full_image(path));
    return out;
}

// The worker executable made unstartable for real: /dev/null bound over it in a mount namespace
// of the child's own.
TEST(HeicFailureTexts, AWorkerThatCannotStartMakesHeicReadingUnavailable) {
    TempDir dir;
    const auto photo = dir.path() / "photo.heic";
    write_heic(photo, pattern_image(64, 48));
    const auto worker = workers::worker_executable();
    const std::string texts = in_fresh_process([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("/dev/null", worker.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "skip: " + os_error_text(errno);
        return failure_texts(photo);
    });
    if (texts.starts_with("skip: ")) GTEST_SKIP() << "no private mount namespace: " << texts.substr(6);
    const std::string unavailable = "HEIC reading is unavailable: the helper program " + worker.string() +
                                    " could not be started: " + os_error_text(EACCES) + "\n";
    EXPECT_EQ(texts, unavailable + unavailable + unavailable + unavailable);
    // And with the worker in place, the same photo reads every way.
    EXPECT_EQ(failure_texts(photo), "read\nread\nread\nread\n");
    EXPECT_FALSE(compute_perceptual_hash(photo)->ahash_hex.empty());
}

// A HEIC whose worker uses up the file's allowance fails with that reason, the preview included.
TEST(HeicFailureTexts, AHeicPastItsAllowanceSaysSo) {
    TempDir dir;
    const auto photo = dir.path() / "photo.heic";
    write_heic(photo, pattern_image(64, 48));
    const FileWorkScope file(FileWorkScope::Cancel::ignored, FileWorkAllowance::fixed(std::chrono::microseconds(1)));
    const std::string past = std::string("HEIF: ") + workers::kJobOverAllowance + "\n";
    EXPECT_EQ(failure_texts(photo), past + past + past + past);
}

}  // namespace
}  // namespace dupliscope
