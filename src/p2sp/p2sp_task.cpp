// The P2SP task's life: start afresh or continue, run, and end.
#include "p2sp/p2sp_task.h"

#include "core/connect_manager/admission.h"
#include "p2sp/p2sp_playback.h"
#include "p2sp/p2sp_task_internal.h"
#include "platform/os/clock.h"

namespace dravex {
namespace {

// Carries a P2SP task through its life by way of a function table that the general task code
// calls. pt_new_task ties the connect manager, the data manager and the dispatcher together;
// starting sets the dispatcher and the queries going, and each update copies the data manager's
// status and sizes into the task. Stopping cancels queries, halts dispatch and pauses pipes, and
// closing then takes the managers down. The data manager reports back through callbacks, and its
// file-closed callback ends the task's use of its file. Only an idle task can start, and a failed
// start leaves it idle.
result pt_start_task(download_task& head) {
  p2sp_task& task = as_p2sp(head);
  if (task.state != download_task_state::IDLE) return DT_ERR_TASK_IS_NOT_READY;
  task.start_time = ka_time();
  ds_start_dispatcher(task.dispatch);
  if (const result code = pt_start_query(task); code != SUCCESS) {
    ds_stop_dispatcher(task.dispatch);
    return code;
  }
  task.state = download_task_state::RUNNING;
  return SUCCESS;
}

result pt_stop_task(download_task& head) {
  p2sp_task& task = as_p2sp(head);
  // Only a second stop is refused: a task that succeeded, failed or did not start passes through
  // here as well.
  if (task.state == download_task_state::STOPPED) return DT_ERR_TASK_NOT_RUNNING;
  // Queries end before the pipes are paused, since an answer taken afterwards would call
  // cm_create_pipes again.
  pt_stop_query(task);
  ds_stop_dispatcher(task.dispatch);
  cm_pause_pipes(task.connections);
  // A stopped task is deleted before it goes on, but until then a kill would lose what waits in memory.
  dm_write_held_data(task.data);
  // Must come before the state becomes STOPPED, because the report is chosen by how the task
  // ended.
  pt_report_stop(task);
  task.state = download_task_state::STOPPED;
  return SUCCESS;
}

// Also the end of a creation that failed once the data manager had a say. Queries started at creation are
// cancelled here too, so that no answer arrives for a record on its way out.
void pt_close_task(download_task& head) {
  p2sp_task& task = as_p2sp(head);
  pt_stop_query(task);
  ds_stop_dispatcher(task.dispatch);
  cm_uninit_connect_manager(task.connections);
  // Data still in memory is dropped when the files are to be removed anyway, and kept otherwise.
  dm_unit_data_manager(task.data, task.remove_files ? unwritten_data::discard : unwritten_data::keep);
}

void pt_notify_file_closing_result_event(p2sp_task& task) {
  // Runs once the data manager says that the file is closed. The deletion comes before the
  // notification, after which the task is not touched here.
  if (task.remove_files) dm_delete_tmp_file(task.data);
  dt_notify_file_closed(task);
}

void pt_destroy_task(download_task& head) {
  // Deletes by the type that pt_new_task allocated, not by the base through which the caller holds
  // it.
  delete &as_p2sp(head);
}

download_task_state state_for(result status) {
  if (status == STATUS_SUCCESS) return download_task_state::SUCCEEDED;
  if (status == STATUS_HELD_FOR_PLAYER) return download_task_state::DONE_WITHOUT_FILE;
  if (status == STATUS_RUNNING) return download_task_state::RUNNING;
  // Any other status is a failure, and pt_update_task_info then stores that status as the error
  // code.
  return download_task_state::FAILED;
}

// A running task whose sources have all gone fails, unless its data is on its way to the disk or there.
void check_idle(p2sp_task& task) {
  connect_manager& connections = task.connections;
  // Bytes have arrived but the file does not exist yet: with 5000 bytes downloaded and
  // NOT_CREATED, idle sources are no reason to fail.
  const bool file_awaited = task.file_state == task_file_state::NOT_CREATED && task.downloaded_size != 0;
  // Without the test for 0, a task of unknown size with nothing written would pass as complete,
  // since 0 equals 0.
  const bool all_written = task.file_size != 0 && task.written_size == task.file_size;
  if (file_awaited || all_written) {
    cm_set_not_idle_status(connections, NO_FILE_INDEX);
  } else if (cm_is_idle_status(connections, NO_FILE_INDEX)) {
    dt_failure_exit(task, STATUS_WENT_IDLE);
  }
}

void pt_update_task_info(download_task& head) {
  p2sp_task& task = as_p2sp(head);
  // A task that is no longer active keeps its last state and figures.
  if (!task.is_active()) return;
  const result status = dm_get_status_code(task.data);
  task.state = state_for(status);
  // Cleared to SUCCESS in every state but FAILED, so a STATUS_ value of a healthy task does not
  // show up as an error.
  task.error_code = task.state == download_task_state::FAILED ? status : SUCCESS;

  const file_info& file = task.data.file;
  task.percent = file_info_get_file_percent(file);
  task.file_size = dm_get_file_size(task.data);
  task.downloaded_size = file_info_get_download_data_size(file);
  task.written_size = file_info_get_writed_data_size(file);
  // Needs the sizes copied just above; with those of the previous update it could fail a task
  // whose last bytes have since been written.
  if (task.state == download_task_state::RUNNING) check_idle(task);
  dt_update_task_info(task);
  // Notes the report level at the end itself; pt_report_stop uses it later, when the task is
  // stopped.
  if (task.state == download_task_state::SUCCEEDED || task.state == download_task_state::FAILED)
    pt_note_end_for_reports(task);
}

result pt_add_origin(download_task& head, std::string_view url, std::string_view referrer) {
  p2sp_task& task = as_p2sp(head);
  DRAVEX_TRY(dm_set_origin_url_info(task.data, url, referrer));
  resource* origin = nullptr;
  DRAVEX_TRY(cm_add_origin_server_resource(task.connections, NO_FILE_INDEX,
                                           {.url = url, .referrer = referrer, .is_origin = true}, origin));
  // Lets the data manager know which of the connect manager's resources is the origin.
  dm_set_origin_resource(task.data, origin);
  return SUCCESS;
}

std::optional<file_identity> pt_get_identity(download_task& head, uint32_t /*file_index*/) {
  p2sp_task& task = as_p2sp(head);
  // A gcid computed from the data is not enough here, unlike in pt_find_gcid. While this answers
  // nothing, pt_notify_res_query_cdn passes over the CDN peers it is given.
  if (!task.gcid_known || !task.data.file.gcid) return std::nullopt;
  return file_identity{.gcid = *task.data.file.gcid, .file_size = dm_get_file_size(task.data)};
}

std::optional<uint32_t> pt_find_gcid(download_task& head, const content_id& gcid) {
  p2sp_task& task = as_p2sp(head);
  if (!task.gcid_known) return std::nullopt;
  const std::optional<content_id> own =
      task.data.file.gcid ? task.data.file.gcid : dm_get_calc_gcid(task.data);
  // An empty `own` compares unequal to any gcid. A match gives NO_FILE_INDEX, so callers must test
  // the optional and not the number in it.
  return own == gcid ? std::optional{NO_FILE_INDEX} : std::nullopt;
}

bool pt_has_cid(download_task& head, const content_id& cid) {
  p2sp_task& task = as_p2sp(head);
  return task.cid_known && task.data.file.cid == cid;
}

result pt_get_file_name(download_task& head, std::string& name) {
  return pt_get_task_file_name(as_p2sp(head), name);
}

// The address of this table also marks the task's type: is_p2sp_task compares against it.
const task_functions P2SP_FUNCTIONS{
    .kind = task_kind::P2SP,
    .start = pt_start_task,
    .stop = pt_stop_task,
    .close = pt_close_task,
    .destroy = pt_destroy_task,
    .update = pt_update_task_info,
    .on_second = [](download_task& head) { dm_handle_extra_things(as_p2sp(head).data); },
    .get_file_name = pt_get_file_name,
    .add_origin = pt_add_origin,
    .set_origin_mode = [](download_task& head) { pt_set_origin_mode(as_p2sp(head)); },
    .get_identity = pt_get_identity,
    .find_gcid = pt_find_gcid,
    .has_cid = pt_has_cid,
    .is_shub_ok =
        [](const download_task& head) { return pt_is_shub_ok(static_cast<const p2sp_task&>(head)); },
    .has_hub_hashes =
        [](const download_task& head) {
          const file_info& file = static_cast<const p2sp_task&>(head).data.file;
          // Hashes from another source than the hub do not count.
          return file.gcid.has_value() && file.hashes.table_from_hub;
        },
    .is_vod_check_data =
        [](const download_task& head) { return static_cast<const p2sp_task&>(head).data.check_data_mode; },
};

// The callbacks hold the task by reference, so none may run after pt_destroy_task. Playback's
// answers are ignored, because VOD_NO_RECORD is the ordinary one while nothing plays.
data_manager_callbacks callbacks_of(p2sp_task& task) {
  return {
      .file_created = [&task](bool created) { dt_notify_file_created(task, created); },
      .file_closed = [&task] { pt_notify_file_closing_result_event(task); },
      .set_origin_download_mode =
          [&task](resource* origin) { cm_set_origin_download_mode(task.connections, origin); },
      .get_excellent_filename = [&task] { return cm_get_excellent_filename(task.connections); },
      .dispatch_at_pipe = [&task](data_pipe& pipe) { ds_dispatch_at_pipe(task.dispatch, pipe); },
      .dispatch_immediately = [&task] { ds_start_dispatcher_immediate(task.dispatch); },
      .data_accepted =
          [&task](const resource& source, uint32_t bytes) {
            if (source.from == resource_from::quenzo) task.quenzo.received_bytes += bytes;
          },
      .status_changed = [&task] { dt_notify_state_may_change(task); },
      .buffer_received =
          [&task](const range_data_buffer& piece) { ignore_result(pt_dm_notify_buffer_recved(task, piece)); },
      .check_failed = [&task](range units) { ignore_result(pt_dm_notify_check_error_by_range(task, units)); },
  };
}

}  // namespace

result init_p2sp_task_module() {
  // Empties the table, so a client has to register after this call for its requests to be used.
  pt_register_hub_requests(nullptr);
  return SUCCESS;
}

void uninit_p2sp_task_module() {
  pt_register_hub_requests(nullptr);
}

bool is_p2sp_task(const download_task& task) {
  return task.functions == &P2SP_FUNCTIONS;
}

p2sp_task& as_p2sp(download_task& task) {
  // An unchecked cast: the caller must know that the task is a P2SP one, by its function table or
  // by is_p2sp_task.
  return static_cast<p2sp_task&>(task);
}

std::unique_ptr<p2sp_task, task_deleter> pt_new_task() {
  std::unique_ptr<p2sp_task, task_deleter> task{new p2sp_task};
  task->functions = &P2SP_FUNCTIONS;
  // The managers receive references to one another and to the task, so the record must stay at its
  // address for life. The dispatcher comes last because it takes both the data manager's
  // information and the connections.
  cm_init_connect_manager(task->connections, {.owner = task.get(),
                                              .type = pipe_interface_type::common,
                                              .functions = pft_get_common_pipe_function_table(task->data),
                                              .abandon = [&data = task->data](resource& source) {
                                                dm_abandon_resource(data, source);
                                              }});
  dm_init_data_manager(task->data, callbacks_of(*task));
  ds_init_dispatcher(task->dispatch, dm_get_dispatcher_data_info(task->data), task->connections);
  return task;
}

result pt_get_task_file_name(p2sp_task& task, std::string& name) {
  const file_info& file = task.data.file;
  if (file.name.empty()) return DT_ERR_INVALID_FILE_NAME;
  name = file.name;
  // The suffix is cut only from a temporary file, so a finished file whose own name ends that way
  // keeps it. A name that is nothing but the suffix becomes empty and is answered as invalid.
  if (file.is_temporary && name.ends_with(TEMP_FILE_SUFFIX))
    name.resize(name.size() - TEMP_FILE_SUFFIX.size());
  return name.empty() ? DT_ERR_INVALID_FILE_NAME : SUCCESS;
}

result pt_get_task_tcid(p2sp_task& task, content_id& cid) {
  const std::optional<content_id> own = dm_get_cid(task.data);
  if (!own) return DT_ERR_INVALID_TCID;
  cid = *own;
  return SUCCESS;
}

result pt_get_task_gcid(p2sp_task& task, content_id& gcid) {
  // Prefers the stored gcid to the computed one and does not ask for `gcid_known`. On failure the
  // caller's `gcid` stays unchanged.
  const std::optional<content_id> own =
      task.data.file.gcid ? task.data.file.gcid : dm_get_calc_gcid(task.data);
  if (!own) return DT_ERR_INVALID_GCID;
  gcid = *own;
  return SUCCESS;
}

result pt_create_task_file(p2sp_task& task, uint64_t size) {
  // For other creation types this does nothing and still answers SUCCESS.
  if (task.type == creation_type::new_by_url) dm_create_task_file(task.data, size);
  return SUCCESS;
}

}  // namespace dravex
