// Runs a scheduler pass as soon as the engine tells that a task's row has changed state, so that a finished
// task is named and the next one started without waiting for the scheduler's tick. Manager thread; the
// engine's hook itself runs on the core thread.
#pragma once

namespace dravex {

void zo_listen_to_row_changes();
void zo_stop_listening_to_row_changes();

}  // namespace dravex
