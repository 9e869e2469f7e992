// A connect manager's life, its sources and the pass that opens and closes pipes.
#include "core/connect_manager/connect_manager.h"

#include <algorithm>
#include <utility>

#include "core/connect_manager/global_dispatch.h"
#include "core/connect_manager/kinds.h"
#include "core/connect_manager/lists.h"
#include "core/connect_manager/pipe_filter.h"
#include "platform/os/clock.h"

namespace dravex {
namespace {

constexpr uint32_t EMULE_FILE_INDEX = 0;

void add_sub(connect_manager& cm, uint32_t file_index, pipe_interface_type type,
             pipe_function_table functions) {
  auto sub = std::make_unique<connect_manager>();
  cm_init_connect_manager(
      *sub, {.owner = cm.owner, .type = type, .functions = std::move(functions), .abandon = cm.abandon});
  sub->interface.file_index = file_index;
  sub->cdn.high_speed_channel = cm.cdn.high_speed_channel;
  cm.subs.emplace(file_index, std::move(sub));
}

void close_all_pipes(connect_manager& cm) {
  const auto all = [](const data_pipe&) { return true; };
  cm_destroy_pipes_if(cm, cm.servers, all);
  cm_destroy_pipes_if(cm, cm.peers, all);
  cm_destroy_pipes_if(cm, cm.cdn.pipes, all);
}

void destroy_resources(connect_manager& cm, resource_list& resources) {
  while (!resources.empty()) cm_destroy_res(cm, resources, resources.begin());
}

template <typename Action>
void for_each_peer_pipe(connect_manager& cm, Action action) {
  for (const pipe_list* pipes : {&cm.peers.working, &cm.peers.connecting}) {
    for (const pipe_ptr& pipe : *pipes) action(*pipe, kind_of(pipe->type));
  }
}

bool takes_more(const connect_manager* cm) {
  return cm && !cm->fast && !cm->origin_only;
}

std::optional<std::string> file_name_of(resource& server) {
  const auto get_file_name = kind_of(server.type).get_file_name;
  return get_file_name ? get_file_name(server) : std::nullopt;
}

void measure_working_pipes(connect_manager& cm) {
  cm.buffer_wait = !cm.servers.working.empty() || !cm.peers.working.empty();
  for (source_family* family : {&cm.servers, &cm.peers}) {
    family->speed = 0;
    for (const pipe_ptr& pipe : family->working) {
      family->speed += cm_update_data_pipe_speed(*pipe);
      if (pipe->state != pipe_state::downloading || !pipe->buffer_wait) cm.buffer_wait = false;
    }
  }
}

void add_cdn_speeds(connect_manager& cm, task_speeds& speeds) {
  uint32_t total = 0;
  uint32_t quenzo_servers = 0;
  uint32_t quenzo_peers = 0;
  for (const pipe_ptr& pipe : cm.cdn.pipes) {
    const uint32_t speed = cm_update_data_pipe_speed(*pipe);
    const resource& source = *pipe->source;
    total += speed;
    if (source.from == resource_from::high_speed_channel) speeds.vip_cdn += speed;
    if (source.from == resource_from::quenzo)
      (is_server_resource(source) ? quenzo_servers : quenzo_peers) += speed;
  }
  cm.cdn.best_speed = std::max(cm.cdn.best_speed, total);
  cm.servers.best_speed = std::max(cm.servers.best_speed, quenzo_servers);
  cm.peers.best_speed = std::max(cm.peers.best_speed, quenzo_peers);
  speeds.cdn += total;
  speeds.quenzo += quenzo_servers + quenzo_peers;
}

}  // namespace

result init_connect_manager_module() {
  cm_setting() = {};
  gcm_init_struct();
  return SUCCESS;
}

void uninit_connect_manager_module() {
  cm_setting() = {};
}

connect_manager::~connect_manager() {
  // The data manager follows us in its task's record, and is gone by now.
  abandon = nullptr;
  subs.clear();
  cm_uninit_connect_manager(*this);
}

void cm_init_connect_manager(connect_manager& cm, connect_manager_options options) {
  cm.owner = options.owner;
  cm.interface = {.type = options.type, .functions = std::move(options.functions), .manager = &cm};
  cm.abandon = std::move(options.abandon);
  cm.origin_only = cm_setting().is_only_using_origin_server;
  cm.start_time = ka_monotonic_ms();
  gcm_register_connect_manager(cm);
  if (options.type == pipe_interface_type::emule) {
    add_sub(cm, EMULE_FILE_INDEX, pipe_interface_type::emule_sub, cm.interface.functions);
  }
}

void cm_uninit_connect_manager(connect_manager& cm) {
  for (const auto& [file_index, sub] : cm.subs) cm_uninit_connect_manager(*sub);
  cm.subs.clear();

  close_all_pipes(cm);
  cm.detached.clear();
  destroy_resources(cm, cm.cdn.resources);
  for (source_family* family : {&cm.servers, &cm.peers}) {
    for (resource_list* resources :
         {&family->idle, &family->in_use, &family->candidate, &family->retry, &family->discard}) {
      destroy_resources(cm, *resources);
    }
    family->destroyed.clear();
  }
  gcm_unregister_connect_manager(cm);
}

result cm_create_sub_connect_manager(connect_manager& cm, uint32_t file_index,
                                     pipe_function_table functions) {
  if (cm_get_sub_connect_manager(cm, file_index)) return MAP_DUPLICATE_KEY;
  add_sub(cm, file_index, pipe_interface_type::speedup, std::move(functions));
  return SUCCESS;
}

result cm_delete_sub_connect_manager(connect_manager& cm, uint32_t file_index) {
  const auto sub = cm.subs.extract(file_index);
  if (!sub) return CM_ERR_NO_CONNECT_MANAGER;
  cm_uninit_connect_manager(*sub.mapped());
  return SUCCESS;
}

connect_manager* cm_get_sub_connect_manager(connect_manager& cm, uint32_t file_index) {
  if (file_index == NO_FILE_INDEX) return &cm;
  const auto found = cm.subs.find(file_index);
  return found == cm.subs.end() ? nullptr : found->second.get();
}

std::vector<connect_manager*> cm_get_connect_manager_list(connect_manager& cm) {
  std::vector<connect_manager*> managers{&cm};
  for (const auto& [file_index, sub] : cm.subs) managers.push_back(sub.get());
  return managers;
}

std::vector<uint32_t> cm_get_bt_acc_file_idx_list(const connect_manager& cm) {
  std::vector<uint32_t> indexes;
  indexes.reserve(cm.subs.size());
  for (const auto& [file_index, sub] : cm.subs) indexes.push_back(file_index);
  return indexes;
}

void cm_pause_pipes(connect_manager& cm) {
  for (connect_manager* each : cm_get_connect_manager_list(cm)) {
    close_all_pipes(*each);
    // Among those in use, a resource without pipes would never get one again.
    for (source_family* family : {&each->servers, &each->peers}) {
      family->candidate.splice(family->candidate.end(), family->in_use);
    }
    each->paused = true;
  }
}

void cm_resume_pipes(connect_manager& cm) {
  cm.paused = false;
  cm_create_pipes(cm);
}

void cm_notify_have_piece(connect_manager& cm, uint32_t piece) {
  for_each_peer_pipe(cm, [&](data_pipe& pipe, const pipe_kind& kind) {
    const bool is_connected = pipe.state == pipe_state::connected || pipe.state == pipe_state::choked ||
                              pipe.state == pipe_state::downloading;
    if (is_connected && kind.notify_have_piece) kind.notify_have_piece(pipe, piece);
  });
}

void cm_update_pipe_can_download_range(connect_manager& cm) {
  for_each_peer_pipe(cm, [](data_pipe& pipe, const pipe_kind& kind) {
    if (pipe.state == pipe_state::downloading && kind.update_can_download_range) {
      kind.update_can_download_range(pipe);
    }
  });
}

bool cm_is_need_more_server_res(connect_manager& cm, uint32_t file_index) {
  const connect_manager* const sub = cm_get_sub_connect_manager(cm, file_index);
  return takes_more(sub) && sub->servers.needs_more;
}

bool cm_is_need_more_peer_res(connect_manager& cm, uint32_t file_index) {
  const connect_manager* const sub = cm_get_sub_connect_manager(cm, file_index);
  return takes_more(sub) && sub->peers.needs_more;
}

bool cm_is_idle_status(connect_manager& cm, uint32_t file_index) {
  const connect_manager* const sub = cm_get_sub_connect_manager(cm, file_index);
  return !sub || sub->idle;
}

void cm_set_not_idle_status(connect_manager& cm, uint32_t file_index) {
  if (connect_manager* sub = cm_get_sub_connect_manager(cm, file_index)) {
    sub->idle = false;
    sub->idle_passes = 0;
  }
}

std::optional<std::string> cm_get_excellent_filename(connect_manager& cm) {
  for (const resource_ptr& server : cm.servers.in_use) {
    if (auto name = file_name_of(*server)) return name;
  }
  return cm.origin ? file_name_of(*cm.origin) : std::nullopt;
}

bool cm_get_http_gzip_for_file(const connect_manager& cm) {
  if (cm.servers.in_use.empty()) return false;
  const resource& server = *cm.servers.in_use.front();
  const auto get_gzip = kind_of(server.type).get_gzip;
  return get_gzip && get_gzip(server);
}

pipe_counts cm_get_pipe_counts(connect_manager& cm) {
  pipe_counts counts;
  for (const connect_manager* each : cm_get_connect_manager_list(cm)) {
    counts.connecting_server += each->servers.connecting.size();
    counts.working_server += each->servers.working.size();
    counts.connecting_peer += each->peers.connecting.size();
    counts.working_peer += each->peers.working.size();
    counts.cdn += each->cdn.pipes.size();
  }
  return counts;
}

task_speeds cm_get_current_task_speed(connect_manager& cm) {
  task_speeds speeds;
  for (connect_manager* each : cm_get_connect_manager_list(cm)) {
    measure_working_pipes(*each);
    speeds.server += each->servers.speed;
    speeds.peer += each->peers.speed;
    add_cdn_speeds(*each, speeds);
  }
  speeds.total = speeds.server + speeds.peer + speeds.cdn;
  return speeds;
}

}  // namespace dravex
