// The head of every task record, and the table through which the core reaches its kind.
#include "core/download_task/download_task.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/connect_manager/admission.h"
#include "core/connect_manager/kinds.h"
#include "platform/os/clock.h"
#include "platform/percent.h"

namespace dravex {
namespace {

// Carries out the operations that are the same for every kind of task, and reaches the rest
// through the task's function table, where a null optional entry gets a fixed default here.
// Sources from a query or the host have their file index settled first, then go to the connect
// manager, whose "known already" codes mostly turn into success. State changes are written into
// the record before the listener hears of them. The two hooks are shared by all tasks and may be
// empty.
constexpr uint64_t REPORTED_SPEED_PERCENT = 110;

task_state_hooks g_state_hooks;         // core thread
channel_peer_hook g_channel_peer_hook;  // core thread

bool is_known_already(result code) {
  return code == CM_ERR_SERVER_KNOWN || code == CM_ERR_PEER_KNOWN;
}

// Whatever index a caller passes for a task that is not a torrent is replaced, so the connect
// manager sees one consistent key for such a task's single file.
uint32_t file_index_for(const download_task& task, uint32_t file_index) {
  return task.kind() == task_kind::BITTORRENT ? file_index : NO_FILE_INDEX;
}

std::optional<file_identity> identity_of(download_task& task, uint32_t file_index) {
  return task.functions->get_identity ? task.functions->get_identity(task, file_index) : std::nullopt;
}

result add_quenzo_server(download_task& task, uint32_t file_index, const og_server_resource& server) {
  if (server.url == nullptr) return TM_ERR_INVALID_PARAMETER;
  // The lengths come with the pointers, so the text needs no terminating zero. A null pointer
  // gives an empty view whatever its length says, since a view of null with a length must not be
  // read.
  const auto text = [](const char* chars, uint32_t length) {
    return chars == nullptr ? std::string_view{} : std::string_view{chars, length};
  };
  // These views point into the host's buffers and copy nothing, so they hold only as long as those
  // buffers do.
  const server_source source{.url = text(server.url, server.url_length),
                             .referrer = text(server.referrer, server.referrer_length),
                             .cookie = text(server.cookie, server.cookie_length),
                             .from = resource_from::quenzo};
  const result code = task.functions->add_host_server != nullptr
                          ? task.functions->add_host_server(task, source)
                          : cm_add_quenzo_server_resource(task.connections, file_index, source);
  // A server that is known already passes this test too, so adding the same one twice still marks
  // the state complete and clears an earlier error code.
  if (code != SUCCESS && !is_known_already(code)) return code;
  task.quenzo.state = quenzo_state::COMPLETE;
  task.quenzo.error_code = 0;
  return SUCCESS;
}

result add_cdn_peer(download_task& task, uint32_t file_index, const og_peer_resource& peer) {
  if (task.kind() == task_kind::EMULE) return SUCCESS;
  const std::optional<file_identity> identity = identity_of(task, file_index);
  if (!identity) return SUCCESS;
  // The length of peer_id is bounded by its array, so an id that fills the array with no
  // terminating zero is not read past its end.
  const result code = cm_add_cdn_peer_resource(
      task.connections, file_index,
      {.peer_id = std::string{peer.peer_id, strnlen(peer.peer_id, sizeof peer.peer_id)},
       .content_id = identity->gcid,
       .file_size = identity->file_size,
       .capability = peer.capability,
       .address = peer.address,
       .tcp_port = peer.tcp_port,
       .udp_port = peer.udp_port,
       .level = peer.level,
       .from = resource_from::cdn_manager});
  return is_known_already(code) ? SUCCESS : code;
}

}  // namespace

// In 64 bits, since a line of 40 MB/s would wrap 32.
uint32_t dt_reported_speed(uint32_t measured) {
  const uint64_t reported = percent_of(measured, REPORTED_SPEED_PERCENT);
  // A measured 1000 is reported as 1100. A measured 4,000,000,000 would give 4,400,000,000, which
  // does not fit 32 bits, so it is held at 4,294,967,295.
  return static_cast<uint32_t>(std::min<uint64_t>(reported, UINT32_MAX));
}

void start_task(download_task& task) {
  task.start_time = ka_time();
  ds_start_dispatcher(task.dispatch);
  task.state = download_task_state::RUNNING;
}

void stop_task(download_task& task) {
  ds_stop_dispatcher(task.dispatch);
  task.state = download_task_state::STOPPED;
}

void dt_close_task(download_task& task, std::function<void()> on_closed) {
  // Stored before close is called, because a kind may report the closing from inside that call.
  // The task must not be touched after close returns, as the callback may have freed it.
  task.on_closed = std::move(on_closed);
  task.functions->close(task);
}

void dt_notify_file_closed(download_task& task) {
  // The callback is moved out of the record first: it may free the task, and would otherwise
  // destroy itself while running. A second call finds it empty and does nothing.
  if (const std::function<void()> on_closed = std::exchange(task.on_closed, {})) on_closed();
}

void dt_notify_file_created(download_task& task, bool created) {
  task.file_state = created ? task_file_state::CREATED : task_file_state::CREATION_FAILED;
  // The manager stores the file's size as soon as the file is there: after a kill it proves a finished
  // file whole.
  dt_notify_state_may_change(task);
}

void dt_failure_exit(download_task& task, result code) {
  // State and code are both set before the listener is told, so it never sees a failed task with
  // the old code. The finished flag follows only at the next dt_update_task_info.
  task.state = download_task_state::FAILED;
  task.error_code = code;
  dt_notify_state_may_change(task);
}

void dt_set_state_hooks(task_state_hooks hooks) {
  g_state_hooks = std::move(hooks);
}

void dt_notify_state_may_change(download_task& task) {
  if (g_state_hooks.state_may_change) g_state_hooks.state_may_change(task);
}

void dt_update_task_info(download_task& task) {
  const task_speeds speeds = cm_get_current_task_speed(task.connections);
  // Only the total is raised. With 600 from servers and 400 from peers making up 1000, the task
  // shows 1100, so the parts need not add up to it.
  task.speed = dt_reported_speed(speeds.total);
  task.server_speed = speeds.server;
  task.peer_speed = speeds.peer;

  const pipe_counts counts = cm_get_pipe_counts(task.connections);
  task.working_server_pipes = counts.working_server + counts.cdn;
  task.connecting_server_pipes = counts.connecting_server;
  task.working_peer_pipes = counts.working_peer;
  task.connecting_peer_pipes = counts.connecting_peer;

  task.hsc.speed = speeds.vip_cdn;
  task.quenzo.speed = speeds.quenzo;
  // Once the task leaves RUNNING this time stands still, and so keeps the last refresh at which it
  // ran.
  if (task.state == download_task_state::RUNNING) task.last_run_time = ka_time();
  if (task.state == download_task_state::SUCCEEDED || task.state == download_task_state::FAILED)
    task.finished = true;
}

void dt_dispatch_at_pipe(download_task& task, data_pipe& pipe) {
  ds_dispatch_at_pipe(task.dispatch, pipe);
}

void dt_start_dispatcher_immediate(download_task& task) {
  ds_start_dispatcher_immediate(task.dispatch);
}

bool dt_is_shub_ok(const download_task& task) {
  return task.functions->is_shub_ok == nullptr || task.functions->is_shub_ok(task);
}

bool dt_has_hub_hashes(const download_task& task) {
  return task.functions->has_hub_hashes != nullptr && task.functions->has_hub_hashes(task);
}

bool dt_is_vod_check_data_task(const download_task& task) {
  return task.functions->is_vod_check_data != nullptr && task.functions->is_vod_check_data(task);
}

void dt_set_origin_mode(download_task& task) {
  if (task.functions->set_origin_mode != nullptr) task.functions->set_origin_mode(task);
}

result dt_add_origin_resource(download_task& task, std::string_view url, std::string_view referrer) {
  if (task.functions->add_origin == nullptr) return DT_ERR_INVALID_DOWNLOAD_TASK;
  return task.functions->add_origin(task, url, referrer);
}

result dt_add_server_resource(download_task& task, uint32_t file_index, const server_source& server) {
  ignore_result(cm_add_server_resource(task.connections, file_index_for(task, file_index), server));
  return SUCCESS;
}

result dt_add_peer_resource(download_task& task, uint32_t file_index, peer_source peer) {
  file_index = file_index_for(task, file_index);
  // Id and size are replaced together, so they always describe the same file. A peer that brings
  // its own id keeps its own size.
  if (peer.content_id == content_id{}) {
    const std::optional<file_identity> identity = identity_of(task, file_index);
    if (!identity) return FAILURE;
    peer.content_id = identity->gcid;
    peer.file_size = identity->file_size;
  }
  const result code = cm_add_active_peer_resource(task.connections, file_index, peer);
  // This tests for plain SUCCESS, so a peer that was known already is not shown to the hook again,
  // although the caller gets SUCCESS for it as well.
  if (code == SUCCESS && peer.from == resource_from::high_speed_channel && g_channel_peer_hook)
    g_channel_peer_hook(task, file_index, peer.content_id, peer.file_size);
  return is_known_already(code) ? SUCCESS : code;
}

void dt_set_channel_peer_hook(channel_peer_hook hook) {
  g_channel_peer_hook = hook;
}

result dt_add_task_res(download_task& task, const task_resource_info& info) {
  // A torrent's server serves one of its files: one for the whole task would be given a torrent's ranges.
  if (task.kind() == task_kind::BITTORRENT && info.file_index == NO_FILE_INDEX)
    return CM_ERR_NO_CONNECT_MANAGER;
  const uint32_t file_index = file_index_for(task, info.file_index);
  return info.kind == OG_RESOURCE_SERVER ? add_quenzo_server(task, file_index, info.server)
                                         : add_cdn_peer(task, file_index, info.peer);
}

void dt_remove_task_tmp_file(download_task& task) {
  // Only sets the mark; no file is touched here.
  task.remove_files = true;
}

}  // namespace dravex
