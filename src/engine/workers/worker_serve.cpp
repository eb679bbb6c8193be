/*
 * Receives jobs one frame at a time, runs each through the handler under an address-space limit,
 * and sends back an answer or a failure on the same socket. While the handler runs, its JobContext
 * uses that socket too: a memory request blocks until the program's reply arrives, whereas a
 * picture's size is sent without waiting. The limit is set before the handler starts, grows with
 * each grant and is lifted once the reply is out.
 */
#include "engine/workers/worker_serve.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <new>
#include <string>

namespace dupliscope::workers {

namespace {

// Address space the process already spans: libraries, the first heap, the main stack.
uint64_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    uint64_t kib = 0;
    while (status >> key) {
        if (key == "VmSize:") {
            status >> kib;
            // The kernel reports this value in KiB: 51200 becomes 52,428,800 bytes.
            return kib << 10;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

void limit_address_space(uint64_t bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    // Only the soft limit changes. The hard limit stays as it was, so an unprivileged process can
    // raise the soft one again for a grant or after the job.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_AS, &limit);
}

bool send_failure(int socket, const std::string& text) {
    std::vector<uint8_t> out{static_cast<uint8_t>(MessageType::failure)};
    out.insert(out.end(), text.begin(), text.end());
    return send_frame(socket, out).has_value();
}

// The frame holds the type, the count of numbers, the numbers, the byte length and a flag. With
// flag 0 the bytes follow in the frame; with flag 1 they travel in a memory file whose descriptor
// goes along with it.
bool send_answer(int socket, const JobAnswer& answer) {
    std::vector<uint8_t> out{static_cast<uint8_t>(MessageType::answer)};
    put_u32(out, static_cast<uint32_t>(answer.numbers.size()));
    for (uint32_t n : answer.numbers) put_u32(out, n);
    put_u64(out, answer.bytes.size());
    const bool in_memfd = answer.bytes.size() >= kMemfdAnswerBytes;
    out.push_back(in_memfd ? 1 : 0);
    if (!in_memfd) {
        out.insert(out.end(), answer.bytes.begin(), answer.bytes.end());
        return send_frame(socket, out).has_value();
    }
    UniqueFd memory(::memfd_create("answer", MFD_CLOEXEC));
    if (!memory) return send_failure(socket, "no memory for the answer");
    // A write may take fewer bytes than offered, so the loop goes on from where it ended. The
    // answer frame has not been sent yet, so a failure here is still the job's only reply.
    for (size_t at = 0; at < answer.bytes.size();) {
        const ssize_t n = ::write(memory.get(), answer.bytes.data() + at, answer.bytes.size() - at);
        if (n <= 0) return send_failure(socket, "no memory for the answer");
        at += static_cast<size_t>(n);
    }
    return send_frame(socket, out, memory.get()).has_value();
}

}  // namespace

bool JobContext::reserve(uint64_t bytes) {
    std::vector<uint8_t> out{static_cast<uint8_t>(MessageType::need_memory)};
    put_u64(out, bytes);
    if (!send_frame(socket_, out)) return false;
    auto reply = receive_frame(socket_);
    if (!reply || reply->bytes.size() != 2 || reply->bytes[0] != static_cast<uint8_t>(MessageType::grant))
        return false;
    if (reply->bytes[1] == 0) return false;
    // The limit is a total for the whole process, not an increment: a baseline of 100 MiB with 64
    // MiB allowed is 164 MiB, and a grant of 50 MiB makes it 214 MiB.
    limit_ += bytes;
    limit_address_space(limit_);
    return true;
}

void JobContext::declare_picture(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out{static_cast<uint8_t>(MessageType::picture)};
    put_u32(out, width);
    put_u32(out, height);
    (void)send_frame(socket_, out);  // a closed socket ends the job at its next message anyway
}

void prepare_worker_process() {
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
    // The smaller default reaches only threads created after this call without a stack size of
    // their own, so it must run before a library starts its threads. Eight such stacks span 16
    // MiB.
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) == 0) {
        ::pthread_attr_setstacksize(&attributes, size_t{2} << 20);
        ::pthread_setattr_default_np(&attributes);
        ::pthread_attr_destroy(&attributes);
    }
}

int serve_jobs(int socket, const JobHandler& handler) {
    // Measured once, before the first job, so that what the process spans by itself is not taken
    // out of a job's allowance.
    const uint64_t baseline = mapped_bytes();
    for (;;) {
        auto frame = receive_frame(socket);
        if (!frame) return 0;  // the program closed its end
        auto message = parse_job_message(frame->bytes);
        if (!message) {
            if (!send_failure(socket, message.error())) return 1;
            continue;
        }
        limit_address_space(baseline + message->address_space);
        JobContext context(socket, baseline + message->address_space);
        bool sent = false;
        // The answer is built and sent inside the try, with the limit still in force, so running
        // out of memory while packing the result is reported like running out in the handler.
        try {
            JobResult result = handler(message->job, context);
            sent = result ? send_answer(socket, *result) : send_failure(socket, result.error());
        } catch (const std::bad_alloc&) {
            sent = send_failure(socket, "out of memory");
        }
        if (!sent) return 1;
        // Lifted before the next receive, so that reading and parsing a new job does not run under
        // the last job's limit.
        limit_address_space(RLIM_INFINITY);
        ::malloc_trim(0);
    }
}

}  // namespace dupliscope::workers
