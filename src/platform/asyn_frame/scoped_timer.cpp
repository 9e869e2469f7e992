// Timers that belong to a record and die with it.
#include "platform/asyn_frame/scoped_timer.h"

#include "platform/asyn_frame/messages.h"

namespace dravex {

// Keeps the running timer's id in a cell shared with the loop's handler, which does nothing when
// the cell holds another id. A start cancels the timer before it, so at most one can act.
void scoped_timer::start_once(std::chrono::milliseconds delay, std::function<void()> action,
                              timer_firings runs_on) {
  start(1, delay, std::move(action), runs_on);
}

void scoped_timer::start_repeating(std::chrono::milliseconds interval, std::function<void()> action,
                                   timer_firings runs_on) {
  start(REPEAT_FOREVER, interval, std::move(action), runs_on);
}

void scoped_timer::cancel() {
  // The cell is cleared before the cancel, so a firing that the cancel brings about is already
  // muted.
  if (is_running()) cancel_timer(id_->exchange(NO_MESSAGE));
}

bool scoped_timer::is_running() const {
  return id_ && *id_ != NO_MESSAGE;
}

void scoped_timer::start(int count, std::chrono::milliseconds interval, std::function<void()> action,
                         timer_firings runs_on) {
  cancel();
  if (!id_) id_ = std::make_shared<std::atomic<msg_id>>(NO_MESSAGE);
  auto fire = [id = id_, action = std::move(action), runs_on](const completion& done) {
    if (*id != done.id) return;
    // Cleared before the action: if the action starts the timer again, a later store would wipe
    // out the new id.
    if (done.callbacks_left == 0) id->store(NO_MESSAGE);
    if (runs_on == timer_firings::all || done.code == TIMED_OUT) action();
  };
  id_->store(start_timer(std::move(fire), count, interval));
}

}  // namespace dravex
