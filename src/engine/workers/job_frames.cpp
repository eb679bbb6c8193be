/*
 * Moves whole length-prefixed messages, with an optional file descriptor beside them, over a
 * stream socket, and codes the little-endian numbers inside them. send_frame and receive_frame add
 * the framing and the size limit; the loops under them deal with short transfers and interrupted
 * calls. An error in the middle of a message leaves the stream between frame borders, so the
 * socket cannot carry further frames.
 */
#include "engine/workers/job_frames.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dupliscope::workers {

namespace {

std::expected<void, std::string> send_all(int socket, const uint8_t* data, size_t size, int attach) {
    while (size > 0) {
        iovec part{const_cast<uint8_t*>(data), size};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (attach >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &attach, sizeof(int));
        }
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            // Nothing went out, so attach is still set and goes along on the retry.
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        // Left set, a short send would pass a second copy of the descriptor on the next round.
        attach = -1;  // passed with the first bytes
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return {};
}

// Reads exactly `out.size()` bytes, keeping a descriptor passed beside them. False at a clean end
// of stream before the first byte.
std::expected<bool, std::string> receive_all(int socket, std::span<uint8_t> out, UniqueFd& attached) {
    size_t got = 0;
    while (got < out.size()) {
        iovec part{out.data() + got, out.size() - got};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The one-second receive timeout that WorkerPool sets on its sockets ends up here as
            // EAGAIN.
            return std::unexpected(os_error_text(errno));
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
            attached = UniqueFd(fd);
        }
        if (n == 0) {
            // An end of stream after 2 of 4 bytes is an error; before the first byte it is left to
            // the caller to judge.
            if (got == 0) return false;
            return std::unexpected(std::string("message cut short"));
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::expected<void, std::string> send_frame(int socket, std::span<const uint8_t> bytes, int attach) {
    if (bytes.size() > kMaxFrameBytes) return std::unexpected(std::string("message too large"));
    std::vector<uint8_t> message;
    message.reserve(4 + bytes.size());
    put_u32(message, static_cast<uint32_t>(bytes.size()));
    // Length and body share one buffer, so even an empty message has four bytes for the descriptor
    // to travel with.
    message.insert(message.end(), bytes.begin(), bytes.end());
    return send_all(socket, message.data(), message.size(), attach);
}

std::expected<Frame, std::string> receive_frame(int socket) {
    Frame frame;
    uint8_t length_bytes[4];
    auto got = receive_all(socket, length_bytes, frame.attached);
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(std::string("closed"));
    FieldReader length{length_bytes};
    const uint32_t size = *length.u32();
    // Tested before the resize, so a wrong length cannot ask for more than 16 MiB.
    if (size > kMaxFrameBytes) return std::unexpected(std::string("message too large"));
    frame.bytes.resize(size);
    got = receive_all(socket, frame.bytes, frame.attached);
    if (!got) return std::unexpected(got.error());
    // receive_all calls an end before the body's first byte clean, but with the length already
    // read it cuts the message. For size 0 it reads nothing and returns true.
    if (!*got && size > 0) return std::unexpected(std::string("message cut short"));
    return frame;
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    // Shifting gives the same bytes on any host: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

namespace {

// The next sizeof(T) bytes as a little-endian number, or nothing when fewer are left.
template <typename T>
std::optional<T> little_endian(std::span<const uint8_t> bytes, size_t& at) {
    // `at` is public and may lie past the end; the min keeps the unsigned subtraction from
    // wrapping.
    if (bytes.size() - std::min(at, bytes.size()) < sizeof(T)) return std::nullopt;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T{bytes[at + i]} << (8 * i));
    // Moves only on success: a failed read leaves the position where it was.
    at += sizeof(T);
    return v;
}

}  // namespace

std::optional<uint8_t> FieldReader::u8() { return little_endian<uint8_t>(bytes, at); }
std::optional<uint32_t> FieldReader::u32() { return little_endian<uint32_t>(bytes, at); }
std::optional<uint64_t> FieldReader::u64() { return little_endian<uint64_t>(bytes, at); }

}  // namespace dupliscope::workers
