// The tuning values of all connect managers.
#include "core/connect_manager/settings.h"

#include <algorithm>

namespace dravex {
namespace {

constexpr uint32_t CONNECTIONS_PER_PIPE = 5;

constinit connect_manager_setting g_connect_manager_setting;

// What a filter leaves alone, and what is set aside for trying new resources, is at most a third of a limit.
constexpr uint32_t third_of(uint32_t pipes) {
  return pipes / 3;
}

void set_global_max_pipe(uint32_t pipes) {
  connect_manager_setting& setting = cm_setting();
  setting.global_max_pipe_num = pipes;
  setting.global_max_filter_pipe_num = third_of(pipes);
  if (setting.global_test_speed_pipe_num >= pipes) setting.global_test_speed_pipe_num = third_of(pipes);
}

}  // namespace

connect_manager_setting& cm_setting() {
  return g_connect_manager_setting;
}

void cm_set_settings_max_pipe(uint32_t pipes) {
  connect_manager_setting& setting = cm_setting();
  setting.max_pipe_num = setting.max_server_pipe_num = setting.max_peer_pipe_num = pipes;
  setting.pipes_num_low_limit =
      std::min({setting.pipes_num_low_limit, third_of(pipes), third_of(setting.max_connecting_pipe_num)});
}

void cm_set_normal_dispatch_pipe(uint32_t pipes) {
  connect_manager_setting& setting = cm_setting();
  setting.max_connecting_pipe_num = pipes;
  setting.max_connecting_server_pipe_num = setting.max_connecting_peer_pipe_num = pipes;
  cm_set_settings_max_pipe(pipes);
}

void cm_set_task_max_pipe(uint32_t connections) {
  if (cm_setting().is_use_global_strategy) {
    set_global_max_pipe(connections);
  } else {
    // A task without any pipe would neither download nor fail.
    cm_set_settings_max_pipe(std::max(1U, connections / CONNECTIONS_PER_PIPE));
  }
}

uint32_t cm_get_task_max_pipe() {
  const connect_manager_setting& setting = cm_setting();
  return setting.is_use_global_strategy ? setting.global_max_pipe_num : setting.max_pipe_num;
}

}  // namespace dravex
