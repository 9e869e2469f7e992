// What all connect managers share: the resource limit and the global strategy.
#include "core/connect_manager/global_dispatch.h"

#include <algorithm>
#include <set>
#include <vector>

#include "core/connect_manager/connect_status.h"
#include "core/connect_manager/lists.h"
#include "core/connect_manager/pipe_filter.h"
#include "platform/os/clock.h"
#include "platform/percent.h"

namespace dravex {
namespace {

// In one selection of this many, the pipes kept for trials go to known resources instead of untried ones.
constexpr uint32_t KNOWN_RESOURCES_TURN = 6;

using manager_list = std::vector<connect_manager*>;

// Shared by all the functions below. The counters outlast a single dispatch, because the period,
// the turns and the run of passes without speed span many calls.
struct global_connect_manager {
  manager_list managers;
  uint32_t dispatch_calls = 0;
  uint32_t selection_passes = 0;
  uint32_t no_speed_passes = 0;
};

// Never destroyed: a host that exits with its tasks running still has them unregister.
global_connect_manager& g_global = *new global_connect_manager;

// What one dispatch allows a connect manager that it has taken over.
struct allowance {
  connect_manager* cm = nullptr;
  uint32_t idle_quota = 0;
  uint32_t retry_quota = 0;
};

template <typename Measure>
uint64_t sum_over(const manager_list& managers, Measure measure) {
  // Adds in 64 bits, so that the speeds of many managers cannot wrap. Callers that sum counts
  // narrow the answer again.
  uint64_t sum = 0;
  for (const connect_manager* cm : managers) sum += measure(*cm);
  return sum;
}

uint64_t speed_of(const connect_manager& cm) {
  return uint64_t{cm.servers.speed} + cm.peers.speed;
}

// The fetching of a magnet link's metadata has a small limit of its own, and is never taken over.
bool shares_budget(const connect_manager* cm) {
  return cm->interface.type != pipe_interface_type::magnet;
}

// Filters a copy, so the registration list is untouched. A manager that `check_cm_level` has not
// moved on yet is left out.
manager_list taken_over() {
  manager_list managers = g_global.managers;
  std::erase_if(managers, [](const connect_manager* cm) { return cm->level == global_level::own_passes; });
  return managers;
}

void check_cm_level() {
  const uint32_t now = ka_monotonic_ms();
  for (connect_manager* cm : g_global.managers) {
    if (shares_budget(cm) && cm->level == global_level::own_passes &&
        elapsed_ms(cm->start_time, now) >= cm_setting().global_task_test_time) {
      // Only a first mark. `calc_global_connect_level` replaces it with fast, normal or slow in
      // the same dispatch.
      cm->level = global_level::taken_over;
    }
  }
}

// Sorts managers by their distance from the mean speed. With a mean of 100 and a ratio of 20
// percent, the band is 20: above 120 is fast, below 80 is slow, and both borders are normal.
void calc_global_connect_level(const manager_list& managers) {
  // Without managers the mean would be a division by zero.
  if (managers.empty()) return;
  const uint64_t mean = sum_over(managers, speed_of) / managers.size();
  const uint64_t band = percent_of(mean, cm_setting().global_normal_speed_ratio);
  for (connect_manager* cm : managers) {
    cm->level = global_level::normal;
    if (speed_of(*cm) > mean + band) cm->level = global_level::fast;
    // The band is added on the left, since `mean - band` could wrap below zero for a ratio above
    // 100.
    if (speed_of(*cm) + band < mean) cm->level = global_level::slow;
  }
}

// Those that still make their own passes get an even share as their limit. Answers what is left for the rest.
uint32_t share_out_budget() {
  const uint32_t max_pipes = cm_setting().global_max_pipe_num;
  const uint32_t sharers = std::ranges::count_if(g_global.managers, shares_budget);
  // The subtraction needs every manager taken over to be a sharer as well, which holds because
  // `check_cm_level` skips the magnets.
  const uint32_t newcomers = sharers - taken_over().size();
  if (newcomers == 0) return max_pipes;
  // With 100 pipes, 4 sharers and 1 newcomer the share is 25, and 75 are left. Each gets at least
  // one pipe even when there are more sharers than pipes, and the answer then stops at zero.
  const uint32_t share = std::max(1U, max_pipes / sharers);
  cm_set_normal_dispatch_pipe(share);
  return minus_or_zero(max_pipes, share * newcomers);
}

// Fastest first, without those that are already selected.
std::vector<resource*> get_candidates(const manager_list& managers) {
  std::vector<resource*> candidates;
  for (const connect_manager* cm : managers) {
    for (const source_family* family : {&cm->servers, &cm->peers}) {
      for (const resource_ptr& source : family->candidate) {
        // Skipping the selected ones lets `select_candidates` run twice in a pass and pick
        // different resources the second time.
        if (!source->selected) candidates.push_back(source.get());
      }
    }
  }
  std::ranges::stable_sort(candidates, std::greater{}, &resource::best_speed);
  return candidates;
}

// Worst first, without the best of all.
std::vector<data_pipe*> get_filterable_pipes(const manager_list& managers) {
  std::vector<data_pipe*> pipes;
  for (const connect_manager* cm : managers) {
    for (const source_family* family : {&cm->servers, &cm->peers}) {
      for (const pipe_ptr& pipe : family->working) pipes.push_back(pipe.get());
    }
  }
  std::ranges::stable_sort(pipes, {}, &data_pipe::score);
  // The sort puts the highest score last, so this spares the best pipe. A single pipe is therefore
  // never filtered.
  if (!pipes.empty()) pipes.pop_back();
  return pipes;
}

// Pipes without a score always go; others only as far as the budget is tight or untried resources wait.
std::set<const data_pipe*> mark_slow_pipes(const manager_list& managers) {
  const connect_manager_setting& setting = cm_setting();
  const uint32_t tolerated = minus_or_zero(setting.global_max_pipe_num, setting.global_max_filter_pipe_num);
  // The quota is the excess over the tolerated number plus half the idle resources. With 90 pipes,
  // 80 tolerated and 6 idle resources, it is 10 + 3 = 13.
  uint32_t quota = minus_or_zero(sum_over(managers, cm_get_pipe_num), tolerated) +
                   sum_over(managers, cm_get_idle_res_num) / 2;
  filter_parameters filter = make_filter_parameters(sum_over(managers, speed_of));

  std::set<const data_pipe*> marked;
  for (data_pipe* pipe : get_filterable_pipes(managers)) {
    const bool is_judged = pipe->state == pipe_state::choked || pipe->state == pipe_state::downloading;
    // A pipe in another state, or a new one, has no speed to be judged by yet.
    if (!is_judged || cm_is_new_pipe(filter, *pipe)) continue;
    if (cm_is_lower_speed_pipe(filter, *pipe) && (pipe->score == 0 || quota > 0)) {
      marked.insert(pipe);
      quota = minus_or_zero(quota, 1);
      // The next pipe is judged against the speed that remains without this one. The minimum keeps
      // the unsigned value from wrapping.
      filter.task_speed -= std::min<uint64_t>(filter.task_speed, pipe->speed);
    }
    // Scores only rise from here on, so no later pipe can be one without a score, and nothing more
    // can be marked.
    if (pipe->score != 0 && quota == 0) break;
  }
  return marked;
}

void close_marked_pipes(connect_manager& cm, const std::set<const data_pipe*>& marked) {
  for (source_family* family : {&cm.servers, &cm.peers}) {
    for (auto place = family->working.begin(); place != family->working.end();) {
      // Checked before each pipe, over both families together, so the return also ends the work on
      // the peers. Servers are looked at first.
      if (cm.servers.working.size() + cm.peers.working.size() <= cm_setting().global_pipes_num_low_limit)
        return;
      place = marked.contains(place->get()) ? cm_shelve_pipe(cm, *family, place) : std::next(place);
    }
  }
}

void filter_low_speed_pipe(const manager_list& managers) {
  const bool has_replacements = !get_candidates(managers).empty() ||
                                sum_over(managers, cm_get_idle_res_num) != 0 ||
                                sum_over(managers, cm_get_retry_res_num) != 0;
  // Closing a slow pipe pays only when some other resource can take its place.
  if (!has_replacements) return;
  const std::set<const data_pipe*> marked = mark_slow_pipes(managers);
  for (connect_manager* cm : managers) close_marked_pipes(*cm, marked);
}

// The three ways to spend the budget. Each answers what it has used.

uint32_t set_idle_quotas(std::vector<allowance>& allowances, uint32_t budget) {
  uint32_t used = 0;
  uint32_t takers = allowances.size();
  for (allowance& allowed : allowances) {
    // Each manager gets at most an even part of what is left, and what it cannot use passes to
    // those after it. With a budget of 10 and 1, 8 and 8 idle resources, the quotas are 1, 4 and
    // 5.
    allowed.idle_quota = std::min(cm_get_idle_res_num(*allowed.cm), (budget - used) / takers--);
    used += allowed.idle_quota;
  }
  return used;
}

uint32_t select_candidates(const manager_list& managers, uint32_t budget) {
  std::vector<resource*> candidates = get_candidates(managers);
  if (candidates.size() > budget) candidates.resize(budget);
  // This only marks the resources. `create_manager_pipes` opens their pipes and takes the marks
  // off.
  for (resource* source : candidates) source->selected = true;
  return candidates.size();
}

uint32_t set_retry_quotas(std::vector<allowance>& allowances, uint32_t budget) {
  uint32_t used = 0;
  for (const global_level level : {global_level::fast, global_level::normal, global_level::slow}) {
    const auto is_of_level = [&](const allowance& allowed) { return allowed.cm->level == level; };
    const uint32_t takers = std::ranges::count_if(allowances, is_of_level);
    if (takers == 0) continue;
    // The share is fixed for the whole level, and what is left over goes to the next slower one.
    // With a budget of 10 and two fast managers with 2 and 9 resources to retry, they get 2 and 5,
    // and 3 remain for the normal ones.
    const uint32_t share = (budget - used) / takers;
    for (allowance& allowed : allowances) {
      if (!is_of_level(allowed)) continue;
      allowed.retry_quota = std::min(cm_get_retry_res_num(*allowed.cm), share);
      used += allowed.retry_quota;
    }
  }
  return used;
}

std::vector<allowance> select_pipe_to_create(const manager_list& managers, uint32_t budget) {
  std::vector<allowance> allowances;
  for (connect_manager* cm : managers) allowances.push_back({.cm = cm});
  const uint32_t pipes = sum_over(managers, cm_get_pipe_num);
  // With more pipes than the budget all quotas stay zero. The return also keeps the subtraction
  // below from wrapping.
  if (pipes > budget) return allowances;
  budget -= pipes;

  const uint32_t trial_pipes = cm_setting().global_test_speed_pipe_num;
  // True in the first selection that gets this far and in every sixth after it.
  const bool trials_for_known = g_global.selection_passes++ % KNOWN_RESOURCES_TURN == 0;
  // The trial pipes are granted even when the budget is used up. Raised here, the budget can go to
  // idle resources. Raised after the idle quotas, it is left for candidates and retries.
  if (!trials_for_known) budget = std::max(budget, trial_pipes);
  budget -= set_idle_quotas(allowances, budget);
  if (trials_for_known) budget = std::max(budget, trial_pipes);

  // Candidates get the larger half, so of 7 they may take 4. Retries come next, and the last call
  // gives candidates whatever the retries left.
  budget -= select_candidates(managers, budget - budget / 2);
  budget -= set_retry_quotas(allowances, budget);
  select_candidates(managers, budget);
  return allowances;
}

// Takes the allowance by value, as the quotas are counted down while pipes are created.
void create_manager_pipes(allowance allowed) {
  connect_manager& cm = *allowed.cm;
  if (cm.paused) return;
  // Must come before the loops, which take the order of the families from `cm`.
  cm_reset_alternation(cm);
  for (source_family* family : families_in_turn(cm)) {
    allowed.idle_quota -= cm_create_pipes_from_res_list(cm, family->idle, allowed.idle_quota);
  }
  for (source_family* family : families_in_turn(cm)) {
    cm_create_pipes_from_res_list(cm, family->candidate, family->candidate.size(), &resource::selected);
    // The mark has done its work once the resource is in use. Left on, it would keep
    // `get_candidates` from offering the resource later.
    for (const resource_ptr& source : family->in_use) source->selected = false;
  }
  const auto is_due = [](const resource& source) {
    // Servers are retried without a wait. Only peers must let their interval pass.
    return is_server_resource(source) || has_waited_for_retry(source);
  };
  for (source_family* family : families_in_turn(cm)) {
    allowed.retry_quota -= cm_create_pipes_from_res_list(cm, family->retry, allowed.retry_quota, is_due);
  }
  ++cm.alternation;
}

}  // namespace

result cm_do_global_connect_dispatch() {
  const connect_manager_setting& setting = cm_setting();
  if (!setting.is_use_global_strategy) return SUCCESS;
  // Acts once in each period, halfway through it. With a period of 4, the calls 2, 6 and 10 do the
  // work.
  if (++g_global.dispatch_calls % setting.global_dispatch_period != setting.global_dispatch_period / 2) {
    return SUCCESS;
  }

  check_cm_level();
  const manager_list managers = taken_over();
  // Comes first because the levels, the filter and the quotas all build on the speeds and lists
  // that this refreshes.
  for (connect_manager* cm : managers) cm_update_connect_status(*cm);
  g_global.no_speed_passes = sum_over(managers, speed_of) == 0 ? g_global.no_speed_passes + 1 : 0;
  if (setting.is_slow_speed_core && g_global.no_speed_passes > setting.max_idle_core_ticks) return FAILURE;

  calc_global_connect_level(managers);
  const uint32_t budget = share_out_budget();
  filter_low_speed_pipe(managers);
  // Selection follows the filter, so that it counts the pipes after the slow ones have been
  // shelved.
  for (const allowance& allowed : select_pipe_to_create(managers, budget)) create_manager_pipes(allowed);
  return SUCCESS;
}

uint32_t cm_get_global_res_num() {
  return sum_over(g_global.managers, cm_get_res_num);
}

bool cm_is_global_need_more_res() {
  return cm_get_global_res_num() < cm_setting().max_res_num;
}

void gcm_init_struct() {
  // Also forgets the registered managers, so it belongs before the first registration.
  g_global = {};
}

void gcm_register_connect_manager(connect_manager& cm) {
  cm.level = global_level::own_passes;
  g_global.managers.push_back(&cm);
  // Called for its effect on the shares, which shrink at once for the newcomer. The answer is not
  // needed here.
  if (cm_setting().is_use_global_strategy) share_out_budget();
}

void gcm_unregister_connect_manager(connect_manager& cm) {
  // The list holds plain pointers, so a manager must be taken out before it is destroyed.
  std::erase(g_global.managers, &cm);
}

}  // namespace dravex
