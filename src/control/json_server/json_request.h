// One request of the JSON server, as its bytes arrive and once it is whole. The listener feeds the bytes of
// every connection that it reads; a worker serves a request only once it has arrived whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control/json_server/json_server.h"

namespace dravex {

// What a request makes us hold at most: its head and the largest body that it may declare.
inline constexpr size_t HEADER_ROOM = 2048;
inline constexpr size_t BODY_LIMIT = 100352;

enum class request_kind { PROBE, COMMAND };

struct json_request {
  std::string received;   // the head, and the body bytes that came with it
  size_t body_start = 0;  // past the blank line; 0 while the head is still arriving
  uint32_t head_receives = 0;
  request_kind kind = request_kind::PROBE;
  size_t length = 0;  // the body that a command declares
  std::string body;
};

enum class arrival { PARTIAL, WHOLE, BROKEN };

// How many bytes the next receive may bring, so that nothing beyond the head's room or the declared body is
// taken from the connection.
[[nodiscard]] size_t request_room(const json_request& request);

// Takes the bytes of one receive, which are at most `request_room`.
[[nodiscard]] arrival take_received(json_request& request, std::string_view bytes);

// The client closed its side: a body cut short is served as it stands, a head cut short is not.
[[nodiscard]] arrival take_peer_close(const json_request& request);

[[nodiscard]] size_t held_bytes(const json_request& request);

// One receive into the request, from a connection that the caller knows to be ready.
[[nodiscard]] arrival receive_request_bytes(int connection, json_request& request);

// Answers a whole request on the connection.
void jsrv_serve_request(int connection, const json_request& request, const json_server_hooks& hooks);

}  // namespace dravex
