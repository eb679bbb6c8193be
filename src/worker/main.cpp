// The worker process: runs the work on outside files that a library cannot bound, for the program
// that spawned it, under the limits it sets (see engine/workers/worker_pool.hpp).
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <thread>

#include "engine/imaging/heif_direct.hpp"
#include "engine/workers/worker_serve.hpp"

namespace {

using namespace dupliscope;
using namespace dupliscope::workers;

JobResult run_job(const Job& job, JobContext& context) {
    switch (job.kind) {
        case JobKind::heif_size: {
            auto size = read_heif_size_here(job.path);
            if (!size) return std::unexpected(std::move(size.error()));
            return JobAnswer{{size->first, size->second}, {}};
        }
        case JobKind::heif_pixels: {
            const uint32_t long_side = job.params.empty() ? 0 : job.params[0];
            auto image = decode_heif_here(
                job.path, long_side, [&context](uint64_t bytes) { return context.reserve(bytes); },
                [&context](uint32_t width, uint32_t height) { context.declare_picture(width, height); });
            if (!image) return std::unexpected(std::move(image.error()));
            return JobAnswer{{image->width, image->height}, std::move(image->pixels)};
        }
    }
    return std::unexpected(std::string("unknown job"));
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view kSocketArg = "--job-socket=3";
    if (argc != 2 || argv[1] != kSocketArg) {
        ::write(2, "dupliscope-worker is started by dupliscope\n", 43);
        return 2;
    }
    constexpr int kSocket = 3;
    prepare_worker_process();
    // When the program goes away, so does its worker, even in the middle of a job.
    std::thread([] {
        pollfd hangup{kSocket, POLLRDHUP, 0};
        while (::poll(&hangup, 1, -1) < 0) {
        }
        ::_exit(0);
    }).detach();
    return serve_jobs(kSocket, run_job);
}
