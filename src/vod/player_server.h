// The local HTTP server for players that open only URLs: "GET /<task id>/<file index>" answers the file from
// the start of the asked range on, read through playback, which waits for data not yet downloaded. One GET a
// connection. The core does not start it. Core thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace dravex {

// Binds every interface at the port, or at the next free one; the bound port comes back.
result http_server_start(uint16_t port, uint16_t& bound_port);
void http_server_stop();

struct player_request {
  uint32_t task_id = 0;
  uint32_t file_index = 0;
  uint64_t range_start = 0;
};

// The request's target and the start of its Range; none when it is no GET this server understands.
[[nodiscard]] std::optional<player_request> http_server_parse_get_request(std::string_view text);

}  // namespace dravex
