// The first half of a connect pass: what the pipes reported, and the retry rules.
#include "core/connect_manager/connect_status.h"

#include <algorithm>

#include "core/connect_manager/kinds.h"
#include "core/connect_manager/lists.h"
#include "core/connect_manager/pipe_filter.h"
#include "platform/os/clock.h"

namespace dravex {
namespace {

// The origin is never destroyed: it stays in the discard list, where it may yet get a second chance.
void destroy_discarded(connect_manager& cm, source_family& family) {
  // The iterator `next` moves on before the entry at `place` is destroyed, so the loop never steps
  // from a dead iterator.
  for (auto next = family.discard.begin(); next != family.discard.end();) {
    const auto place = next++;
    if (place->get() != cm.origin) {
      cm_destroy_res(cm, family.discard, place);
    } else if (cm.abandon) {
      // Called again in each pass that finds the origin still in the discard list.
      cm.abandon(**place);
    }
  }
}

// A resource that was fast is tried before slower ones that failed earlier.
void queue_for_retry(source_family& family, resource& source) {
  const connect_manager_setting& setting = cm_setting();
  // The list is kept in ascending order of score, so `back()` holds the highest one and a newcomer
  // starts just behind it.
  const uint32_t last =
      family.retry.empty() ? setting.retry_res_init_score : family.retry.back()->retry_score + 1;
  // Speed buys a better place. With a last score of 20, a ratio of 10 and a best speed of 50, the
  // score is 21 - 5 = 16, and a very fast resource stops at zero.
  source.retry_score = minus_or_zero(last, source.best_speed / setting.retry_res_score_ratio);
  // Only a strictly higher score is passed over, so resources with equal scores keep their order
  // of arrival.
  const auto place = std::ranges::find_if(
      family.retry, [&](const resource_ptr& other) { return other->retry_score > source.retry_score; });
  move_resource(source, family.in_use, family.retry, place);
}

// Sets how long the resource must wait and how often it may fail, by its last error.
// `retire_failed_pipes` calls it once for each pipe that it destroys, so a resource that loses two
// pipes in one pass is counted twice.
void calc_res_retry_para(const connect_manager& cm, resource& source) {
  const connect_manager_setting& setting = cm_setting();
  switch (source.last_error) {
    case SOCKET_CLOSED:  // perhaps it limits its connections
      ++source.retry_count;
      if (source.pipe_limit > 1) --source.pipe_limit;
      break;
    // The wait grows with the count up to a cap. With a step of 5 and a cap of 30, the failures
    // give 5, 10, 15 and so on, and 30 from the sixth onwards.
    case HTTP_ERR_SERVER_BUSY:
      ++source.retry_count;
      source.retry_interval = std::min(setting.pipe_retry_interval_time * source.retry_count,
                                       setting.server_pipe_max_retry_interval_time);
      break;
    // The count stays as it is and the wait is a single step, so a busy peer is not given up for
    // being busy.
    case P2P_ERR_PEER_BUSY:
      source.retry_interval = setting.pipe_retry_interval_time;
      source.retry_limit = UNLIMITED_RETRIES;
      break;
    // Here the wait grows by one step at each failure, without a cap.
    default:
      ++source.retry_count;
      source.retry_interval += setting.pipe_retry_interval_time;
      source.retry_limit = setting.max_res_retry_times;
  }
  // Stands after the switch because it must override whatever limit the error has set.
  if (&source == cm.origin) source.retry_limit = setting.max_orgin_res_retry_times;
  source.last_failure_time = ka_monotonic_ms();
}

// Destroys the pipes that failed, and also healthy ones whose resource is abandoned. Runs on the
// working and the connecting list alike.
void retire_failed_pipes(connect_manager& cm, source_family& family, pipe_list& pipes) {
  for (auto place = pipes.begin(); place != pipes.end();) {
    resource& source = *(*place)->source;
    if ((*place)->state != pipe_state::failure && !is_abandoned(source)) {
      ++place;
      continue;
    }
    place = cm_destroy_single_pipe(cm, pipes, place);
    // A resource leaves `in_use` only with its last pipe. While others remain, the failure just
    // changes its retry values.
    if (source.pipe_count == 0) {
      // The count does not include the present failure yet, as it is raised further down. With a
      // limit of 3, failures at counts 0, 1 and 2 lead to the retry list, and one at count 3 to
      // the discard list.
      if (!is_abandoned(source) && source.retry_count < source.retry_limit) {
        queue_for_retry(family, source);
      } else {
        move_resource(source, family.in_use, family.discard);
      }
    }
    if (!is_abandoned(source)) calc_res_retry_para(cm, source);
  }
}

// Takes each state other than `connecting` as a made connection. This holds because
// `retire_failed_pipes` has removed the failed pipes from the list before.
void promote_connected_pipes(source_family& family) {
  for (auto next = family.connecting.begin(); next != family.connecting.end();) {
    const auto place = next++;
    if ((*place)->state == pipe_state::connecting) continue;
    resource& source = *(*place)->source;
    source.state = resource_state::in_use;
    if (!kind_of(source.type).keeps_failures_when_connected) source.retry_count = source.retry_interval = 0;
    --source.connecting_count;
    family.working.splice(family.working.end(), family.connecting, place);
  }
}

void demote_reconnecting_pipes(source_family& family) {
  for (auto next = family.working.begin(); next != family.working.end();) {
    const auto place = next++;
    if ((*place)->state != pipe_state::connecting) continue;
    // Balances the decrement in `promote_connected_pipes`, which follows when the pipe connects
    // again.
    ++(*place)->source->connecting_count;
    family.connecting.splice(family.connecting.end(), family.working, place);
  }
}

// When the speed has stayed far below its best, the resources that were given up get another chance.
void update_hash_map(connect_manager& cm, source_family& family) {
  const connect_manager_setting& setting = cm_setting();
  family.best_speed = std::max(family.best_speed, family.speed);
  // With a ratio of 4 and a best speed of 1000, a speed of 249 counts as collapsed and 250 does
  // not. The product is taken in 64 bits so that it cannot wrap.
  const bool has_collapsed = family.best_speed > uint64_t{family.speed} * setting.clear_hash_map_speed_ratio;
  family.slow_passes = has_collapsed ? family.slow_passes + 1 : 0;
  // The slow passes must be consecutive, as one better pass sets the count to zero. With a setting
  // of 10, the eleventh acts.
  if (family.slow_passes <= setting.clear_hash_map_ticks) return;

  family.slow_passes = 0;
  family.destroyed.clear();
  if (cm_get_res_num(cm) < setting.discard_res_use_limit) {
    cm_create_pipes_from_res_list(cm, family.discard, setting.discard_res_max_use_num);
  }
}

// The order matters: failed pipes go first, then the lists are sorted out, and only then is the
// speed taken from the working pipes, which `update_hash_map` needs.
void update_family(connect_manager& cm, source_family& family) {
  retire_failed_pipes(cm, family, family.working);
  retire_failed_pipes(cm, family, family.connecting);
  promote_connected_pipes(family);
  demote_reconnecting_pipes(family);
  family.speed = cm_update_list_pipe_score(family.working);
  update_hash_map(cm, family);
}

void update_idle_status(connect_manager& cm) {
  const bool has_speed = cm.servers.speed != 0 || cm.peers.speed != 0 || cm.cdn.best_speed != 0;
  const bool has_prospects = cm_get_idle_res_num(cm) != 0 || cm_get_retry_res_num(cm) != 0 || cm.buffer_wait;
  if (!has_speed && !has_prospects) {
    ++cm.idle_passes;
  } else if (cm.interface.type != pipe_interface_type::magnet) {
    // For a magnet the count is kept, so its idle passes add up even when they are not
    // consecutive.
    cm.idle_passes = 0;
  }
  if (cm.idle_passes > cm_setting().status_idle_ticks) cm.idle = true;
}

}  // namespace

void cm_update_connect_status(connect_manager& cm) {
  if (cm.paused) return;
  // A detached pipe still points to its resource.
  if (cm.detached.empty()) {
    // Runs before the families are updated, so a resource discarded below lives at least until the
    // next pass. `retire_failed_pipes` relies on that when it writes to a resource that it has
    // just moved.
    destroy_discarded(cm, cm.servers);
    destroy_discarded(cm, cm.peers);
  }
  update_family(cm, cm.servers);
  update_family(cm, cm.peers);

  const connect_manager_setting& setting = cm_setting();
  cm.servers.needs_more = cm.servers.idle.size() <= setting.need_idle_server_res_num;
  cm.peers.needs_more = cm.peers.idle.size() <= setting.need_idle_peer_res_num &&
                        cm.peers.retry.size() <= setting.need_retry_peer_res_num;
  cm.fast = uint64_t{cm.servers.speed} + cm.peers.speed > setting.refuse_more_res_speed_limit;
  update_idle_status(cm);
}

bool has_waited_for_retry(const resource& source) {
  // Whole seconds are compared. With an interval of 5, a wait of 4999 ms counts as 4 and is too
  // short, while 5000 ms is enough.
  return elapsed_ms(source.last_failure_time, ka_monotonic_ms()) / MS_PER_SECOND >= source.retry_interval;
}

void cm_reset_alternation(connect_manager& cm) {
  if (cm.servers.idle.size() > cm.peers.idle.size()) cm.alternation = 0;
}

}  // namespace dravex
