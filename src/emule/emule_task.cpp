// An eMule task's life: start and stop, its sources and queries, and the state taken from its data.
#include "emule/emule_task.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/connect_manager/admission.h"
#include "core/connect_manager/kinds.h"
#include "core/data_manager/file_info.h"
#include "emule/emule_incoming.h"
#include "emule/emule_info_query.h"
#include "emule/emule_module.h"
#include "emule/emule_part_hasher.h"
#include "emule/emule_peer_pipe.h"
#include "emule/emule_present_file.h"
#include "emule/emule_server.h"
#include "emule/emule_udp_device.h"
#include "platform/os/directory.h"
#include "services/res_query/res_query.h"

namespace dravex {
namespace {

constexpr uint32_t EMULE_FILE_INDEX = 0;

struct emule_module {
  std::vector<emule_task*> started;
};

emule_module g_emule;

void unlist(emule_task& task) {
  std::erase(g_emule.started, &task);
}

result add_link_sources(emule_task& task) {
  for (const ed2k_source& source : std::exchange(task.sources, {})) {
    const result code =
        cm_add_emule_resource(task.connections, {.address = source.address, .tcp_port = source.port});
    // A link may name a source twice.
    if (code != SUCCESS && code != CM_ERR_EMULE_PEER_KNOWN) return code;
  }
  return SUCCESS;
}

download_task_state state_for(result status) {
  if (status == STATUS_SUCCESS) return download_task_state::SUCCEEDED;
  if (status == STATUS_RUNNING) return download_task_state::RUNNING;
  return download_task_state::FAILED;
}

result emule_start_task(download_task& head) {
  emule_task& task = as_emule(head);
  if (task.state != download_task_state::IDLE && task.state != download_task_state::STOPPED)
    return DT_ERR_TASK_IS_NOT_READY;
  g_emule.started.push_back(&task);
  start_task(task);
  cm_resume_pipes(task.connections);
  // Nothing is fetched for a file of the link's size under its name: it is either the download, once its
  // parts verify, or somebody's own file, which the task leaves alone and fails on.
  if (task.data.finished_file_present) {
    emule_verify_present_file(task.data);
    task.state = state_for(emule_get_status(task.data));
    return SUCCESS;
  }
  // The answers only add sources: a refusal does not keep the task from its servers.
  if (EMULE_ENABLE_P2SP && task.queries.info != emule_query_state::UNDER_WAY && !task.data.file.cid) {
    ignore_result(emule_query_emule_info(task));
  }
  if (EMULE_ENABLE_KAD) ignore_result(emule_task_kad_res_query(task));
  // A client that is still logging in asks for every started task's sources once it has its id.
  if (EMULE_ENABLE_SERVER && res_query_reaches_out() && !emule_server_is_started()) {
    ignore_result(emule_server_start());
  }
  ignore_result(emule_server_query_source(task.data.file_hash, task.data.file_size));
  if (const result code = add_link_sources(task); code != SUCCESS) {
    emule_task_kad_cancel(task);
    unlist(task);
    stop_task(task);
    task.state = download_task_state::IDLE;
    return code;
  }
  return SUCCESS;
}

// The KAD search, and each hub query that is under way.
void cancel_queries(emule_task& task) {
  emule_task_kad_cancel(task);
  const emule_queries& queries = task.queries;
  const struct {
    emule_query_state state;
    hub_server_kind kind;
  } hub_queries[] = {
      {queries.info, hub_server_kind::EMULE_HUB},          {queries.server_hub, hub_server_kind::SERVER_HUB},
      {queries.peer_hub, hub_server_kind::PEER_HUB},       {queries.tracker, hub_server_kind::TRACKER},
      {queries.partner_cdn, hub_server_kind::PARTNER_CDN}, {queries.vip_hub, hub_server_kind::VIP_HUB},
  };
  for (const auto& [state, kind] : hub_queries) {
    if (state == emule_query_state::UNDER_WAY)
      ignore_result(res_query_cancel(task, static_cast<uint32_t>(kind)));
  }
}

result emule_stop_task(download_task& head) {
  emule_task& task = as_emule(head);
  if (task.state == download_task_state::STOPPED) return DT_ERR_TASK_NOT_RUNNING;
  cancel_queries(task);
  emule_stop_present_file_check(task.data);
  unlist(task);
  emule_close_incoming_pipes(task.data);
  stop_task(task);
  cm_pause_pipes(task.connections);
  return SUCCESS;
}

void emule_close_task(download_task& head) {
  emule_task& task = as_emule(head);
  emule_task_kad_cancel(task);
  unlist(task);
  emule_close_incoming_pipes(task.data);
  ds_stop_dispatcher(task.dispatch);
  cm_uninit_connect_manager(task.connections);
  emule_close_data_manager(task.data);
}

void on_file_closed(emule_task& task) {
  if (task.remove_files) emule_delete_files(task.data);
  dt_notify_file_closed(task);
}

void emule_destroy_task(download_task& head) {
  emule_task& task = as_emule(head);
  unlist(task);
  delete &task;
}

// Sources that have all gone fail the task, but not while its data is written and being verified.
void check_idle(emule_task& task) {
  connect_manager& connections = task.connections;
  if (task.written_size == task.file_size) {
    cm_set_not_idle_status(connections, NO_FILE_INDEX);
    cm_set_not_idle_status(connections, EMULE_FILE_INDEX);
  } else if (cm_is_idle_status(connections, NO_FILE_INDEX) &&
             cm_is_idle_status(connections, EMULE_FILE_INDEX)) {
    dt_failure_exit(task, STATUS_WENT_IDLE);
  }
}

void update_task_info(download_task& head) {
  ignore_result(emule_update_task_info(as_emule(head)));
}

result emule_get_file_name(download_task& head, std::string& name) {
  const file_info& file = as_emule(head).data.file;
  name = file.name;
  if (file.is_temporary && name.ends_with(TEMP_FILE_SUFFIX))
    name.resize(name.size() - TEMP_FILE_SUFFIX.size());
  return name.empty() ? DT_ERR_INVALID_FILE_NAME : SUCCESS;
}

// The host's servers are all the sources that the task has, so each may have as many pipes as a server can.
result emule_add_host_server(download_task& head, const server_source& server) {
  resource* added = nullptr;
  return cm_add_origin_server_resource(head.connections, NO_FILE_INDEX, server, added);
}

const task_functions EMULE_FUNCTIONS{
    .kind = task_kind::EMULE,
    .start = emule_start_task,
    .stop = emule_stop_task,
    .close = emule_close_task,
    .destroy = emule_destroy_task,
    .update = update_task_info,
    .get_file_name = emule_get_file_name,
    .add_host_server = emule_add_host_server,
    .find_gcid =
        [](download_task& head, const content_id& gcid) {
          return emule_is_task_exist_by_gcid(as_emule(head), gcid) ? std::optional{NO_FILE_INDEX}
                                                                   : std::nullopt;
        },
};

// The lists of sources that the connect manager may still open pipes to; those discarded go at its next pass.
std::array<const resource_list*, 4> live_lists(const source_family& family) {
  return {&family.idle, &family.candidate, &family.retry, &family.in_use};
}

bool holds(const connect_manager& cm, const resource& source) {
  for (const resource_list* resources : live_lists(cm.peers)) {
    if (std::ranges::any_of(*resources,
                            [&source](const resource_ptr& each) { return each.get() == &source; }))
      return true;
  }
  return false;
}

// The sources that the task's connect managers may still ask, and the origin, which stays to be tried again
// when it is discarded.
std::vector<resource*> sources_of(emule_task& task) {
  std::vector<resource*> sources;
  for (connect_manager* cm : cm_get_connect_manager_list(task.connections)) {
    for (const source_family* family : {&cm->servers, &cm->peers}) {
      for (const resource_list* resources : live_lists(*family)) {
        for (const resource_ptr& source : *resources) sources.push_back(source.get());
      }
    }
    for (const resource_ptr& source : cm->cdn.resources) sources.push_back(source.get());
    if (cm->origin != nullptr) sources.push_back(cm->origin);
  }
  return sources;
}

emule_data_callbacks callbacks_of(emule_task& task) {
  return {
      .file_created = [&task](bool created) { dt_notify_file_created(task, created); },
      .file_closed = [&task] { on_file_closed(task); },
      .dispatch_at_pipe = [&task](data_pipe& pipe) { ds_dispatch_at_pipe(task.dispatch, pipe); },
      .dispatch_immediately = [&task] { ds_start_dispatcher_immediate(task.dispatch); },
      .data_accepted =
          [&task](const resource& source, uint32_t bytes) {
            if (source.from == resource_from::quenzo) task.quenzo.received_bytes += bytes;
            if (source.from == resource_from::high_speed_channel) task.hsc.received_bytes += bytes;
          },
      .sources = [&task] { return sources_of(task); },
      .status_changed = [&task] { dt_notify_state_may_change(task); },
  };
}

result create_peer(const peer_source& peer, resource_ptr& created) {
  auto source = std::make_unique<emule_peer_resource>();
  source->client_id = peer.address;
  source->port = peer.tcp_port;
  source->server_ip = peer.server_address;
  source->server_port = peer.server_port;
  created = std::move(source);
  return SUCCESS;
}

// A source that a server, KAD or the link named is opened by the connect manager that holds it, and its
// pipe then writes into that task's data.
result create_pipe(resource& source, pipe_ptr& created) {
  for (emule_task* task : g_emule.started) {
    if (!holds(task->connections, source)) continue;
    created.reset(emule_pipe_create(static_cast<emule_peer_resource&>(source), task->data).release());
    return SUCCESS;
  }
  return DT_ERR_INVALID_DOWNLOAD_TASK;
}

bool is_same_peer(const resource& a, const resource& b) {
  const auto& first = static_cast<const emule_peer_resource&>(a);
  const auto& second = static_cast<const emule_peer_resource&>(b);
  return first.client_id == second.client_id && first.port == second.port &&
         first.server_ip == second.server_ip;
}

std::string folder_of(std::string_view path) {
  std::string folder{path};
  if (!folder.ends_with('/')) folder += '/';
  return folder;
}

}  // namespace

result init_emule_task_module(event_loop& core) {
  g_emule = {};
  emule_register_pipe_kind();
  DRAVEX_TRY(emule_start_part_hasher(core));
  register_resource_kind(
      resource_type::emule,
      {.create_peer = create_peer, .create_pipe = create_pipe, .is_peer_res_equal = is_same_peer});
  // The client reports to the tasks once a task has started it.
  emule_server_set_events({.client_id_changed = emule_notify_client_id_change,
                           .source_found = emule_notify_find_source,
                           .send_udp = [](const std::vector<uint8_t>& datagram, ka_sockaddr to) {
                             return emule_udp_sendto(datagram, to);
                           }});
  return SUCCESS;
}

void uninit_emule_task_module() {
  emule_server_stop();
  emule_server_set_events({});
  g_emule = {};
  emule_stop_part_hasher();
}

result emule_create_task(const create_emule_task_param& param, task_ptr& created) {
  created.reset();
  if (param.path.empty() || !ka_file_exist(param.path)) return DT_ERR_INVALID_FILE_PATH;
  // A name in the link wins over the one given with it.
  const std::optional<ed2k_link_info> link = emule_extract_ed2k_link(param.link, param.name);
  if (!link) return EMULE_ERR_INVALID_LINK;
  if (emule_find_task(link->file_hash) != nullptr) return DT_ERR_ORIGIN_RESOURCE_EXIST;

  std::unique_ptr<emule_task, task_deleter> task{new emule_task};
  task->functions = &EMULE_FUNCTIONS;
  task->sources = link->sources;
  cm_init_connect_manager(task->connections, {.owner = task.get(),
                                              .type = pipe_interface_type::emule,
                                              .functions = emule_pipe_function_table(task->data),
                                              .abandon = [&data = task->data](resource& source) {
                                                emule_abandon_resource(data, source);
                                              }});
  ds_init_dispatcher(task->dispatch, emule_set_dispatch_interface(task->data), task->connections);
  const result code =
      emule_create_data_manager(task->data, *link, folder_of(param.path), callbacks_of(*task));
  if (code != SUCCESS) {
    // A file that was opened to resume is closed before the record goes.
    if (task->data.file.data_file) created = std::move(task);
    return code;
  }
  if (!link->source_url.empty()) {
    ignore_result(cm_add_server_resource(task->connections, NO_FILE_INDEX, {.url = link->source_url}));
  }
  task->file_size = link->file_size;
  created = std::move(task);
  return SUCCESS;
}

result emule_update_task_info(emule_task& task) {
  if (!task.is_active()) return DT_ERR_TASK_NOT_RUNNING;
  const result status = emule_get_status(task.data);
  task.state = state_for(status);
  task.error_code = task.state == download_task_state::FAILED ? status : SUCCESS;

  const file_info& file = task.data.file;
  task.percent = task.state == download_task_state::SUCCEEDED ? 100 : file_info_get_file_percent(file);
  task.file_size = task.data.file_size;
  task.downloaded_size = file_info_get_download_data_size(file);
  task.written_size = file_info_get_writed_data_size(file);
  // A file being verified where it lies needs no source.
  if (task.state == download_task_state::RUNNING && !task.data.finished_file_present) check_idle(task);
  dt_update_task_info(task);
  return SUCCESS;
}

bool emule_is_task_exist_by_gcid(const emule_task& task, const content_id& gcid) {
  return emule_get_gcid(task.data) == gcid;
}

result emule_get_task_gcid(const emule_task& task, content_id& gcid) {
  const std::optional<content_id> known = emule_get_gcid(task.data);
  if (!known) return DT_ERR_INVALID_GCID;
  gcid = *known;
  return SUCCESS;
}

result emule_get_task_cid(emule_task& task, content_id& cid) {
  if (const std::optional<content_id> known = emule_get_shub_cid(task.data)) {
    cid = *known;
    return SUCCESS;
  }
  return emule_get_cid(task.data, cid) == SUCCESS ? SUCCESS : DT_ERR_GETTING_CID;
}

bool is_emule_task(const download_task& task) {
  return task.functions == &EMULE_FUNCTIONS;
}

emule_task& as_emule(download_task& task) {
  return static_cast<emule_task&>(task);
}

std::vector<emule_task*> emule_started_tasks() {
  return g_emule.started;
}

emule_task* emule_find_task(const md4_digest& file_hash) {
  const auto found = std::ranges::find_if(
      g_emule.started, [&](const emule_task* task) { return task->data.file_hash == file_hash; });
  return found == g_emule.started.end() ? nullptr : *found;
}

uint32_t emule_get_peer_hash_value(uint32_t address, uint16_t port) {
  uint32_t hash = 0;
  const auto mix = [&hash](uint8_t byte) {
    // Each byte enters as a signed value, as the key has always been made.
    hash = (hash << 4U) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
    if (const uint32_t high = hash & 0xF0000000U; high != 0) hash = (hash ^ (high >> 24U)) & ~high;
  };
  for (unsigned shift = 0; shift < 32; shift += 8) mix(static_cast<uint8_t>(address >> shift));
  mix(static_cast<uint8_t>(port));
  mix(static_cast<uint8_t>(port >> 8U));
  return hash & 0x7FFFFFFFU;
}

}  // namespace dravex
