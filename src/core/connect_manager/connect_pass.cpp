// The heartbeat of a connect manager: takes stock, drops slow pipes and opens new ones.
#include <algorithm>

#include "core/connect_manager/admission.h"
#include "core/connect_manager/connect_manager.h"
#include "core/connect_manager/connect_status.h"
#include "core/connect_manager/kinds.h"
#include "core/connect_manager/lists.h"
#include "core/connect_manager/pipe_filter.h"

namespace dravex {
namespace {

// A server whose pipe stands still gets another only when it has once been this fast.
constexpr uint32_t PROVEN_SERVER_SPEED = 1_KiB;

struct pipe_limits {
  uint32_t all;
  uint32_t family;
  uint32_t family_connecting;
};

uint32_t get_new_pipe_num(const connect_manager& cm, const source_family& family, const pipe_limits& limits) {
  const uint32_t all_connecting = cm.servers.connecting.size() + cm.peers.connecting.size();
  return std::min({minus_or_zero(limits.all, cm_get_pipe_num(cm)),
                   minus_or_zero(limits.family, family.connecting.size() + family.working.size()),
                   minus_or_zero(limits.family_connecting, family.connecting.size()),
                   minus_or_zero(cm_setting().max_connecting_pipe_num, all_connecting)});
}

// Untried resources come first. Answers the pipes that are left for others: none while idle resources of
// either family would need them.
uint32_t create_pipes_for_idle_res(connect_manager& cm, source_family& family, const pipe_limits& limits) {
  uint32_t left = get_new_pipe_num(cm, family, limits);
  left -= cm_create_pipes_from_res_list(cm, family.idle, left);
  return left < cm_get_idle_res_num(cm) ? 0 : left;
}

bool deserves_extra_pipe(const data_pipe& pipe) {
  const connect_manager_setting& setting = cm_setting();
  const resource& server = *pipe.source;
  const uint32_t limit =
      std::min({server.pipe_limit, setting.max_pipe_num_each_server, setting.max_pipe_num_zarnik_server});
  const auto is_support_range = kind_of(server.type).is_support_range;
  return server.pipe_count < limit && server.connecting_count == 0 &&
         (pipe.speed != 0 || server.best_speed >= PROVEN_SERVER_SPEED) && !is_abandoned(server) &&
         has_waited_for_retry(server) && is_support_range && is_support_range(server);
}

void create_server_pipes(connect_manager& cm) {
  const connect_manager_setting& setting = cm_setting();
  uint32_t left = create_pipes_for_idle_res(
      cm, cm.servers,
      {setting.max_pipe_num, setting.max_server_pipe_num, setting.max_connecting_server_pipe_num});
  for (const pipe_ptr& pipe : cm.servers.working) {
    if (left > 0 && deserves_extra_pipe(*pipe) && cm_create_single_pipe(cm, *pipe->source) == SUCCESS) --left;
  }
  left -= cm_create_pipes_from_res_list(cm, cm.servers.candidate, left);
  // A server without pipes is retried in every pass, whatever its interval. The time that a dead origin takes
  // to fail its task depends on it.
  cm_create_pipes_from_res_list(cm, cm.servers.retry, left);
}

void create_active_peer_pipes(connect_manager& cm) {
  if (cm.origin_only) return;
  const connect_manager_setting& setting = cm_setting();
  const bool is_magnet = cm.interface.type == pipe_interface_type::magnet;
  const uint32_t max_pipes = is_magnet ? setting.magnet_max_pipe_num : setting.max_pipe_num;
  uint32_t left = create_pipes_for_idle_res(
      cm, cm.peers, {max_pipes, setting.max_peer_pipe_num, setting.max_connecting_peer_pipe_num});
  left -= cm_create_pipes_from_res_list(cm, cm.peers.candidate, left);
  cm_create_pipes_from_res_list(cm, cm.peers.retry, left, has_waited_for_retry);
}

void run_own_pass(connect_manager& cm) {
  cm_update_connect_status(cm);
  cm_reset_alternation(cm);
  cm_filter_pipes(cm);
  for (const source_family* family : families_in_turn(cm)) {
    if (family == &cm.servers) {
      create_server_pipes(cm);
    } else {
      create_active_peer_pipes(cm);
    }
  }
  ++cm.alternation;
}

}  // namespace

void cm_create_pipes(connect_manager& cm) {
  cm.detached.remove_if([](const pipe_ptr& pipe) { return !pipe->in_call; });
  if (cm.paused) return;

  ignore_result(cm_update_cdn_pipes(cm));
  if (cm_setting().is_use_global_strategy && cm.level != global_level::own_passes) {
    cm_order_using_pipes(cm);
  } else {
    run_own_pass(cm);
  }
  for (const auto& [file_index, sub] : cm.subs) cm_create_pipes(*sub);
}

void cm_create_sub_manager_pipes(connect_manager& cm, uint32_t file_index) {
  if (connect_manager* sub = cm_get_sub_connect_manager(cm, file_index)) cm_create_pipes(*sub);
}

}  // namespace dravex
