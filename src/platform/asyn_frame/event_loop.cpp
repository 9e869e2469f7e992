// An event loop's run: its passes over completions, posted functions and timers, and its sleep.
#include "platform/asyn_frame/event_loop.h"

#include "platform/asyn_frame/loop_state.h"
#include "platform/asyn_frame/message_pump.h"
#include "platform/os/clock.h"

namespace dravex {
namespace {

// Gives a loop its own thread, which turns over new messages, timers, completions and posted
// functions until a pass finds nothing more, then sleeps. Other threads reach it through
// loop_state: they queue functions in `posted` and steer it through `status`, which moves from
// finished through starting, running and stopping back to finished. Sleepers test that state again
// when woken, so whoever changes it or adds work must store first and wake afterwards. The
// message_pump lives on the loop's stack for one run, so messages do not survive into the next.
constexpr int POSTED_FUNCTIONS_PER_PASS = 10;

thread_local const loop_state* g_own_loop = nullptr;

void set_status(loop_state& loop, loop_status status) {
  loop.status = status;
  loop.status_changed.wake_all();
  loop.room.wake_all();
  wake_waiting_callers();
}

bool is_running(const loop_state& loop) {
  return loop.status == loop_status::running;
}

bool handle_posted_functions(loop_state& loop, message_pump& pump) {
  for (int handled = 0; handled < POSTED_FUNCTIONS_PER_PASS; ++handled) {
    auto function = loop.posted.pop();
    if (!function) return handled > 0;
    loop.room.wake_one();
    (*function)();
    // Its captures die here, so that what their destructors post or cancel is still picked up by
    // the drain below.
    function.reset();
    handle_all_newmsgs(pump);
  }
  return true;
}

void handle_all_event(loop_state& loop, message_pump& pump) {
  for (bool handled = true; handled && is_running(loop);) {
    handled = handle_ready_msgs(pump);
    // Uses |= rather than ||, so posted functions get their turn even while completions keep
    // coming.
    handled |= handle_posted_functions(loop, pump);
    handle_timeout_msg(pump);
  }
}

// Sleeps until something is posted or completed, or the next timer falls due. A test that moves the clock
// wakes the loop through its clock watch, and the due timer then ends the sleep.
void sleep_until_work(loop_state& loop, message_pump& pump) {
  // `has_work` does not look at the request queue, so a post left in it would be slept through.
  handle_all_newmsgs(pump);
  const auto has_work = [&] {
    return !is_running(loop) || !loop.posted.empty() || has_ready_msgs(pump) || has_due_timer(pump);
  };
  if (const auto next_timer = time_to_next_timer(pump)) {
    loop.signals.work.wait_for(*next_timer, has_work);
  } else {
    loop.signals.work.wait(has_work);
  }
}

result turn_until_stopped(loop_state& loop, message_pump& pump) {
  while (is_running(loop)) {
    handle_all_newmsgs(pump);
    handle_timeout_msg(pump);
    handle_all_event(loop, pump);
    sleep_until_work(loop, pump);
  }
  return SUCCESS;
}

result run(loop_state& loop, const loop_options& options) {
  message_pump pump{loop.signals};
  const clock_watch watch{[&signals = loop.signals] { signals.work.wake_one(); }};
  // This step and `init` come before `running`: a failure in either returns with the status still
  // at starting, which thread_body reports as a failed start, and neither end hook is called.
  if (options.with_reactors) DRAVEX_TRY(start_reactors(pump.reactors.emplace(loop.signals)));
  if (options.init) DRAVEX_TRY(options.init());
  set_status(loop, loop_status::running);

  const result code = guarded([&] { return turn_until_stopped(loop, pump); });
  // Raised before the status changes to stopping, so that a poster turned away by it already finds
  // the code through refusal_of.
  if (code != SUCCESS) raise_critical_error(loop.signals, code);
  set_status(loop, loop_status::stopping);
  if (pump.reactors) stop_reactors(*pump.reactors);
  if (const auto& hook = code == SUCCESS ? options.uninit : options.abandon) hook();
  return code;
}

void drop_posted_functions(loop_state& loop) {
  while (loop.posted.pop()) {
  }
}

void thread_body(loop_state& loop, const loop_options& options) {
  g_own_loop = &loop;
  ka_ignore_signal();
  const result code = guarded([&] { return run(loop, options); });
  if (code != SUCCESS) raise_critical_error(loop.signals, code);
  // Only a run that never reached running leaves its code here; a loop that starts and dies at
  // once still counts as started. The status store below publishes this plain field to the
  // starter.
  if (loop.status == loop_status::starting) loop.exit_code = code;
  drop_posted_functions(loop);
  set_status(loop, loop_status::finished);
}

}  // namespace

event_loop::event_loop() : state_{std::make_unique<loop_state>()} {}

event_loop::~event_loop() {
  stop_asyn_frame(*this);
}

result start_asyn_frame(event_loop& loop, loop_options options) {
  loop_state& state = loop.state();
  const std::unique_lock controlling{state.control_lock, std::try_to_lock};
  if (!controlling || state.status != loop_status::finished) return ALREADY_OG_INIT;
  {
    // The last run's caller leaves first, and what it posted too late must not run now.
    const std::scoped_lock no_caller{state.post_lock};
    drop_posted_functions(state);
    state.exit_code = SUCCESS;
    state.status = loop_status::starting;
  }

  auto routine = [&state, options = std::move(options)] { thread_body(state, options); };
  if (const result code = ka_create_task(std::move(routine), state.thread); code != SUCCESS) {
    // Without this the status would stay at starting and each later start would be refused.
    set_status(state, loop_status::finished);
    return code;
  }
  while (!state.status_changed.wait([&] { return state.status != loop_status::starting; })) {
  }
  if (state.exit_code != SUCCESS) ka_finish_task(state.thread);
  return state.exit_code;
}

void stop_asyn_frame(event_loop& loop) {
  loop_state& state = loop.state();
  const std::scoped_lock controlling{state.control_lock};
  auto expected = loop_status::running;
  // Changes only a running loop: overwriting `finished` would make later starts answer
  // ALREADY_OG_INIT, as no thread would be left to set it back.
  state.status.compare_exchange_strong(expected, loop_status::stop_requested);
  state.signals.work.wake_one();
  ka_finish_task(state.thread);
}

bool is_asyn_frame_running(const event_loop& loop) {
  return is_running(loop.state());
}

bool is_loop_thread(const event_loop& loop) {
  return g_own_loop == &loop.state();
}

void set_critical_error(event_loop& loop, result code) {
  raise_critical_error(loop.state().signals, code);
}

result get_critical_error(const event_loop& loop) {
  return loop.state().signals.critical_error;
}

result post_message_from_other_thread(event_loop& loop, std::function<void()> function) {
  if (!function) return INVALID_MSG_HANDLER;
  loop_state& state = loop.state();
  while (is_running(state)) {
    // A woken poster may lose the slot to another, so it offers the same function again. SUCCESS
    // means queued, not run: what is left when the loop ends is dropped.
    if (state.posted.push_without_alloc(function) == SUCCESS) {
      state.signals.work.wake_one();
      return SUCCESS;
    }
    state.room.wait([&] { return !is_running(state) || state.posted.room() > 0; });
  }
  return refusal_of(state);
}

result try_post_message_from_other_thread(event_loop& loop, std::function<void()> function) {
  if (!function) return INVALID_MSG_HANDLER;
  loop_state& state = loop.state();
  if (!is_running(state)) return refusal_of(state);
  DRAVEX_TRY(state.posted.push_without_alloc(function));
  state.signals.work.wake_one();
  return SUCCESS;
}

}  // namespace dravex
