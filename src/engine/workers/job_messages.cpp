/*
 * Turns a job into the flat byte message a worker reads, and back; both functions must keep the
 * same field order, since nothing in the bytes names a field.
 */
#include "engine/workers/job_messages.hpp"

namespace dupliscope::workers {

std::vector<uint8_t> job_message(const Job& job, uint64_t address_space) {
    std::vector<uint8_t> out{static_cast<uint8_t>(MessageType::job)};
    put_u64(out, address_space);
    put_u32(out, static_cast<uint32_t>(job.kind));
    put_u32(out, static_cast<uint32_t>(job.params.size()));
    for (uint32_t p : job.params) put_u32(out, p);
    // The path goes last without a length of its own: the parser takes all that is left, so a
    // field added after it would be read as path.
    const std::string& path = job.path.native();
    out.insert(out.end(), path.begin(), path.end());
    return out;
}

std::expected<JobMessage, std::string> parse_job_message(std::span<const uint8_t> bytes) {
    FieldReader in{bytes};
    JobMessage message;
    const auto type = in.u8();
    const auto address_space = in.u64();
    const auto kind = in.u32();
    const auto count = in.u32();
    // A read that ran out leaves its optional empty, so one test covers all four; *count is
    // reached only when set.
    if (type != static_cast<uint8_t>(MessageType::job) || !address_space || !kind || !count || *count > 64)
        return std::unexpected(std::string("malformed job"));
    message.address_space = *address_space;
    message.job.kind = static_cast<JobKind>(*kind);
    for (uint32_t i = 0; i < *count; ++i) {
        const auto p = in.u32();
        if (!p) return std::unexpected(std::string("malformed job"));
        message.job.params.push_back(*p);
    }
    const auto path = in.rest();
    message.job.path = std::string(path.begin(), path.end());
    return message;
}

}  // namespace dupliscope::workers
