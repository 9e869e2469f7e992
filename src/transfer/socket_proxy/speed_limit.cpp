// The engine-wide speed limits and measured speeds.
#include "transfer/socket_proxy/speed_limit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>

#include "platform/asyn_frame/network_flow.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/bytes.h"
#include "platform/os/speed_calculator.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto TICK = 200ms;
constexpr auto TICKS_PER_SECOND = static_cast<uint32_t>(1s / TICK);
constexpr uint32_t MAX_WAITING_CHECKS = 10;  // so that a request larger than any budget still goes out
constexpr uint64_t CATCH_UP_DIVISOR = 10;    // a line that is below its limit may take a tenth more
constexpr uint32_t UNLIMITED_BLOCK_SIZE = 256_KiB;
constexpr uint32_t BLOCK_SIZE_STEP = 8_KiB;
constexpr uint32_t MAX_BLOCK_SIZE = 2_GiB - BLOCK_SIZE_STEP;

// One direction of the traffic.
struct lane {
  uint32_t limit_kib = NO_SPEED_LIMIT;
  uint64_t budget = 0;  // what is left of this second
  uint32_t waiting_checks = 0;
  std::deque<limited_request> requests;
  speed_calculator calculator;
  uint32_t measured_total = 0;  // wraps
  std::atomic<uint32_t> speed = 0;
  std::atomic<uint32_t> max_speed = 0;

  [[nodiscard]] bool is_limited() const { return limit_kib != NO_SPEED_LIMIT; }
  [[nodiscard]] uint64_t limit() const { return limit_kib * 1_KiB; }
};

struct speed_limiter {
  lane download;
  lane upload;
  moved_bytes counters;
  scoped_timer timer;
  uint32_t ticks = 0;
};

// Never destroyed: a host may exit without stopping the engine, whose thread would then meet a dead limiter.
speed_limiter& g_limiter = *new speed_limiter;

moved_bytes all_sockets() {
  return {.received = [] { return socket_tcp_device_recved_bytes() + socket_udp_device_recved_bytes(); },
          .sent = [] { return socket_tcp_device_send_bytes() + socket_udp_device_send_bytes(); }};
}

uint32_t received_total() {
  return g_limiter.counters.received ? g_limiter.counters.received() : 0;
}

uint32_t sent_total() {
  return g_limiter.counters.sent ? g_limiter.counters.sent() : 0;
}

void set_limit(lane& traffic, uint32_t limit_kib) {
  traffic.limit_kib = limit_kib;
  traffic.budget = traffic.limit();
}

void reset(lane& traffic, uint32_t total) {
  set_limit(traffic, NO_SPEED_LIMIT);
  traffic.waiting_checks = 0;
  traffic.requests.clear();
  traffic.calculator = {};
  traffic.measured_total = total;
  traffic.speed = 0;
  traffic.max_speed = 0;
}

void start_next_second(lane& traffic, uint32_t total) {
  add_speed_record(traffic.calculator, total - traffic.measured_total);
  traffic.measured_total = total;
  const uint32_t speed = calculate_speed(traffic.calculator);
  traffic.speed = speed;
  traffic.max_speed = std::max(traffic.max_speed.load(), speed);
  traffic.budget = speed_limit_next_budget(traffic.limit(), speed);
}

// Counts one check of the queue's head.
bool admit(lane& traffic, size_t length) {
  if (!traffic.is_limited()) return true;
  if (traffic.budget > length) {
    traffic.budget -= length;
    return true;
  }
  return ++traffic.waiting_checks > MAX_WAITING_CHECKS;
}

void run_queue(lane& traffic) {
  while (!traffic.requests.empty() && admit(traffic, traffic.requests.front().length)) {
    traffic.waiting_checks = 0;
    // Out of the queue first: a callback that the release runs may queue or cancel requests.
    const limited_request released = std::move(traffic.requests.front());
    traffic.requests.pop_front();
    released.release();
  }
}

void add_request(lane& traffic, limited_request request) {
  traffic.requests.push_back(std::move(request));
  run_queue(traffic);
}

void tick() {
  if (++g_limiter.ticks % TICKS_PER_SECOND == 0) {
    start_next_second(g_limiter.download, received_total());
    start_next_second(g_limiter.upload, sent_total());
  }
  run_queue(g_limiter.download);
  run_queue(g_limiter.upload);
}

void reset_limiter() {
  reset(g_limiter.download, received_total());
  reset(g_limiter.upload, sent_total());
  g_limiter.ticks = 0;
}

}  // namespace

// What the last seconds took beyond the limit is held back now, and what they fell short may be caught up, by
// at most a tenth. Granting a tenth more below the limit and nothing at it would stall the line for a whole
// second in every four, and keep it a fifth below its limit.
uint64_t speed_limit_next_budget(uint64_t limit, uint32_t measured_speed) {
  const uint64_t ceiling = limit + limit / CATCH_UP_DIVISOR;
  const uint64_t room = 2 * limit;
  return measured_speed < room ? std::min(room - measured_speed, ceiling) : 0;
}

void sl_set_speed_limit(speed_limits limits) {
  set_limit(g_limiter.download, limits.download);
  set_limit(g_limiter.upload, limits.upload);
}

speed_limits sl_get_speed_limit() {
  return {g_limiter.download.limit_kib, g_limiter.upload.limit_kib};
}

uint32_t sl_get_p2s_recv_block_size() {
  if (!g_limiter.download.is_limited()) return UNLIMITED_BLOCK_SIZE;
  const uint64_t half_a_second = g_limiter.download.limit() / 2;
  const uint64_t whole_steps = half_a_second / BLOCK_SIZE_STEP * BLOCK_SIZE_STEP;
  return static_cast<uint32_t>(std::clamp<uint64_t>(whole_steps, BLOCK_SIZE_STEP, MAX_BLOCK_SIZE));
}

uint32_t speed_limit_get_download_speed() {
  return g_limiter.download.speed;
}

uint32_t speed_limit_get_max_download_speed() {
  return g_limiter.download.max_speed;
}

uint32_t speed_limit_get_upload_speed() {
  return g_limiter.upload.speed;
}

void init_socket_proxy_speed_limit(moved_bytes counters) {
  g_limiter.counters = counters.received && counters.sent ? std::move(counters) : all_sockets();
  reset_limiter();
  g_limiter.timer.start_repeating(TICK, tick);
}

void uninit_socket_proxy_speed_limit() {
  g_limiter.timer.cancel();
  reset_limiter();
  g_limiter.counters = {};
}

void speed_limit_add_recv_request(limited_request request) {
  add_request(g_limiter.download, std::move(request));
}

void speed_limit_add_send_request(limited_request request) {
  add_request(g_limiter.upload, std::move(request));
}

void speed_limit_cancel_request(const socket_state& socket) {
  for (lane* traffic : {&g_limiter.download, &g_limiter.upload}) {
    std::erase_if(traffic->requests,
                  [&](const limited_request& request) { return request.socket == &socket; });
  }
}

}  // namespace dravex
