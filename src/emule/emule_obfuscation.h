// The obfuscated link to an index server: a key exchange over a 768-bit group with generator 2, then one RC4
// stream for each direction. The connection that holds the encryptor drives the handshake: it sends the
// opening, receives the server's 103 bytes and its padding, sends the answer, and from then on passes every
// byte through the two streams. Core thread only; one record serves one connection at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/codecs/rc4.h"
#include "platform/result.h"

namespace dravex {

enum class obfuscation_state : uint32_t {
  PLAIN = 0,
  HANDSHAKE_SENT = 1,  // the server's key awaited
  KEY_TAKEN = 2,       // its padding awaited
  ESTABLISHED = 3,
};

inline constexpr size_t OBFUSCATION_SERVER_KEY_BYTES = 103;
inline constexpr uint32_t OBFUSCATION_MAGIC = 0x835E6FC4;

struct emule_server_encryptor {
  obfuscation_state state = obfuscation_state::PLAIN;
  std::array<uint8_t, 16> private_value{};
  rc4_key send_key;
  rc4_key recv_key;
};

// The marker byte, a public value and 0 to 15 bytes of padding. A fresh private value comes from the
// system's random source. Sets the state to HANDSHAKE_SENT.
result emule_server_encryptor_build_handshake(emule_server_encryptor& encryptor, std::vector<uint8_t>& out);

// Takes the server's public value and trailer, derives both streams and answers the padding length that
// follows. EMULE_ERR_HANDSHAKE when the trailer does not decipher to the protocol's magic value, which is
// what a server that does not obfuscate sends. Sets the state to KEY_TAKEN.
result emule_server_encryptor_recv_key(emule_server_encryptor& encryptor, std::span<const uint8_t> received,
                                       uint8_t& padding);

// The client's answer, enciphered. Sets the state to ESTABLISHED.
result emule_server_encryptor_build_handshake_resp(emule_server_encryptor& encryptor,
                                                   std::vector<uint8_t>& out);

void emule_server_encryptor_decode_data(emule_server_encryptor& encryptor, std::span<uint8_t> bytes);
void emule_server_encryptor_encode_data(emule_server_encryptor& encryptor, std::span<uint8_t> bytes);

// A byte that no eMule packet starts with, so that the server tells the obfuscated link from a plain one.
[[nodiscard]] uint8_t emule_generate_random_not_protocol_marker();

}  // namespace dravex
