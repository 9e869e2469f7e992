// The lane of the host's read-only queries to the manager's thread.
#include "manager/query_lane.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "manager/manager_loop.h"
#include "platform/asyn_frame/event_loop.h"

namespace dravex {
namespace {

// A turn of the lane that the loop dropped, as it does when it stops, is never served; the waiters look at
// it this often.
constexpr auto TURN_CHECK_EVERY = std::chrono::milliseconds{200};

struct waiting_query {
  const std::function<result()>* query = nullptr;
  result answer = SUCCESS;
  bool answered = false;
};

struct query_lane {
  std::mutex lock;
  std::condition_variable arrived;   // a query came, or a wait was given its result
  std::condition_variable answered;  // a query has its answer
  std::deque<waiting_query*> waiting;
  bool turn_queued = false;  // the loop holds a turn of the lane that has not started
  bool open = false;         // the manager's thread only
} g_lane;

// On the manager's thread: answers every query that waits now, and those that come meanwhile.
void answer_waiting(std::unique_lock<std::mutex>& held) {
  while (!g_lane.waiting.empty()) {
    waiting_query* query = g_lane.waiting.front();
    g_lane.waiting.pop_front();
    held.unlock();
    const result answer = guarded(*query->query);
    held.lock();
    query->answer = answer;
    query->answered = true;
  }
  g_lane.answered.notify_all();
}

// The lane's turn in the loop, for queries that come outside a shared save.
void serve_from_loop() {
  std::unique_lock held{g_lane.lock};
  g_lane.turn_queued = false;
  answer_waiting(held);
}

// A turn that the loop drops without running it, as a stopping loop does, lets the next query ask for one.
struct lane_turn {
  lane_turn() = default;
  lane_turn(const lane_turn&) = delete;
  lane_turn& operator=(const lane_turn&) = delete;
  ~lane_turn() {
    if (ran) return;
    const std::scoped_lock held{g_lane.lock};
    g_lane.turn_queued = false;
  }
  bool ran = false;
};

// One turn at a time: turns that queries answered elsewhere left behind would fill the loop's queue.
result ask_for_turn(event_loop& loop) {
  {
    const std::scoped_lock held{g_lane.lock};
    if (std::exchange(g_lane.turn_queued, true)) return SUCCESS;
  }
  return post_message_from_other_thread(loop, [turn = std::make_shared<lane_turn>()] {
    turn->ran = true;
    serve_from_loop();
  });
}

// Takes the query out of the lane unless the manager's thread has taken it, which then answers it.
bool withdraw(waiting_query& call) {
  const std::scoped_lock held{g_lane.lock};
  return std::erase(g_lane.waiting, &call) > 0;
}

result refusal() {
  const result critical = zo_get_critical_error();
  return critical == SUCCESS ? FAILURE : critical;
}

}  // namespace

result zo_post_query(const std::function<result()>& query) {
  if (zo_is_manager_thread()) return guarded(query);
  event_loop& loop = manager_loop();
  if (!is_asyn_frame_running(loop)) return refusal();
  waiting_query call{.query = &query};
  {
    const std::scoped_lock held{g_lane.lock};
    g_lane.waiting.push_back(&call);
  }
  g_lane.arrived.notify_all();
  if (const result posted = ask_for_turn(loop); posted != SUCCESS && withdraw(call)) return posted;
  std::unique_lock held{g_lane.lock};
  while (!g_lane.answered.wait_for(held, TURN_CHECK_EVERY, [&] { return call.answered; })) {
    if (std::ranges::find(g_lane.waiting, &call) == g_lane.waiting.end()) continue;
    held.unlock();
    // A loop that stopped has dropped the turn, and one started again since never saw it.
    const bool running = is_asyn_frame_running(loop) && ask_for_turn(loop) == SUCCESS;
    if (!running && withdraw(call)) return refusal();
    held.lock();
  }
  return call.answer;
}

void query_lane_wait::give(result code) {
  {
    const std::scoped_lock held{g_lane.lock};
    code_ = code;
  }
  g_lane.arrived.notify_all();
}

query_lane_open::query_lane_open() {
  if (zo_is_manager_thread()) g_lane.open = true;
}

query_lane_open::~query_lane_open() {
  if (zo_is_manager_thread()) g_lane.open = false;
}

bool zo_is_query_lane_open() {
  return zo_is_manager_thread() && g_lane.open;
}

void zo_answer_waiting_queries() {
  if (!zo_is_manager_thread()) return;
  std::unique_lock held{g_lane.lock};
  answer_waiting(held);
}

result query_lane_wait::wait() {
  // Another thread has no business with the manager's queries; it only waits.
  const bool answering = zo_is_query_lane_open();
  std::unique_lock held{g_lane.lock};
  for (;;) {
    if (answering) answer_waiting(held);
    if (code_) return *code_;
    g_lane.arrived.wait(held);
  }
}

}  // namespace dravex
