// The engine's life: og_init brings up the core thread, whose start hook starts every module of the core in
// one ordered table; og_uninit deletes every task, waits for their files and stops the thread, whose stop
// hook unwinds the table. A module that this engine does not contain has a row that starts nothing, so that
// its place in the order is kept.
#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <string>

#include <dravex/engine.h>
#include <dravex/platform.h>

#include "bittorrent/bt_task.h"
#include "core/connect_manager/connect_manager.h"
#include "core/data_manager/data_manager.h"
#include "emule/emule_task.h"
#include "engine/engine_call.h"
#include "engine/service_calls.h"
#include "engine/service_kinds.h"
#include "engine/task_manager.h"
#include "formats/seed_info.h"
#include "p2sp/p2sp_task.h"
#include "platform/os/settings_store.h"
#include "platform/start_table.h"
#include "services/cmd_proxy/cmd_proxy.h"
#include "services/high_speed_channel/hsc.h"
#include "services/quenzo/quenzo_client.h"
#include "services/reporter/reporter.h"
#include "services/res_query/res_query.h"
#include "services/res_query/res_query_module.h"
#include "transfer/ftp_data_pipe/ftp_data_pipe.h"
#include "transfer/http_data_pipe/http_module.h"
#include "transfer/http_data_pipe/mini_http.h"
#include "transfer/p2p_data_pipe/p2p_data_pipe.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {
namespace {

constexpr size_t LOG_CONF_PATH_LIMIT = 255;
constexpr std::string_view DEFAULT_LOG_CONF_PATH = "log.conf";

struct engine_life {
  std::mutex lock;  // one og_init or og_uninit at a time
  bool os_init_by_og = false;
  std::string log_conf_path;
};

engine_life& life() {
  static engine_life& state = *new engine_life;
  return state;
}

result start_nothing() {
  return SUCCESS;
}

download_task* find_listed_task(uint32_t task_id) {
  download_task* task = nullptr;
  return tm_get_task_by_id(task_id, task) == SUCCESS ? task : nullptr;
}

result start_quenzo() {
  register_offline_commits();
  return init_quenzo_module(find_listed_task);
}

result start_channel() {
  hsc_register_task_lookup(find_listed_task);
  hsc_register_file_reader(read_channel_files);
  hsc_register_torrent_wait(is_fetching_torrent);
  hsc_register_table_refresh(tm_refresh_channel_table);
  return hsc_pq_init_module();
}

// What the hubs and trackers answer reaches the listed tasks; their queries keep the task's id alone.
result start_res_query() {
  DRAVEX_TRY(init_res_query_module());
  res_query_register_task_lookup(find_listed_task);
  return res_query_register_add_resource_handler(
      [](download_task& owner, const server_source& server) {
        ignore_result(dt_add_server_resource(owner, NO_FILE_INDEX, server));
      },
      [](download_task& owner, const peer_source& peer) {
        ignore_result(dt_add_peer_resource(owner, NO_FILE_INDEX, peer));
      });
}

result start_bittorrent() {
  DRAVEX_TRY(init_tp_module());
  return init_bt_download_module(core_loop());
}

result start_emule() {
  return init_emule_task_module(core_loop());
}

result start_p2p_module() {
  return init_p2p_module({.has_task = tm_is_task_exist, .find_connect_manager = tm_get_task_connect_manager});
}

// Kept in memory only: no file is read at the start, and none is written at the stop.
result start_settings_store() {
  return settings_initialize();
}

void stop_settings_store() {
  ignore_result(settings_uninitialize());
}

// The order of the core's modules. Each stop undoes its start; a failure unwinds what started before it.
constexpr std::array CORE_MODULES{
    // Basic modules.
    start_step{start_nothing, nullptr},  // byte buffers: nothing to set up
    start_step{start_settings_store, stop_settings_store},
    start_step{start_nothing, nullptr},  // ranges
    start_step{start_nothing, nullptr},  // dispatcher
    start_step{init_connect_manager_module, uninit_connect_manager_module},
    start_step{init_data_manager_module, uninit_data_manager_module},
    start_step{start_nothing, nullptr},  // file manager: its records belong to the data managers
    start_step{init_socket_proxy_module, uninit_socket_proxy_module},
    // Sub-modules.
    start_step{start_p2p_module, uninit_p2p_module},
    start_step{start_res_query, uninit_res_query_module},  // its servers are blank: hub queries stay pending
    start_step{init_ptl_modular, uninit_ptl_modular},  // binds UDP 3027 and TCP 1080, or the next free ports
    start_step{init_http_pipe_module, nullptr},
    start_step{init_ftp_pipe_module, nullptr},
    start_step{init_reporter_module, uninit_reporter_module},  // builds reports, and sends none
    start_step{init_p2sp_task_module, uninit_p2sp_task_module},
    start_step{start_bittorrent, uninit_bt_download_module},
    start_step{start_emule, uninit_emule_task_module},
    start_step{init_mini_http, uninit_mini_http},
    start_step{start_quenzo, uninit_quenzo_module},
    start_step{start_nothing, uninit_cmd_proxy_module},
    start_step{start_channel, hsc_pq_uninit_module},
    start_step{init_task_manager, uninit_task_manager},
};

result tm_init() {
  if (tm_exists()) return TM_ERR_TASK_MANAGER_EXIST;
  reset_mini_http_count();
  return start_steps(CORE_MODULES);
}

// Also when the loop has died: whatever happened, og_uninit leaves no state behind for the next og_init.
void tm_uninit() {
  stop_steps(CORE_MODULES);
}

result start_engine() {
  engine_life& state = life();
  if (is_engine_started()) return ALREADY_OG_INIT;
  state.os_init_by_og = false;
  if (og_os_is_initialized() == 0) {
    if (state.log_conf_path.empty()) state.log_conf_path = DEFAULT_LOG_CONF_PATH;
    DRAVEX_TRY(result{og_os_init(state.log_conf_path.c_str())});
    state.os_init_by_og = true;
  }
  set_critical_error(core_loop(), SUCCESS);
  const result code = start_asyn_frame(
      core_loop(), {.with_reactors = true, .init = tm_init, .uninit = tm_uninit, .abandon = tm_uninit});
  if (code == SUCCESS || code == ALREADY_OG_INIT) {
    set_engine_started(true);
    return code;
  }
  if (std::exchange(state.os_init_by_og, false)) ignore_result(result{og_os_uninit()});
  return code;
}

// A loop that has died cannot take the call, and answers at once.
void wait_for_closing_files() {
  ignore_result(tm_post_deferred([](posted_call call) { tm_wait_for_closes(call); }));
}

result stop_engine() {
  engine_life& state = life();
  if (!is_engine_started() && !is_asyn_frame_running(core_loop())) return FAILURE;
  og_clear_tasks();
  wait_for_closing_files();
  stop_asyn_frame(core_loop());
  if (std::exchange(state.os_init_by_og, false)) ignore_result(result{og_os_uninit()});
  set_critical_error(core_loop(), SUCCESS);
  set_engine_started(false);
  return SUCCESS;
}

}  // namespace
}  // namespace dravex

