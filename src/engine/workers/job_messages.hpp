#pragma once
// What the program and a worker say to each other. A job names a kind of work, a path and a few
// numbers; the worker answers with numbers and bytes, or a failure text. While a job runs the
// worker may ask for more memory, which the program grants from its decode budget or refuses, and
// tells the size of the picture it decodes, which raises the job's allowance of work.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/file_work_limit.hpp"
#include "engine/workers/job_frames.hpp"

namespace dupliscope::workers {

enum class JobKind : uint32_t {
    heif_size = 1,    // params: none. Answer: width, height (as displayed)
    heif_pixels = 2,  // params: long side (0: own size). Answer: width, height; RGB bytes
};

struct Job {
    JobKind kind{};
    std::filesystem::path path;
    std::vector<uint32_t> params;
    // The CPU time a genuine picture needs per megapixel on this kind of job (not sent): the
    // caller's allowance grows by it once the worker tells the picture's size.
    std::chrono::milliseconds work_per_megapixel = kFileWorkPerMegapixel;
};

struct JobAnswer {
    std::vector<uint32_t> numbers;
    std::vector<uint8_t> bytes;
};

using JobResult = std::expected<JobAnswer, std::string>;

enum class MessageType : uint8_t {
    job = 1,          // program -> worker: address space (u64), kind, params, path
    grant = 2,        // program -> worker: u8 granted
    need_memory = 3,  // worker -> program: u64 bytes more
    answer = 4,       // worker -> program: numbers, byte count, u8 in a memfd, bytes (when inline)
    failure = 5,      // worker -> program: text
    picture = 6,      // worker -> program: width, height of the picture the file declares
};

// Answers at least this large travel in a memfd instead of through the socket.
inline constexpr size_t kMemfdAnswerBytes = size_t{64} << 10;

std::vector<uint8_t> job_message(const Job& job, uint64_t address_space);
struct JobMessage {
    Job job;
    uint64_t address_space = 0;
};
std::expected<JobMessage, std::string> parse_job_message(std::span<const uint8_t> bytes);

}  // namespace dupliscope::workers
