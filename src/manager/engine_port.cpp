#include "manager/engine_port.h"

#include <dravex/engine_services.h>

// The engine's exports are built apart from the manager; until they are linked in, a reference to one is
// null and the manager answers NOT_IMPLEMENT for it.
#pragma weak og_init
#pragma weak og_uninit
#pragma weak og_check_critical_error
#pragma weak og_check_running
#pragma weak og_get_version
#pragma weak og_get_max_tasks
#pragma weak og_set_max_tasks
#pragma weak og_set_limit_speed
#pragma weak og_set_max_task_connection
#pragma weak og_set_seed_switch_type
#pragma weak og_set_download_record_file_path
#pragma weak og_set_customed_interface
#pragma weak og_set_openssl_rsa_interface
#pragma weak og_set_mdzarnik_callback
#pragma weak og_auto_hsc_sw
#pragma weak og_create_new_task_by_url
#pragma weak og_create_continue_task_by_url
#pragma weak og_create_new_task_by_tcid
#pragma weak og_create_continue_task_by_tcid
#pragma weak og_create_task_by_tcid_file_size_gcid
#pragma weak og_create_bt_task
#pragma weak og_create_emule_task
#pragma weak og_create_bt_magnet_task
#pragma weak og_start_task
#pragma weak og_stop_task
#pragma weak og_delete_task
#pragma weak og_get_task_info
#pragma weak og_get_task_file_name
#pragma weak og_get_task_tcid
#pragma weak og_get_bt_file_info
#pragma weak og_set_task_no_disk
#pragma weak og_add_task_resource
#pragma weak og_quenzo_commit_new
#pragma weak og_quenzo_commit_continue
#pragma weak og_set_used_hsc_before
#pragma weak og_get_hsc_info
#pragma weak og_high_speed_channel_switch
#pragma weak og_http_get
#pragma weak og_http_post
#pragma weak og_http_close
#pragma weak og_extract_ed2k_url
#pragma weak og_get_peerid
#pragma weak og_get_free_disk
#pragma weak og_vod_read_file
#pragma weak og_vod_bt_read_file
#pragma weak og_vod_set_buffer_time
#pragma weak og_vod_get_buffer_percent
#pragma weak og_vod_get_download_position
#pragma weak og_vod_set_vod_buffer_size
#pragma weak og_vod_get_vod_buffer_size
#pragma weak og_vod_is_vod_buffer_allocated
#pragma weak og_vod_free_vod_buffer
#pragma weak og_vod_get_bitrate
#pragma weak og_vod_is_download_finished
#pragma weak og_vod_report

namespace dravex {
namespace {

engine_port& port() {
  static engine_port current = library_engine_port();
  return current;
}

}  // namespace

engine_port library_engine_port() {
  engine_port library;
#define DRAVEX_ENGINE_CALL(name) library.name = &::og_##name;
#include "manager/engine_calls.def"
#undef DRAVEX_ENGINE_CALL
  return library;
}

const engine_port& current_engine_port() {
  return port();
}

void set_engine_port(const engine_port& replacement) {
  port() = replacement;
}

}  // namespace dravex
