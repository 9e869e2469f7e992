// The hub devices: one for each server kind, carrying its commands to the server one at a time over a
// connection of its own, which stays open while commands wait and the server keeps it, retrying a command
// whose connection failed,
// and handing each deciphered reply to the command's owner. Nothing is sent to them in this engine, whose hub
// servers are blank. Core thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/result.h"
#include "services/hub_framing/hub_settings.h"

namespace dravex {

inline constexpr std::chrono::seconds HUB_RETRY_DELAY{5};
inline constexpr uint32_t HUB_STALL_SECONDS = 51;
inline constexpr uint16_t ENROLLSP1_COMMAND = 1005;

// SUCCESS with the whole deciphered reply, its header included; otherwise the command failed for good and
// the reply is empty. Called once for each command that has one.
using hub_reply_callback = std::function<void(result outcome, std::span<const uint8_t> reply)>;

struct hub_command {
  std::vector<uint8_t> bytes;  // the POST head and the framed command
  std::optional<uint32_t> session_number;
  uint16_t command_id = 0;
  uint32_t sequence = 0;  // which the reply must carry
  uint32_t owner = 0;     // 0 for none, whose replies are dropped
  hub_reply_callback on_reply;
  uint32_t retries = 0;
};

void init_hub_devices();
void uninit_hub_devices();

// Queues the command and starts it when the device is idle.
void res_query_commit_cmd(hub_server_kind kind, hub_command command);

// Forgets the owner's commands; the one under way is still carried, and its reply dropped. FAILURE when the
// owner had none.
result res_query_remove_cmd(hub_server_kind kind, uint32_t owner);

// Every second: a command of the server hub, peer hub, tracker, partner CDN or VIP hub that has waited
// HUB_STALL_SECONDS for its reply is tried again.
void hub_devices_check_stalls();

// For tests: whether the device has neither a command nor a connection.
[[nodiscard]] bool hub_device_is_idle(hub_server_kind kind);

// For tests: whether the device waits out the pause before it tries a command again.
[[nodiscard]] bool hub_device_is_pausing(hub_server_kind kind);

}  // namespace dravex
