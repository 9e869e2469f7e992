// The pipes of the CDN list, which are reopened without limit for as long as their mode is on.
#include "core/connect_manager/admission.h"
#include "core/connect_manager/lists.h"
#include "core/connect_manager/pipe_filter.h"
#include "platform/os/clock.h"

namespace dravex {
namespace {

bool is_silent(const data_pipe& pipe) {
  return pipe.state == pipe_state::downloading && pipe.speed == 0 && pipe.last_data_time != NO_TIME &&
         elapsed_ms(pipe.last_data_time, ka_monotonic_ms()) > cm_setting().pipe_speed_test_time;
}

bool is_switched_off(const cdn_list& cdn, const resource& source) {
  return source.from == resource_from::high_speed_channel && !cdn.high_speed_channel;
}

bool may_have_pipe(const cdn_list& cdn, const resource& source) {
  if (is_server_resource(source)) return true;
  return source.last_error != P2P_ERR_FILE_REFUSED && !is_switched_off(cdn, source) &&
         (source.from != resource_from::cdn_manager || cdn.mode);
}

void retire_pipes(connect_manager& cm) {
  for (auto place = cm.cdn.pipes.begin(); place != cm.cdn.pipes.end();) {
    data_pipe& pipe = **place;
    resource& source = *pipe.source;
    cm_update_data_pipe_speed(pipe);
    if (pipe.state == pipe_state::downloading && source.retry_count == 0 && !is_abandoned(source)) {
      source.state = resource_state::in_use;
    }
    const bool has_failed = pipe.state == pipe_state::failure || is_silent(pipe);
    if (has_failed) ++source.retry_count;
    const bool closes = has_failed || is_switched_off(cm.cdn, source);
    place = closes ? cm_destroy_single_pipe(cm, cm.cdn.pipes, place) : std::next(place);
  }
}

void set_high_speed_channel(connect_manager& cm, bool on) {
  for (connect_manager* each : cm_get_connect_manager_list(cm)) each->cdn.high_speed_channel = on;
}

}  // namespace

result cm_update_cdn_pipes(connect_manager& cm) {
  retire_pipes(cm);
  result code = SUCCESS;
  for (const resource_ptr& source : cm.cdn.resources) {
    if (source->pipe_count == 0 && may_have_pipe(cm.cdn, *source))
      code = cm_create_single_cdn_pipe(cm, *source);
  }
  return code;
}

result cm_set_cdn_mode(connect_manager& cm, uint32_t file_index, bool on) {
  connect_manager* const sub = cm_get_sub_connect_manager(cm, file_index);
  if (!sub) return CM_ERR_NO_CONNECT_MANAGER;
  if (sub->cdn.mode == on) return SUCCESS;
  sub->cdn.mode = on;
  if (on) return cm_update_cdn_pipes(*sub);
  cm_destroy_pipes_if(*sub, sub->cdn.pipes,
                      [](const data_pipe& pipe) { return pipe.source->from == resource_from::cdn_manager; });
  return SUCCESS;
}

void cm_enable_high_speed_channel(connect_manager& cm) {
  set_high_speed_channel(cm, true);
}

void cm_disable_high_speed_channel(connect_manager& cm) {
  set_high_speed_channel(cm, false);
}

}  // namespace dravex