using namespace dravex;

uint32_t og_init(uint32_t /*unused*/) {
  return guarded([] {
    const std::scoped_lock one_at_a_time{life().lock};
    return start_engine();
  });
}

uint32_t og_uninit() {
  return guarded([] {
    const std::scoped_lock one_at_a_time{life().lock};
    return stop_engine();
  });
}

uint32_t og_set_log_conf_path(const char* path) {
  return guarded([&] {
    const std::scoped_lock one_at_a_time{life().lock};
    if (is_engine_started() || path == nullptr) return FAILURE;
    const std::string_view text{path};
    if (text.size() >= LOG_CONF_PATH_LIMIT) return FAILURE;
    life().log_conf_path = text;
    return SUCCESS;
  });
}

uint32_t og_check_critical_error() {
  return is_engine_started() ? get_critical_error(core_loop()) : SUCCESS;
}

uint32_t og_check_running() {
  return is_engine_started() && is_asyn_frame_running(core_loop()) ? 1 : 0;
}

void og_clear_tasks() {
  std::array<uint32_t, OG_MAX_TASKS> ids{};
  uint32_t count = ids.size();
  if (og_get_all_task_id(&count, ids.data()) == SUCCESS) {
    std::reverse(ids.begin(), ids.end());  // the newest first
    for (const uint32_t id : ids) {
      if (id == 0) continue;
      ignore_result(result{og_stop_task(id)});
      ignore_result(result{og_delete_task(id)});
    }
  }
  ignore_result(result{og_logout()});
  ignore_result(result{og_http_clear()});
}

uint32_t og_logout() {
  return started_call([] { return tm_post_function([] { return tm_exists() ? ptl_exit() : FAILURE; }); });
}

uint32_t og_http_clear() {
  return started_call([] {
    return tm_post_function([] {
      if (!tm_exists()) return FAILURE;
      ka_http_clear();
      return SUCCESS;
    });
  });
}
