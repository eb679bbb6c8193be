#pragma once
// The byte framing between the program and its worker processes: every message is a 4-byte
// little-endian length and that many bytes, on a stream socket. A message may carry one file
// descriptor beside it (a memfd holding a large answer), passed with its first byte.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/os_file.hpp"

namespace dupliscope::workers {

// Messages past this size are refused: large answers travel in a memfd instead.
inline constexpr uint32_t kMaxFrameBytes = 16u << 20;

struct Frame {
    std::vector<uint8_t> bytes;
    UniqueFd attached;  // invalid when the message carried none
};

// Sends the whole message (and `attach`, when valid). Never raises SIGPIPE.
std::expected<void, std::string> send_frame(int socket, std::span<const uint8_t> bytes, int attach = -1);

// Reads one whole message. A peer that closed before a message began is "closed".
std::expected<Frame, std::string> receive_frame(int socket);

// Little-endian field helpers for the message bodies.
void put_u32(std::vector<uint8_t>& out, uint32_t v);
void put_u64(std::vector<uint8_t>& out, uint64_t v);
struct FieldReader {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    std::optional<uint32_t> u32();
    std::optional<uint64_t> u64();
    std::optional<uint8_t> u8();
    std::span<const uint8_t> rest() { return bytes.subspan(std::min(at, bytes.size())); }
};

}  // namespace dupliscope::workers
