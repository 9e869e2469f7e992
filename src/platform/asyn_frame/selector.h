// The socket reactor's table of polled descriptors. Only `selector_wake` is for other threads.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/os/file.h"
#include "platform/result.h"

namespace dravex {

inline constexpr size_t SELECTOR_CHANNELS = 256;

struct selector {
  file_handle wake_up;
  std::atomic<bool> is_waiting = false;
  std::vector<pollfd> channels;  // the first is `wake_up`
};

struct ready_channel {
  int socket;
  bool readable, writable, failed;
};

result create_selector(selector& table);

[[nodiscard]] bool is_channel_full(const selector& table);

// Adds, changes or, when neither event is wanted, deletes the socket's channel.
void modify_a_channel(selector& table, int socket, bool wants_read, bool wants_write);

// Polls until a channel is ready or `selector_wake` is called, and without waiting when `has_work` holds.
[[nodiscard]] std::vector<ready_channel> selector_wait(selector& table,
                                                       const std::function<bool()>& has_work);

// Ends the wait. Call it after making `has_work` true.
void selector_wake(selector& table);

}  // namespace dravex
