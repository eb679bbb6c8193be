#include "engine/imaging/heif_decode.hpp"

#include <algorithm>

#include "engine/imaging/decode_budget.hpp"
#include "engine/workers/worker_pool.hpp"

namespace dupliscope {

namespace {

// HEVC pictures decode several times slower than anything decoded in this process: genuine
// HEICs of 12 to 100 MP took 160-350 ms of CPU time per megapixel for a fingerprint, thumbnail or
// preview, quiet, on a busy machine and on two cores shared with busy loops. This is twice the
// most a megapixel took: a file whose layout costs more (a grid of thousands of tiny tiles, each
// a decoder's set-up) is stopped once it has cost what a genuine photo of twice its picture does.
constexpr std::chrono::milliseconds kHeifWorkPerMegapixel{700};

// Runs a HEIF job in a worker; its memory is charged to this process's decode budget while it runs.
workers::JobResult run_heif_job(workers::JobKind kind, const std::filesystem::path& path,
                                std::vector<uint32_t> params) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return std::unexpected("HEIF open: " + ec.message());
    imaging::BudgetHold hold;
    // Memory the budget refused (rather than a wait that was stopped): the job failed because the
    // picture needs more than this process can give, whatever the worker made of the refusal.
    bool refused = false;
    auto result = workers::outside_file_pool().run(
        {kind, std::move(absolute), std::move(params), kHeifWorkPerMegapixel}, [&](uint64_t bytes) {
            if (hold.grow(bytes)) return true;
            refused = refused || !stop_file_work();
            return false;
        });
    if (!result && refused) return std::unexpected(std::string("HEIF: ") + imaging::kNeedsMoreMemoryText);
    if (!result && result.error().starts_with(workers::kWorkerNotStarted))
        return std::unexpected("HEIC reading is unavailable: " + result.error());
    if (!result && result.error().rfind("HEIF", 0) != 0) return std::unexpected("HEIF: " + result.error());
    return result;
}

ImageResult pixels_in_worker(const std::filesystem::path& path, uint32_t long_side) {
    auto answer = run_heif_job(workers::JobKind::heif_pixels, path, {long_side});
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->numbers.size() != 2 || answer->numbers[0] == 0 || answer->numbers[1] == 0 ||
        answer->bytes.size() != uint64_t{answer->numbers[0]} * answer->numbers[1] * 3)
        return std::unexpected(std::string("HEIF: malformed answer"));
    return RgbImage{answer->numbers[0], answer->numbers[1], std::move(answer->bytes)};
}

}  // namespace

std::expected<ImageSize, std::string> read_heif_size(const std::filesystem::path& path) {
    auto answer = run_heif_job(workers::JobKind::heif_size, path, {});
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->numbers.size() != 2) return std::unexpected(std::string("HEIF: malformed answer"));
    return ImageSize{answer->numbers[0], answer->numbers[1]};
}

ImageSize heif_long_side_size(uint32_t width, uint32_t height, uint32_t long_side) {
    if (width == 0 || height == 0) return {0, 0};
    // 32-bit products as the size rule is stated; they only wrap for absurd sizes.
    if (width < height) return {std::max<uint32_t>(1, long_side * width / height), long_side};
    return {long_side, std::max<uint32_t>(1, long_side * height / width)};
}

ImageResult decode_heif_file(const std::filesystem::path& path) { return pixels_in_worker(path, 0); }

ImageResult heif_decode_rgb(const std::filesystem::path& path, uint32_t long_side) {
    return pixels_in_worker(path, long_side);
}

}  // namespace dupliscope
