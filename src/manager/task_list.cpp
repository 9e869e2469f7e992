// The task list, its indexes and the running table.
#include "manager/task_list.h"

#include <algorithm>

#include "manager/engine_binding.h"

namespace dravex {
namespace {

std::map<eigenvalue, uint32_t>* map_of(task_type type) {
  const eigen_map which = eigen_map_of(type);
  return which == eigen_map::NONE ? nullptr : &dt_mgr().eigenvalues[static_cast<size_t>(which)];
}

void count_state(dt_task_state state, int delta) {
  task_list& list = dt_mgr();
  if (state == dt_task_state::WAITING) list.waiting_task_num += static_cast<uint32_t>(delta);
  if (state == dt_task_state::FAILED) list.failed_task_num += static_cast<uint32_t>(delta);
}

void note_changed() {
  dt_mgr().all_saved = false;
}

// The oldest task of the first state found, failed before paused before waiting, makes room.
result remove_oldest_task_from_order_list() {
  task_list& list = dt_mgr();
  for (const dt_task_state wanted : {dt_task_state::FAILED, dt_task_state::PAUSED, dt_task_state::WAITING}) {
    for (auto entry = list.order.begin(); entry != list.order.end(); ++entry) {
      dt_task* task = dt_get_task_from_map(*entry);
      if (task == nullptr || task->info.state != wanted) continue;
      dt_set_task_state(*task, dt_task_state::DELETED);
      list.order.erase(entry);
      list.order_changed = true;
      return SUCCESS;
    }
  }
  return TOO_MANY_TASKS;
}

bool is_vod_entry(uint32_t task_id) {
  const dt_task* task = dt_get_task_from_map(task_id);
  return task != nullptr && task->info.is_vod;
}

}  // namespace

eigen_map eigen_map_of(task_type type) {
  switch (type) {
    // Their keys hold the creation clock, so that they are never duplicates of each other; a map would only
    // make two different URLs whose keys happen to meet into one task.
    case task_type::URL:
    case task_type::EMULE: return eigen_map::NONE;
    case task_type::PICKCODE: return eigen_map::URL;
    case task_type::BT:
    case task_type::MAGNET: return eigen_map::BT;
    case task_type::CID: return eigen_map::TCID;
    case task_type::CID_SIZE_GCID: return eigen_map::MIRVO;
    case task_type::FINISHED_FILE: return eigen_map::FILE;
  }
  return eigen_map::NONE;
}

task_list& dt_mgr() {
  static task_list list;
  return list;
}

void dt_reset_list() {
  task_list& list = dt_mgr();
  list.tasks.clear();
  for (auto& map : list.eigenvalues) map.clear();
  list.file_names.clear();
  list.order.clear();
  list.order_changed = false;
  list.max_running = 5;
  list.total_task_num = 0;
  list.running_tasks_loaded = list.running_tasks_changed = list.locked = false;
  list.have_dead_task = list.no_waiting_task = list.have_waiting_stop = list.have_task_failed = false;
  list.all_saved = true;
  list.need_sync_db = false;
  list.vod_task_num = list.running_vod_task_num = list.used_vod_cache_kib = list.no_disk_vod_task_num = 0;
  list.vod_cache_kib = DEFAULT_VOD_CACHE_KIB;
  {
    const std::scoped_lock held{list.running_lock};
    list.running = {};
  }
  list.running_task_num = list.waiting_task_num = list.failed_task_num = 0;
  list.downloading_file_size = list.downloading_size = 0;
}

dt_task* dt_get_task_from_map(uint32_t task_id) {
  const auto found = dt_mgr().tasks.find(task_id);
  return found == dt_mgr().tasks.end() ? nullptr : found->second.get();
}

result dt_add_task_to_map(std::unique_ptr<dt_task> task) {
  task_list& list = dt_mgr();
  const task_info& info = task->info;
  if (info.is_vod) {
    ++list.vod_task_num;
    if (!info.check_data) list.used_vod_cache_kib += static_cast<uint32_t>(info.file_size >> 10);
  }
  const uint32_t id = info.task_id;
  return list.tasks.emplace(id, std::move(task)).second ? SUCCESS : MAP_DUPLICATE_KEY;
}

result dt_find_task(uint32_t task_id, dt_task*& task) {
  if (dt_mgr().locked) return OGM_BUSY;
  task = dt_get_task_from_map(task_id);
  return task == nullptr ? INVALID_TASK_ID : SUCCESS;
}

std::unique_ptr<dt_task> dt_remove_task_from_map(uint32_t task_id) {
  task_list& list = dt_mgr();
  const auto found = list.tasks.find(task_id);
  if (found == list.tasks.end()) return nullptr;
  std::unique_ptr<dt_task> task = std::move(found->second);
  list.tasks.erase(found);
  if (task->info.is_vod) {
    --list.vod_task_num;
    if (!task->info.check_data)
      list.used_vod_cache_kib -=
          std::min(list.used_vod_cache_kib, static_cast<uint32_t>(task->info.file_size >> 10));
  }
  return task;
}

bool dt_is_task_exist(task_type type, const eigenvalue& key, uint32_t* task_id) {
  const auto* map = map_of(type);
  if (map == nullptr) return false;
  const auto found = map->find(key);
  if (found == map->end()) return false;
  if (task_id != nullptr) *task_id = found->second;
  return true;
}

result dt_add_task_eigenvalue(const dt_task& task) {
  auto* map = map_of(task.info.type);
  if (map == nullptr) return SUCCESS;
  return map->emplace(task.info.key, task.info.task_id).second ? SUCCESS : MAP_DUPLICATE_KEY;
}

void dt_remove_task_eigenvalue(const dt_task& task) {
  auto* map = map_of(task.info.type);
  if (map == nullptr) return;
  const auto found = map->find(task.info.key);
  if (found != map->end() && found->second == task.info.task_id) map->erase(found);
}

result dt_add_file_name_eigenvalue(uint32_t value, uint32_t task_id, dt_task_state state) {
  if (state == dt_task_state::SUCCESS || value == 0) return SUCCESS;
  return dt_mgr().file_names.emplace(value, task_id).second ? SUCCESS : MAP_DUPLICATE_KEY;
}

void dt_remove_file_name_eigenvalue(uint32_t value) {
  dt_mgr().file_names.erase(value);
}

bool dt_is_file_exist(uint32_t value) {
  return dt_mgr().file_names.contains(value);
}

result dt_add_task_to_order_list(dt_task& task) {
  task_list& list = dt_mgr();
  if (list.order.size() >= ORDER_LIST_LIMIT) DRAVEX_TRY(remove_oldest_task_from_order_list());
  list.order.push_back(task.info.task_id);
  list.order_changed = true;
  list.no_waiting_task = false;
  return SUCCESS;
}

result dt_remove_task_from_order_list(uint32_t task_id) {
  task_list& list = dt_mgr();
  const auto found = std::ranges::find(list.order, task_id);
  if (found == list.order.end()) return INVALID_TASK;
  list.order.erase(found);
  list.order_changed = true;
  return SUCCESS;
}

// Only tasks of the host's list count as places; video-on-demand tasks are passed over.
result dt_pri_level_up_impl(uint32_t task_id, uint32_t places) {
  task_list& list = dt_mgr();
  if (list.order.empty()) return INVALID_TASK_ID;
  const auto found = std::ranges::find(list.order, task_id);
  if (found == list.order.end()) return INVALID_TASK_ID;
  if (places == 0 || found == list.order.begin()) return SUCCESS;
  auto target = found;
  for (uint32_t moved = 0; target != list.order.begin() && moved < places;) {
    --target;
    if (!is_vod_entry(*target)) ++moved;
  }
  list.order.splice(target, list.order, found);
  list.order_changed = true;
  return SUCCESS;
}

result dt_pri_level_down_impl(uint32_t task_id, uint32_t places) {
  task_list& list = dt_mgr();
  if (list.order.empty()) return INVALID_TASK_ID;
  const auto found = std::ranges::find(list.order, task_id);
  if (found == list.order.end()) return INVALID_TASK_ID;
  if (places == 0 || std::next(found) == list.order.end()) return SUCCESS;
  auto target = std::next(found);
  for (uint32_t moved = 0; target != list.order.end() && moved < places; ++target)
    if (!is_vod_entry(*target)) ++moved;
  list.order.splice(target, list.order, found);
  list.order_changed = true;
  return SUCCESS;
}

result dt_add_running_task(dt_task& task) {
  task_list& list = dt_mgr();
  const std::scoped_lock held{list.running_lock};
  const auto slot = std::ranges::find(list.running, 0u, &running_slot::task_id);
  if (slot == list.running.end()) return TOO_MANY_RUNNING_TASKS;
  *slot = {.status = {.type = static_cast<uint32_t>(task.info.type),
                      .state = OGM_STATE_RUNNING,
                      .file_size = task.info.file_size},
           .task_id = task.info.task_id,
           .engine_id = task.inner_id};
  ++list.running_task_num;
  if (task.info.is_vod) ++list.running_vod_task_num;
  list.running_tasks_changed = true;
  return SUCCESS;
}

result dt_remove_running_task(uint32_t task_id) {
  task_list& list = dt_mgr();
  if (list.running_task_num == 0) return SUCCESS;
  const std::scoped_lock held{list.running_lock};
  const auto slot = std::ranges::find(list.running, task_id, &running_slot::task_id);
  if (slot == list.running.end()) return INVALID_TASK_ID;
  *slot = {};
  --list.running_task_num;
  if (const dt_task* task = dt_get_task_from_map(task_id);
      task != nullptr && task->info.is_vod && list.running_vod_task_num > 0)
    --list.running_vod_task_num;
  list.running_tasks_changed = true;
  return SUCCESS;
}

result dt_get_running_task(uint32_t task_id, ogm_running_status& status) {
  task_list& list = dt_mgr();
  const std::scoped_lock held{list.running_lock};
  const auto slot = std::ranges::find(list.running, task_id, &running_slot::task_id);
  if (task_id == 0 || slot == list.running.end()) return INVALID_TASK_ID;
  status = slot->status;
  return SUCCESS;
}

result dt_get_running_og_task_id(uint32_t task_id, uint32_t& engine_id) {
  task_list& list = dt_mgr();
  const std::scoped_lock held{list.running_lock};
  const auto slot = std::ranges::find(list.running, task_id, &running_slot::task_id);
  if (task_id == 0 || slot == list.running.end()) return INVALID_TASK_ID;
  engine_id = slot->engine_id;
  return SUCCESS;
}

uint32_t dt_get_download_speed() {
  uint32_t sum = 0;
  for (const running_slot& slot : dt_copy_running_table())
    if (slot.task_id != 0) sum += slot.status.download_speed;
  return sum;
}

uint32_t dt_get_upload_speed() {
  uint32_t sum = 0;
  for (const running_slot& slot : dt_copy_running_table())
    if (slot.task_id != 0) sum += slot.status.upload_speed;
  return sum;
}

bool dt_is_running_task_full() {
  const task_list& list = dt_mgr();
  return list.running_task_num + list.no_disk_vod_task_num >=
         std::min<uint32_t>(list.max_running, RUNNING_SLOTS);
}

running_table dt_copy_running_table() {
  task_list& list = dt_mgr();
  const std::scoped_lock held{list.running_lock};
  return list.running;
}

void dt_set_max_running_task(uint32_t count) {
  task_list& list = dt_mgr();
  list.max_running = count;
  if (list.running_task_num + list.no_disk_vod_task_num >= count && !list.locked) dt_stop_over_running_task();
}

// The newest running tasks wait again until the limit holds.
void dt_stop_over_running_task() {
  task_list& list = dt_mgr();
  for (auto entry = list.order.rbegin(); entry != list.order.rend(); ++entry) {
    if (list.running_task_num + list.no_disk_vod_task_num < list.max_running) return;
    dt_task* task = dt_get_task_from_map(*entry);
    if (task == nullptr || task->info.is_deleted || task->info.state != dt_task_state::RUNNING ||
        task->info.is_vod)
      continue;
    dt_leave_engine(*task);
    dt_set_task_state(*task, dt_task_state::WAITING);
    task->stop_requested = false;
  }
}

uint32_t dt_create_task_id() {
  return ++dt_mgr().total_task_num;
}

void dt_decrease_task_id() {
  if (dt_mgr().total_task_num > 0) --dt_mgr().total_task_num;
}

dt_task_state dt_get_task_state(const dt_task& task) {
  return task.info.is_deleted ? dt_task_state::DELETED : task.info.state;
}

void dt_set_task_state(dt_task& task, dt_task_state state) {
  task_info& info = task.info;
  const bool counted = !info.is_deleted;
  if (state == dt_task_state::DELETED) {
    if (counted) count_state(info.state, -1);
    info.is_deleted = true;
    dt_set_task_change(task, change::DELETED);
    return;
  }
  if (state != info.state && counted) {
    count_state(info.state, -1);
    count_state(state, +1);
  }
  info.state = state;
  dt_set_task_change(task, change::STATE);
  if (state == dt_task_state::WAITING) dt_mgr().no_waiting_task = false;
}

void dt_set_task_change(dt_task& task, uint32_t bits) {
  task.change_flags |= bits;
  task.notify_flags |= bits;
  note_changed();
}

void dt_set_task_file_size(dt_task& task, uint64_t size) {
  task.info.file_size = size;
  dt_set_task_change(task, change::FILE_SIZE);
}

void dt_set_task_downloaded_size(dt_task& task, uint64_t size, bool mark) {
  task.info.downloaded_size = size;
  if (mark) dt_set_task_change(task, change::DOWNLOADED);
}

void dt_set_task_start_time(dt_task& task, uint32_t time) {
  task.info.start_time = time;
  dt_set_task_change(task, change::START_TIME);
}

void dt_set_task_finish_time(dt_task& task, uint32_t time) {
  task.info.finish_time = time;
  dt_set_task_change(task, change::FINISH_TIME);
}

void dt_set_task_failed_code(dt_task& task, uint32_t code) {
  task.info.fail_code = code;
  dt_set_task_change(task, change::FAIL_CODE);
}

}  // namespace dravex
