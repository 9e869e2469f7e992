// Scores working pipes, and closes those that add too little to the speed.
#include "core/connect_manager/pipe_filter.h"

#include <algorithm>

#include "core/connect_manager/kinds.h"
#include "core/connect_manager/lists.h"
#include "platform/os/clock.h"
#include "platform/percent.h"

namespace dravex {
namespace {

// From the worst pipe upwards, until one is fast enough. The best one always stays.
void filter_speed_list(connect_manager& cm, source_family& family, const filter_parameters& filter) {
  if (family.working.empty()) return;
  auto place = family.working.end();
  while (--place != family.working.begin() && cm_get_pipe_num(cm) > cm_setting().pipes_num_low_limit) {
    data_pipe& pipe = **place;
    if (pipe.state != pipe_state::downloading || cm_is_new_pipe(filter, pipe)) continue;
    if (!cm_is_lower_speed_pipe(filter, pipe)) return;
    family.speed = minus_or_zero(family.speed, pipe.speed);
    place = cm_shelve_pipe(cm, family, place);
  }
}

}  // namespace

filter_parameters make_filter_parameters(uint64_t task_speed) {
  return {.task_speed = task_speed,
          .threshold = percent_of(task_speed, cm_setting().task_speed_filter_ratio),
          .time = ka_monotonic_ms()};
}

uint32_t cm_update_data_pipe_speed(data_pipe& pipe) {
  pipe.speed = pipe.state == pipe_state::downloading ? kind_of(pipe.type).get_speed(pipe) : 0;
  pipe.best_speed = std::max(pipe.best_speed, pipe.speed);
  return pipe.speed;
}

uint32_t cm_update_list_pipe_score(const pipe_list& pipes) {
  const uint32_t now = ka_monotonic_ms();
  uint32_t total = 0;
  for (const pipe_ptr& pipe : pipes) {
    if (pipe->state == pipe_state::choked) {
      pipe->score = cm_get_choke_pipe_score(*pipe, now);
      pipe->speed = 0;
    } else if (pipe->state == pipe_state::downloading) {
      pipe->score = cm_update_data_pipe_speed(*pipe);
    }
    pipe->source->best_speed = std::max(pipe->source->best_speed, pipe->best_speed);
    total += pipe->speed;
  }
  return total;
}

uint32_t cm_get_choke_pipe_score(const data_pipe& pipe, uint32_t now) {
  const connect_manager_setting& setting = cm_setting();
  const pipe_kind& kind = kind_of(pipe.type);
  const bool was_unchoked = !kind.is_ever_unchoke || kind.is_ever_unchoke(pipe);
  const bool is_promising = kind.has_standard_level || pipe.source->level >= setting.choke_res_level_standard;

  const uint32_t span = setting.choke_res_speed_span;
  const uint32_t untried_score = is_promising ? setting.excellent_choke_res_speed : span;
  const uint32_t base = was_unchoked ? pipe.best_speed / span * span : untried_score;
  const uint32_t steps = elapsed_ms(pipe.state_time, now) / setting.choke_res_time_span;
  return minus_or_zero(base, steps * span);
}

void cm_order_using_pipes(connect_manager& cm) {
  for (source_family* family : {&cm.servers, &cm.peers}) {
    family->working.sort([](const pipe_ptr& a, const pipe_ptr& b) { return a->score > b->score; });
  }
}

bool cm_is_new_pipe(const filter_parameters& filter, const data_pipe& pipe) {
  return elapsed_ms(pipe.state_time, filter.time) < cm_setting().pipe_speed_test_time;
}

bool cm_is_lower_speed_pipe(const filter_parameters& filter, data_pipe& pipe) {
  const connect_manager_setting& setting = cm_setting();
  const bool adds_little = pipe.speed == 0 || filter.task_speed > filter.threshold + pipe.speed;
  if (!adds_little || pipe.speed > setting.filt_speed) {
    pipe.low_speed_strikes = 0;
    return false;
  }
  if (pipe.best_speed <= setting.filt_max_speed || pipe.low_speed_strikes >= setting.filt_max_speed_time) {
    return true;
  }
  ++pipe.low_speed_strikes;
  return false;
}

void cm_filter_pipes(connect_manager& cm) {
  const filter_parameters filter = make_filter_parameters(uint64_t{cm.servers.speed} + cm.peers.speed);
  cm_order_using_pipes(cm);
  for (source_family* family : families_in_turn(cm)) filter_speed_list(cm, *family, filter);
}

}  // namespace dravex
