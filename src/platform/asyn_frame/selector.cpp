// The socket reactor's table of polled descriptors.
#include "platform/asyn_frame/selector.h"

#include <sys/eventfd.h>

#include <algorithm>
#include <span>

namespace dravex {
namespace {

// Keeps the array that poll reads, with the wake-up eventfd first and the sockets after it. The
// polling thread raises is_waiting, looks for work and then polls; another thread makes work and
// then wakes it, so one of the two sees the other.
constexpr short ERROR_EVENTS = POLLERR | POLLHUP | POLLNVAL;

}  // namespace

result create_selector(selector& table) {
  const int wake_up = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_up < 0) return from_errno();
  table.wake_up = file_handle{wake_up};
  table.channels = {{.fd = wake_up, .events = POLLIN}};
  return SUCCESS;
}

bool is_channel_full(const selector& table) {
  // The wake-up entry counts in the size, so the table is full at 257 entries, which is 256
  // sockets.
  return table.channels.size() > SELECTOR_CHANNELS;
}

void modify_a_channel(selector& table, int socket, bool wants_read, bool wants_write) {
  const auto events = static_cast<short>((wants_read ? POLLIN : 0) | (wants_write ? POLLOUT : 0));
  const auto channel =
      std::ranges::find(table.channels.begin() + 1, table.channels.end(), socket, &pollfd::fd);
  if (channel == table.channels.end()) {
    if (events != 0) table.channels.push_back({.fd = socket, .events = events});
  } else if (events != 0) {
    channel->events = events;
  } else {
    // An entry without events may not stay: poll reports errors and hang-ups even then, and would
    // return at once again and again.
    table.channels.erase(channel);
  }
}

std::vector<ready_channel> selector_wait(selector& table, const std::function<bool()>& has_work) {
  // Raised before the look at the work, so that work posted after the look is sure to wake us.
  table.is_waiting = true;
  constexpr int UNTIL_READY = -1;
  const int timeout_ms = has_work() ? 0 : UNTIL_READY;
  const int count = poll(table.channels.data(), table.channels.size(), timeout_ms);
  table.is_waiting = false;
  if (count <= 0) return {};

  // Reading sets the eventfd back to zero; otherwise each later poll would return at once.
  if (eventfd_t wakes = 0; table.channels.front().revents != 0) eventfd_read(table.wake_up.get(), &wakes);
  std::vector<ready_channel> ready;
  for (const pollfd& channel : std::span{table.channels}.subspan(1)) {
    if (channel.revents == 0) continue;
    ready.push_back({.socket = channel.fd,
                     .readable = (channel.revents & POLLIN) != 0,
                     .writable = (channel.revents & POLLOUT) != 0,
                     .failed = (channel.revents & ERROR_EVENTS) != 0});
  }
  return ready;
}

void selector_wake(selector& table) {
  // The exchange lets only the first of several wakers write.
  if (table.is_waiting.exchange(false)) eventfd_write(table.wake_up.get(), 1);
}

}  // namespace dravex
