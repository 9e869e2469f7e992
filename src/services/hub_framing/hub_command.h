// The outer form of every binary command to a service server, and of its reply: a little-endian header, a
// body, and AES-128 over everything behind the first 12 bytes. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/codecs/byte_buffer.h"
#include "platform/result.h"

namespace dravex {

// Version, sequence and length, which are never enciphered.
inline constexpr size_t HUB_PLAIN_PREFIX_LENGTH = 12;

// Each form is named by the version that its commands carry.
enum class hub_form : uint32_t { QUENZO = 10, HUB = 54, PEER_HUB = 65 };

struct hub_cmd_header {
  hub_form form = hub_form::HUB;
  uint32_t sequence = 0;
  uint32_t word = 0;  // a report's own value, or QUENZO's product flag; PEER_HUB has none
  uint16_t command_id = 0;
};

// The plain command.
[[nodiscard]] std::vector<uint8_t> build_hub_command(const hub_cmd_header& header,
                                                     std::span<const uint8_t> body);

// Leaves the reader at the body of a deciphered reply, whose form the server's kind tells. Nothing when the
// reply is too short for its command id.
[[nodiscard]] std::optional<hub_cmd_header> read_hub_cmd_header(byte_reader& reply, hub_form form);

// The service's strings: a u32 count, then the bytes without a terminator.
byte_writer& hub_string(byte_writer& out, std::string_view text);
[[nodiscard]] std::string_view read_hub_string(byte_reader& in);

// Enciphers in place and sets the length field. FAILURE for a command without the whole prefix.
result aes_encrypt(std::vector<uint8_t>& command);

// A reply that does not end with a whole block is taken as plain. FAILURE for bad padding and for a bare
// prefix. The length field is left as it came.
result aes_decrypt(std::vector<uint8_t>& reply);

}  // namespace dravex
