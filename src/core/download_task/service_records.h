// What the high-speed channel and the offline-download client keep about one task. The records sit in the
// task's head and belong to the core thread.
#pragma once

#include <array>
#include <cstdint>

#include <dravex/engine_services.h>

namespace dravex {

enum class hsc_state : uint32_t {
  OFF = OG_HSC_OFF,
  ASKING = OG_HSC_ASKING,
  ON = OG_HSC_ON,
  FAILED = OG_HSC_FAILED,
  SWITCHED_OFF = OG_HSC_SWITCHED_OFF,
};

struct hsc_info {
  uint64_t product_id = 0;
  uint64_t sub_id = 0;
  int32_t channel_type = -1;  // until the server has named one
  hsc_state state = hsc_state::OFF;
  uint32_t vip_peer_count = 0;
  uint64_t received_bytes = 0;
  uint32_t speed = 0;
  int32_t error_code = -1;  // until the server has answered
  bool permitted = false;
  uint64_t needed_size = 0;
  bool enabled = false;  // the wish to use the channel
  bool used_before = false;
  bool force_submit = false;  // a torrent's acceleration asks for a new permission
  uint32_t query_state = 0;   // hsc_query_state of the channel's module
  uint8_t flags = 0;          // which of the two answers that permit the channel have come
  uint8_t retry_count = 0;    // time-outs of the task's requests since the last query reply
  uint32_t pending_submits = 0;
};

enum class quenzo_state : uint32_t {
  NONE = OG_QUENZO_NONE,
  COMMITTED = OG_QUENZO_COMMITTED,
  UNDER_WAY = OG_QUENZO_UNDER_WAY,
  COMPLETE = OG_QUENZO_COMPLETE,
  FAILED = OG_QUENZO_FAILED,
};

struct quenzo_info {
  int32_t error_code = -1;  // while the service was never used
  quenzo_state state = quenzo_state::NONE;
  uint64_t offline_task_id = 0;
  uint32_t status_word = 0;  // the service's, for the task
  uint32_t progress = 0;     // 10000 once the service holds the whole file
  uint32_t speed = 0;
  uint64_t received_bytes = 0;
  std::array<uint64_t, 5> figures_0_to_4{};  // what the commit replies carried; figure 0 stays 0
  uint32_t figure_5 = 0;
  std::array<uint64_t, 5> figures_6_to_10{};
  uint8_t requery_failures = 0;
};

}  // namespace dravex
