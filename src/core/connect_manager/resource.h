// The common head of every source of data. A kind of resource derives from it; the connect manager that
// admitted a resource owns it, and closes its pipes before destroying it. Core thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/result.h"

namespace dravex {

enum class resource_type : uint32_t { p2p = 101, http, ftp, bt, emule };

enum class resource_state {
  idle,
  in_use,     // one of its pipes has connected
  abandoned,  // for good: its pipes are closed at the next connect pass
};

// Who named a source, as the service servers number it. Other values occur and mean nothing special.
enum class resource_from : uint8_t {
  unspecified = 0,
  cdn_manager = 2,
  partner_cdn = 3,
  high_speed_channel = 6,
  quenzo = 7,  // the offline-download service
  cdn_server = 106,
};

inline constexpr uint32_t TOP_RESOURCE_LEVEL = 255;  // the origin and the CDN sources
inline constexpr uint32_t UNLIMITED_RETRIES = 0xFFFFFFFF;

struct resource {
  explicit resource(resource_type kind) : type{kind} {}
  resource(const resource&) = delete;
  resource& operator=(const resource&) = delete;
  virtual ~resource() = default;

  const resource_type type;
  resource_state state = resource_state::idle;
  resource_from from = resource_from::unspecified;
  uint32_t level = 0;
  result last_error = SUCCESS;  // stored by a failing pipe; drives the retry policy
  uint32_t error_times = 0;     // failed block checks blamed on this resource

  // Kept by the connect manager.
  std::string identity;  // the same for every mention of one source
  uint32_t retry_count = 0;
  uint32_t retry_limit = 3;
  uint32_t retry_interval = 0;  // seconds
  uint32_t retry_score = 0;
  uint32_t last_failure_time = 0;
  uint32_t pipe_count = 0;
  uint32_t pipe_limit = 3;
  uint32_t connecting_count = 0;
  uint32_t best_speed = 0;
  bool selected = false;  // the global dispatch has picked it for a new pipe
};

using resource_ptr = std::unique_ptr<resource>;

[[nodiscard]] inline bool is_server_resource(const resource& source) {
  return source.type == resource_type::http || source.type == resource_type::ftp;
}

[[nodiscard]] inline bool is_abandoned(const resource& source) {
  return source.state == resource_state::abandoned;
}

}  // namespace dravex
