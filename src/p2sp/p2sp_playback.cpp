// The table through which a P2SP task's data manager reaches playback.
#include "p2sp/p2sp_playback.h"

#include <utility>

#include "p2sp/p2sp_task.h"

namespace dravex {
namespace {

// Holds the one table of playback callbacks and passes the data manager's calls on to it. An entry
// that is empty answers VOD_NO_RECORD, so callers need no test of their own.
p2sp_playback_hooks& hooks() {
  static p2sp_playback_hooks table;  // core thread only
  return table;
}

}  // namespace

void pt_set_playback_hooks(p2sp_playback_hooks table) {
  // Replaces the whole table: an entry left empty in the new one is empty from now on.
  hooks() = std::move(table);
}

result pt_dm_notify_buffer_recved(p2sp_task& task, const range_data_buffer& piece) {
  return hooks().buffer_received ? hooks().buffer_received(task, piece) : VOD_NO_RECORD;
}

result pt_dm_get_data_buffer_by_range(p2sp_task& task, range units, buffer_list& pieces) {
  return hooks().get_data_buffer_by_range ? hooks().get_data_buffer_by_range(task, units, pieces)
                                          : VOD_NO_RECORD;
}

result pt_dm_notify_check_error_by_range(p2sp_task& task, range units) {
  return hooks().check_error_by_range ? hooks().check_error_by_range(task, units) : VOD_NO_RECORD;
}

}  // namespace dravex
