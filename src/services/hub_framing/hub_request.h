// A command as it travels to a service server, behind an HTTP POST head and perhaps in an RSA-keyed envelope,
// and the way back for its reply. Core thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/codecs/aes.h"
#include "platform/result.h"
#include "services/hub_framing/hub_settings.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {

inline constexpr uint64_t MAX_HUB_REPLY_LENGTH = 1_MiB;  // with its HTTP head

inline constexpr result RSA_KEY_UNREADABLE{static_cast<uint32_t>(-2)};
inline constexpr result RSA_KEY_EMPTY{static_cast<uint32_t>(-3)};
inline constexpr result RSA_KEY_TOO_SMALL{static_cast<uint32_t>(-4)};

struct hub_request {
  std::vector<uint8_t> bytes;
  std::optional<uint32_t> session_number;  // of an envelope; the reply needs it
};

[[nodiscard]] std::string build_http_header(std::string_view host, uint16_t port, size_t content_length);

// Enciphers a plain command and puts the head in front. The envelope is used when the kind's setting asks for
// it, its key is set and the host has supplied the RSA functions. The envelope's session number is drawn
// afresh unless the caller names one.
result build_hub_request(hub_server_kind kind, std::vector<uint8_t> command, uint32_t key_id,
                         hub_request& request, std::optional<uint32_t> session_number = std::nullopt);

[[nodiscard]] aes_128_key gen_aes_key_by_user_data(uint32_t session_number);

// With PKCS#1 version 1.5 padding, through the host's functions.
result res_query_rsa_pub_encrypt(std::span<const uint8_t> input, hub_server_kind kind,
                                 std::vector<uint8_t>& output);

// With its blank line; nothing until that has arrived.
[[nodiscard]] std::optional<size_t> http_head_length(std::span<const uint8_t> received);

// The length that the bytes behind the head announce for themselves; nothing until they tell.
[[nodiscard]] std::optional<uint64_t> framed_reply_length(std::span<const uint8_t> reply);
[[nodiscard]] std::optional<uint64_t> enveloped_reply_length(std::span<const uint8_t> reply);

// Reads more of a reply onto the end of `received`: `length` bytes, or with 0 whatever comes next, at most
// `capacity`. `then` runs with the socket's code once the bytes that came are appended, even on a failure.
void receive_hub_reply(proxy_socket& socket, std::vector<uint8_t>& received, size_t length, size_t capacity,
                       socket_callback then);

// Turns a complete reply, without its head, into the plain one. FAILURE when it cannot be deciphered.
result open_hub_reply(std::vector<uint8_t>& reply, std::optional<uint32_t> session_number);

}  // namespace dravex
