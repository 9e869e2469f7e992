// A scheduler pass as soon as the engine tells that a row changed state.
#include "manager/row_changes.h"

#include <atomic>

#include "engine/task_tables.h"
#include "manager/manager_loop.h"
#include "manager/task_manager.h"

namespace dravex {
namespace {

// At most one pass waits in the manager's queue, however many rows change before it runs.
std::atomic<bool> g_pass_asked = false;

void run_asked_pass() {
  g_pass_asked = false;
  dt_scheduler(scheduler_run::out_of_turn);
}

// The core must not wait for the manager, which may be waiting for the core: with the queue full, the pass
// is left to the next tick.
void ask_for_pass() {
  if (g_pass_asked.exchange(true)) return;
  if (try_post_message_from_other_thread(manager_loop(), run_asked_pass) != SUCCESS) g_pass_asked = false;
}

}  // namespace

void zo_listen_to_row_changes() {
  g_pass_asked = false;
  tm_set_row_hooks({.state_changed = ask_for_pass});
}

void zo_stop_listening_to_row_changes() {
  tm_set_row_hooks({});
}

}  // namespace dravex
