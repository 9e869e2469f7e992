// The manager's only road to the engine: one wrapper for each engine call, with its arguments and result.
// The wrappers that create work, or need a running engine to answer, start it first. Manager thread only.
#pragma once

#include <utility>

#include "manager/engine_port.h"
#include "platform/result.h"

namespace dravex {

// The engine-running flag after a health check: a core whose loop died is restarted.
[[nodiscard]] bool zo_is_og_running();
// Starts the engine and gives it the manager's configuration.
result zo_start_og();

namespace engine_detail {

template <auto member, typename... Args>
result pass(Args&&... args) {
  const auto call = current_engine_port().*member;
  return call == nullptr ? NOT_IMPLEMENT : static_cast<result>(call(std::forward<Args>(args)...));
}

template <auto member, typename... Args>
result start_first(Args&&... args) {
  if (!zo_is_og_running()) DRAVEX_TRY(zo_start_og());
  return pass<member>(std::forward<Args>(args)...);
}

}  // namespace engine_detail

#define DRAVEX_PASS(name)                                                        \
  template <typename... Args>                                                    \
  result iog_##name(Args&&... args) {                                            \
    return engine_detail::pass<&engine_port::name>(std::forward<Args>(args)...); \
  }
#define DRAVEX_START_FIRST(name)                                                        \
  template <typename... Args>                                                           \
  result iog_##name(Args&&... args) {                                                   \
    return engine_detail::start_first<&engine_port::name>(std::forward<Args>(args)...); \
  }

DRAVEX_START_FIRST(create_new_task_by_url)
DRAVEX_START_FIRST(create_continue_task_by_url)
DRAVEX_START_FIRST(create_new_task_by_tcid)
DRAVEX_START_FIRST(create_continue_task_by_tcid)
DRAVEX_START_FIRST(create_task_by_tcid_file_size_gcid)
DRAVEX_START_FIRST(create_bt_task)
DRAVEX_START_FIRST(create_emule_task)
DRAVEX_START_FIRST(create_bt_magnet_task)
DRAVEX_START_FIRST(quenzo_commit_new)
DRAVEX_START_FIRST(quenzo_commit_continue)
DRAVEX_START_FIRST(extract_ed2k_url)
DRAVEX_START_FIRST(http_get)
DRAVEX_START_FIRST(get_peerid)

DRAVEX_PASS(init)
DRAVEX_PASS(uninit)
DRAVEX_PASS(set_task_no_disk)
DRAVEX_PASS(start_task)
DRAVEX_PASS(stop_task)
DRAVEX_PASS(delete_task)
DRAVEX_PASS(get_task_info)
DRAVEX_PASS(get_task_file_name)
DRAVEX_PASS(get_task_tcid)
DRAVEX_PASS(get_bt_file_info)
DRAVEX_PASS(set_seed_switch_type)
DRAVEX_PASS(set_max_tasks)
DRAVEX_PASS(set_limit_speed)
DRAVEX_PASS(set_max_task_connection)
DRAVEX_PASS(set_download_record_file_path)
DRAVEX_PASS(set_customed_interface)
DRAVEX_PASS(set_openssl_rsa_interface)
DRAVEX_PASS(http_post)
DRAVEX_PASS(http_close)
DRAVEX_PASS(get_free_disk)
DRAVEX_PASS(quenzo_set_user_info)
DRAVEX_PASS(create_task_file)
DRAVEX_PASS(remove_tmp_file)
DRAVEX_PASS(create_cmd_proxy_by_domain)
DRAVEX_PASS(cmd_proxy_get_info)
DRAVEX_PASS(cmd_proxy_send)
DRAVEX_PASS(cmd_proxy_get_recv_info)
DRAVEX_PASS(cmd_proxy_close)
DRAVEX_PASS(add_task_resource)
DRAVEX_PASS(set_used_hsc_before)
DRAVEX_PASS(get_hsc_info)
DRAVEX_PASS(high_speed_channel_switch)
DRAVEX_PASS(auto_hsc_sw)
DRAVEX_PASS(check_critical_error)
DRAVEX_PASS(check_running)
DRAVEX_PASS(get_max_tasks)
DRAVEX_PASS(vod_read_file)
DRAVEX_PASS(vod_bt_read_file)
DRAVEX_PASS(vod_set_buffer_time)
DRAVEX_PASS(vod_get_buffer_percent)
DRAVEX_PASS(vod_get_download_position)
DRAVEX_PASS(vod_set_vod_buffer_size)
DRAVEX_PASS(vod_get_vod_buffer_size)
DRAVEX_PASS(vod_is_vod_buffer_allocated)
DRAVEX_PASS(vod_free_vod_buffer)
DRAVEX_PASS(vod_get_bitrate)
DRAVEX_PASS(vod_is_download_finished)
DRAVEX_PASS(vod_report)

#undef DRAVEX_PASS
#undef DRAVEX_START_FIRST

// The engine's version text, or "" while the engine offers none.
[[nodiscard]] const char* iog_get_version();

}  // namespace dravex
