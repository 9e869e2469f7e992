// The listener's reading of requests. The connections being read sit in the order of their accept, so the
// first is always the first to run out of time, and the one that gives way when the caps are reached.
#include "control/json_server/json_reception.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <numeric>
#include <optional>
#include <vector>

#include "platform/bytes.h"
#include "platform/os/clock.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

// A request has this long in all, from its accept, to arrive; a client on this machine needs milliseconds.
constexpr std::chrono::milliseconds ARRIVAL_TIME = 5s;
// What the connections being read may make us hold at once. A newcomer is always read: the oldest connection
// gives way to it, so that a crowd of slow clients cannot keep a quick one out.
constexpr size_t ARRIVING_LIMIT = 64;
constexpr size_t ARRIVING_BYTES = 1_MiB;
// Out of descriptors, the pending connection waits this long before the next accept.
constexpr std::chrono::milliseconds ACCEPT_RETRY = 10ms;
constexpr size_t WAKE_CHANNEL = 0;
constexpr size_t LISTEN_CHANNEL = 1;
constexpr size_t FIRST_ARRIVING = 2;
constexpr int UNTIL_READY = -1;

struct arriving {
  socket_handle connection;
  json_request request;
  uint32_t accepted_ms = 0;
};

struct reception {
  int listening = NO_DESCRIPTOR;
  std::vector<arriving> arrivals;  // in the order of their accept
  bool accept_resting = false;     // after a failed accept, until ACCEPT_RETRY has passed
  uint32_t accept_failed_ms = 0;
};

std::chrono::milliseconds since(uint32_t then_ms) {
  return std::chrono::milliseconds{ka_monotonic_ms() - then_ms};
}

bool accept_failure_is_final(result code) {
  return code == result{EBADF} || code == result{EINVAL} || code == result{ENOTSOCK};
}

std::vector<pollfd> channels_of(const reception& state, int wake_up) {
  std::vector<pollfd> channels;
  channels.reserve(FIRST_ARRIVING + state.arrivals.size());
  channels.push_back({.fd = wake_up, .events = POLLIN, .revents = 0});
  // A negative descriptor is left out of the poll.
  channels.push_back(
      {.fd = state.accept_resting ? NO_DESCRIPTOR : state.listening, .events = POLLIN, .revents = 0});
  for (const arriving& each : state.arrivals) {
    channels.push_back({.fd = each.connection.get(), .events = POLLIN, .revents = 0});
  }
  return channels;
}

// Until the first connection runs out of time or the next accept is due; without either, until a channel is
// ready.
int poll_timeout(const reception& state) {
  std::optional<std::chrono::milliseconds> wait;
  if (!state.arrivals.empty()) wait = ARRIVAL_TIME - since(state.arrivals.front().accepted_ms);
  if (state.accept_resting) {
    const auto retry = ACCEPT_RETRY - since(state.accept_failed_ms);
    wait = wait ? std::min(*wait, retry) : retry;
  }
  if (!wait) return UNTIL_READY;
  return static_cast<int>(std::max(*wait, 0ms).count());
}

// From the last, so that erasing one leaves the channels of the others where they are.
void read_ready(reception& state, std::span<const pollfd> channels, const request_sink& deliver) {
  for (size_t index = state.arrivals.size(); index-- > 0;) {
    if (channels[index].revents == 0) continue;
    arriving& each = state.arrivals[index];
    const arrival outcome = receive_request_bytes(each.connection.get(), each.request);
    if (outcome == arrival::PARTIAL) continue;
    if (outcome == arrival::WHOLE) deliver(std::move(each.connection), std::move(each.request));
    state.arrivals.erase(state.arrivals.begin() + static_cast<std::ptrdiff_t>(index));
  }
}

// FAILURE once the listening socket is gone.
result accept_one(reception& state) {
  if (state.accept_resting && since(state.accept_failed_ms) < ACCEPT_RETRY) return SUCCESS;
  state.accept_resting = false;
  socket_handle connection;
  ka_sockaddr peer{};
  const result accepted = json_ka_accept(state.listening, connection, peer);
  if (accepted == SUCCESS) {
    state.arrivals.push_back({.connection = std::move(connection), .accepted_ms = ka_monotonic_ms()});
    return SUCCESS;
  }
  if (accept_failure_is_final(accepted)) return FAILURE;
  // Out of descriptors or an aborted connection: both pass.
  state.accept_resting = true;
  state.accept_failed_ms = ka_monotonic_ms();
  return SUCCESS;
}

size_t held_in_all(const reception& state) {
  return std::accumulate(state.arrivals.begin(), state.arrivals.end(), size_t{0},
                         [](size_t sum, const arriving& each) { return sum + held_bytes(each.request); });
}

// Closes the connections that ran out of time, then the oldest while the caps are exceeded.
void drop_overdue(reception& state) {
  const auto overdue = std::ranges::find_if(
      state.arrivals, [](const arriving& each) { return since(each.accepted_ms) < ARRIVAL_TIME; });
  state.arrivals.erase(state.arrivals.begin(), overdue);
  while (state.arrivals.size() > ARRIVING_LIMIT || held_in_all(state) > ARRIVING_BYTES) {
    state.arrivals.erase(state.arrivals.begin());
  }
}

}  // namespace

void receive_requests(int listening, int wake_up, const std::atomic<bool>& closing,
                      const request_sink& deliver) {
  // A test that moves the clock past a deadline wakes the poll, which then looks at the time again.
  const clock_watch watch{[wake_up] { eventfd_write(wake_up, 1); }};
  reception state{.listening = listening};
  while (!closing.load()) {
    std::vector<pollfd> channels = channels_of(state, wake_up);
    if (::poll(channels.data(), channels.size(), poll_timeout(state)) < 0 && errno != EINTR) return;
    if (eventfd_t wakes = 0; channels[WAKE_CHANNEL].revents != 0) eventfd_read(wake_up, &wakes);
    if (closing.load()) return;
    read_ready(state, std::span{channels}.subspan(FIRST_ARRIVING), deliver);
    if ((channels[LISTEN_CHANNEL].revents != 0 || state.accept_resting) && accept_one(state) != SUCCESS) {
      return;
    }
    drop_overdue(state);
  }
}

}  // namespace dravex
