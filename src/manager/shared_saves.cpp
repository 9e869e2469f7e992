// Host calls that wait for the store's file, sharing one write among them.
#include "manager/shared_saves.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "manager/manager_loop.h"
#include "manager/query_lane.h"
#include "manager/task_manager.h"
#include "platform/asyn_frame/event_loop.h"

namespace dravex {
namespace {

// A manager that dies with calls queued never settles them; the waiters look at it this often.
constexpr auto LOOP_CHECK_EVERY = std::chrono::milliseconds{200};

struct waiting_call {
  const saved_change* change = nullptr;
  result answer = SUCCESS;
  bool settled = false;
};

struct save_queue {
  std::mutex lock;
  std::condition_variable settled;
  std::vector<waiting_call*> waiting;
  bool drain_posted = false;
} g_saves;

void settle(const std::vector<waiting_call*>& batch, const std::vector<result>& answers) {
  {
    const std::scoped_lock held{g_saves.lock};
    for (size_t i = 0; i < batch.size(); ++i) {
      batch[i]->answer = answers[i];
      batch[i]->settled = true;
    }
  }
  g_saves.settled.notify_all();
}

result commit_answering_queries() {
  const query_lane_open answering;
  return dt_commit_tasks();
}

// On the manager's thread: every call that is waiting now, with one save.
void drain() {
  std::vector<waiting_call*> batch;
  {
    const std::scoped_lock held{g_saves.lock};
    batch.swap(g_saves.waiting);
    g_saves.drain_posted = false;
  }
  // Nothing but the host's queries runs between staging these changes and settling them: between two
  // calls, and while the save reaches the disk.
  std::vector<result> staged;
  staged.reserve(batch.size());
  for (const waiting_call* call : batch) {
    staged.push_back(guarded(call->change->stage));
    zo_answer_waiting_queries();
  }
  const bool changed = std::ranges::find(staged, SUCCESS) != staged.end();
  const result saved = changed ? commit_answering_queries() : SUCCESS;
  std::vector<result> answers;
  answers.reserve(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    answers.push_back(guarded([&] { return batch[i]->change->settle(staged[i], saved); }));
    zo_answer_waiting_queries();
  }
  settle(batch, answers);
}

result refusal() {
  const result critical = zo_get_critical_error();
  return critical == SUCCESS ? FAILURE : critical;
}

}  // namespace

result zo_post_saved_change(const saved_change& change) {
  if (zo_is_manager_thread()) {
    const result staged = guarded(change.stage);
    return change.settle(staged, staged == SUCCESS ? dt_commit_tasks() : SUCCESS);
  }
  event_loop& loop = manager_loop();
  if (!is_asyn_frame_running(loop)) return refusal();
  waiting_call call{.change = &change};
  bool post = false;
  {
    const std::scoped_lock held{g_saves.lock};
    g_saves.waiting.push_back(&call);
    post = !std::exchange(g_saves.drain_posted, true);
  }
  if (post) {
    if (const result posted = post_message_from_other_thread(loop, drain); posted != SUCCESS) {
      // Nobody will drain what waits now: each of those calls is answered with the refusal.
      std::vector<waiting_call*> stranded;
      {
        const std::scoped_lock held{g_saves.lock};
        stranded.swap(g_saves.waiting);
        g_saves.drain_posted = false;
      }
      settle(stranded, std::vector<result>(stranded.size(), posted));
    }
  }
  std::unique_lock held{g_saves.lock};
  while (!call.settled) {
    if (g_saves.settled.wait_for(held, LOOP_CHECK_EVERY, [&] { return call.settled; })) break;
    // A call that a drain has taken is settled by it, whatever happens to the loop after.
    if (!is_asyn_frame_running(loop) && std::erase(g_saves.waiting, &call) > 0) {
      if (g_saves.waiting.empty()) g_saves.drain_posted = false;
      return refusal();
    }
  }
  return call.answer;
}

}  // namespace dravex
