// The pick-code task's life: its start, its items one after another, its stop.
#include "control/pickcode_task/pickcode_task.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <dravex/mini_http.h>

#include "control/pickcode_task/pickcode_files.h"
#include "control/pickcode_task/pickcode_request.h"
#include "control/pickcode_task/pickcode_rows.h"
#include "control/pickcode_task/pickcode_speed.h"
#include "manager/engine_wrappers.h"
#include "manager/settings.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "manager/task_store.h"
#include "platform/asyn_frame/messages.h"
#include "platform/bytes.h"
#include "platform/containers/containers.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr size_t LOADED_AT_ONCE = 200;
constexpr size_t REFILL_BELOW = 50;
constexpr size_t SMALL_DOWNLOADS = 40;
constexpr uint32_t RETRIES = 3;
constexpr auto TIMER_INTERVAL = 1s;
constexpr size_t COOKIE_LIMIT = 4095;
constexpr int64_t RESERVED = -1;

enum class pickcode_state : uint32_t { CREATED = 0, RUNNING = 1, RELEASED = 2, SUCCESS = 3, FAILED = 4 };

// The status of a file's row.
namespace row_status {
constexpr uint32_t WAITING = 0;
constexpr uint32_t DOWNLOADING = 1;
constexpr uint32_t FINISHED = 3;
constexpr uint32_t FAILED = 4;
}  // namespace row_status

// Each change of a row is written to the store file with the manager's next save.
void row_changed(result code) {
  if (code == SUCCESS) dt_mgr().need_sync_db = true;
}

struct pickcode_task {
  uint32_t id = 0;
  uint32_t store_id = 0;
  pickcode_state state = pickcode_state::CREATED;
  item_kind kind = item_kind::FILE;
  bool is_new = true;
  bool name_settled = false;
  std::string pick_code;
  std::string display_name;
  std::string save_directory;
  std::string cookie;
  uint64_t total_size = 0;
  uint64_t finished_bytes = 0;
  uint64_t reported_bytes = 0;
  map<uint32_t, std::unique_ptr<pickcode_item>> items;
  map<uint32_t, int64_t> downloads;  // engine task, or RESERVED while its request runs
  map<uint32_t, result> failed;
  map<uint32_t, int64_t> small_downloads;  // small HTTP job, or RESERVED
  msg_id pickcode_timer = NO_MESSAGE;
  msg_id task_timer = NO_MESSAGE;
  result task_error = SUCCESS;
  pickcode_speed speed;
};

struct pickcode_module {
  map<uint32_t, std::unique_ptr<pickcode_task>> tasks;
  uint32_t next_id = 1;
  bool initialised = false;
};

pickcode_module& module() {
  static pickcode_module state;
  return state;
}

pickcode_task* find_task(uint32_t id) {
  auto* task = map_find_node(module().tasks, id);
  return task == nullptr ? nullptr : task->get();
}

bool is_disk_full(result code) {
  // The host's file functions report a full disk with the statuses of a file that cannot grow or be made.
  return code == PICKCODE_DISK_FULL || code == STATUS_CANNOT_RESIZE || code == STATUS_CANNOT_CREATE;
}

void fail_item(pickcode_item& item, result error, uint32_t retries = 0) {
  item.error = error;
  item.retry_count = std::max(item.retry_count, retries);
  item.state.store(item_state::FAILED, std::memory_order_release);
}

void stop_engine_task(pickcode_item& item) {
  if (item.engine_task_id == 0) return;
  ignore_result(iog_stop_task(item.engine_task_id));
  ignore_result(iog_delete_task(item.engine_task_id));
  item.engine_task_id = 0;
}

// Closes what runs on the core thread for the item before it is freed.
void release_item(pickcode_item& item) {
  pickcode_parser_close(item);
  stop_engine_task(item);
}

std::string referrer() {
  return zo_settings_get_str(PICKCODE_REFERRER, DEFAULT_PICKCODE_REFERRER);
}

std::string parent_of(const pickcode_task& task, const pickcode_item& item, result& code) {
  std::string parent;
  code = pickcode_task_get_parent_path(task.save_directory, task.kind == item_kind::FOLDER, task.display_name,
                                       item.relative_path, parent);
  return parent;
}

// Core thread: the body of a small file, written whole once it has all come.
uint32_t small_download_callback(mini_http_event* event) {
  if (event == nullptr || event->user_data == nullptr) return SUCCESS;
  auto& item = *static_cast<pickcode_item*>(event->user_data);
  if (item.state.load(std::memory_order_acquire) != item_state::DOWNLOADING) return SUCCESS;
  switch (event->event) {
    case MINI_HTTP_BUFFER_WANTED:
      item.receive_block.assign(PICKCODE_RECEIVE_BLOCK, 0);
      *event->recv_buffer = item.receive_block.data();
      *event->recv_length = static_cast<uint32_t>(item.receive_block.size());
      return SUCCESS;
    case MINI_HTTP_DATA_RECEIVED:
      // One byte more than the item's size is enough to know that the body is wrong.
      if (event->data_buffer != nullptr && item.response.size() <= item.file_size) {
        item.response.append(text_of({event->data_buffer, event->data_length}));
      }
      return SUCCESS;
    case MINI_HTTP_FINISHED: {
      const result written = event->result != SUCCESS
                                 ? PICKCODE_TRANSFER_FAILED
                                 : write_small_file(item.local_path, item.response, item.file_size);
      item.response.clear();
      item.receive_block.clear();
      if (written == SUCCESS) {
        item.state.store(item_state::DONE, std::memory_order_release);
      } else {
        fail_item(item, written);
      }
      return SUCCESS;
    }
    default: return SUCCESS;
  }
}

result make_parent(const pickcode_task& task, const std::string& parent) {
  return pickcode_task_make_dir(task.save_directory, parent);
}

result start_small_download(pickcode_task& task, pickcode_item& item, const std::string& parent) {
  DRAVEX_TRY(make_parent(task, parent));
  const std::string site = referrer();
  const mini_http_request request{.url = item.download_url.c_str(),
                                  .url_length = static_cast<uint32_t>(item.download_url.size()),
                                  .referrer = site.c_str(),
                                  .referrer_length = static_cast<uint32_t>(site.size()),
                                  .callback = small_download_callback,
                                  .user_data = &item};
  item.response.clear();
  item.state.store(item_state::DOWNLOADING, std::memory_order_release);
  uint32_t job = 0;
  if (const result started = iog_http_get(&request, &job); started != SUCCESS) {
    fail_item(item, started);
    return SUCCESS;
  }
  item.http_request_id = job;
  task.small_downloads[item.file_index] = job;
  return SUCCESS;
}

result start_download(pickcode_task& task, pickcode_item& item, const std::string& parent) {
  DRAVEX_TRY(make_parent(task, parent));
  const std::string site = referrer();
  uint32_t engine_id = 0;
  const auto create = [&](auto creator) {
    return creator(item.download_url.c_str(), static_cast<uint32_t>(item.download_url.size()), site.c_str(),
                   static_cast<uint32_t>(site.size()), nullptr, 0U, parent.c_str(),
                   static_cast<uint32_t>(parent.size()), item.name.c_str(),
                   static_cast<uint32_t>(item.name.size()), &engine_id);
  };
  result created = create([](auto... arguments) { return iog_create_continue_task_by_url(arguments...); });
  if (created == DT_ERR_CFG_FILE_NOT_EXIST || created == DM_ERR_CANNOT_CONTINUE) {
    created = create([](auto... arguments) { return iog_create_new_task_by_url(arguments...); });
  }
  if (created == SUCCESS) {
    item.engine_task_id = engine_id;
    created = iog_start_task(engine_id);
  }
  // The file takes its whole size at once, so that a full disk shows before a byte is fetched.
  if (created == SUCCESS) {
    created = iog_create_task_file(engine_id, low_word(item.file_size), high_word(item.file_size));
  }
  if (created == DT_ERR_FILE_EXIST) {
    stop_engine_task(item);
    item.state.store(item_state::DONE, std::memory_order_release);
    return SUCCESS;
  }
  if (created == TM_ERR_TASK_FULL) {
    stop_engine_task(item);
    return created;
  }
  if (created != SUCCESS) {
    stop_engine_task(item);
    fail_item(item, created);
    return SUCCESS;
  }
  item.state.store(item_state::DOWNLOADING, std::memory_order_release);
  task.downloads[item.file_index] = engine_id;
  return SUCCESS;
}

result create_empty_file(const pickcode_task& task, const pickcode_item& item, const std::string& parent) {
  DRAVEX_TRY(make_parent(task, parent));
  file_handle file;
  DRAVEX_TRY(disk_full_as_pickcode(ka_create_fresh(item.local_path, file)));
  return disk_full_as_pickcode(file.close());
}

// A folder's answer: its directory, and one row for each of its files.
result take_folder(pickcode_task& task, pickcode_item& item, bool& finished, bool& failed_rows) {
  task.total_size = item.file_size;
  if (const result built = pickcode_task_build_folder_name(task.save_directory, item); built != SUCCESS) {
    return built;
  }
  DRAVEX_TRY(make_parent(task, item.local_path));
  task.display_name = item.name;
  if (item.entries.empty()) {
    finished = true;
    failed_rows = false;
    return SUCCESS;
  }
  if (!task.is_new) return SUCCESS;
  DRAVEX_TRY(dt_begin_transaction());
  result saved = SUCCESS;
  for (uint32_t index = 0; index < item.entries.size() && saved == SUCCESS; ++index) {
    const pickcode_folder_entry& entry = item.entries[index];
    saved = dt_save_pickcode_task(
        task.store_id, {.file_index = index,
                        .pickcode = entry.pick_code,
                        .file_path = entry.relative_path,
                        .file_size = entry.size,
                        .status = entry.error == SUCCESS ? row_status::WAITING : row_status::FAILED,
                        .error_code = entry.error});
    row_changed(saved);
  }
  const result ended = dt_end_transaction();
  task.is_new = false;
  return saved != SUCCESS ? saved : ended;
}

struct pass_state {
  result outcome = SUCCESS;  // the code of the last step that set one
  bool finished = true;      // every row is finished or failed
  bool failed_rows = false;  // some row failed
  bool stop_walk = false;
  std::vector<uint32_t> removed;
  std::vector<pickcode_item*> done;  // finished in the store, to be given their final names
};

void give_up(pickcode_task& task, pickcode_item& item, pass_state& pass) {
  ignore_result(map_erase_node(task.downloads, item.file_index));
  ignore_result(map_erase_node(task.small_downloads, item.file_index));
  if (item.error == SUCCESS) item.error = task.task_error != SUCCESS ? task.task_error : PICKCODE_GIVEN_UP;
  // A file that was given up is a failure of the task, whatever else went well.
  if (task.task_error == SUCCESS) task.task_error = item.error;
  if (item.kind == item_kind::FILE) {
    ignore_result(
        dt_update_pickcode_task_status(task.store_id, item.file_index, row_status::FAILED, item.error));
    task.failed[item.file_index] = item.error;
  }
  pass.failed_rows = true;
  pass.removed.push_back(item.file_index);
  pass.outcome = PICKCODE_GIVEN_UP;
}

bool has_slot(const pickcode_task& task, const pickcode_item& item) {
  if (item.small_file) {
    return task.small_downloads.contains(item.file_index) || task.small_downloads.size() < SMALL_DOWNLOADS;
  }
  return task.downloads.empty() || task.downloads.contains(item.file_index);
}

void dispatch(pickcode_task& task, pickcode_item& item, pass_state& pass) {
  if (item.retry_count >= RETRIES) {
    give_up(task, item, pass);
    return;
  }
  if (!has_slot(task, item)) {
    pass.outcome = PICKCODE_NO_SLOT;
    return;
  }
  if (item.state.load() == item_state::FAILED) ++item.retry_count;
  const result sent = pickcode_parser_request(item, task.cookie);
  pass.outcome = sent;
  if (sent != SUCCESS) return;
  if (item.kind == item_kind::FILE) {
    (item.small_file ? task.small_downloads : task.downloads)[item.file_index] = RESERVED;
  }
  row_changed(dt_update_pickcode_task_status(task.store_id, item.file_index, row_status::DOWNLOADING, 0));
}

void take_parsed(pickcode_task& task, pickcode_item& item, pass_state& pass) {
  pickcode_parser_close(item);
  const bool single = task.kind == item_kind::FILE;
  if (item.kind == item_kind::FOLDER || single) task.total_size = item.file_size;
  if (task.is_new && item.kind == item_kind::FILE) {
    uint32_t free_kib = 0;
    if (ka_get_free_disk(task.save_directory, free_kib) == SUCCESS &&
        !has_room_for(free_kib, item.file_size)) {
      task.task_error = INSUFFICIENT_DISK_SPACE;
      fail_item(item, INSUFFICIENT_DISK_SPACE, RETRIES);
      pass.finished = pass.failed_rows = pass.stop_walk = true;
      return;
    }
  }
  if (item.kind == item_kind::FOLDER) {
    if (const result taken = take_folder(task, item, pass.finished, pass.failed_rows); taken != SUCCESS) {
      task.task_error = pass.outcome = taken;
      pass.finished = pass.failed_rows = true;
      pass.stop_walk = true;
      return;
    }
    pass.outcome = SUCCESS;
    pass.removed.push_back(item.file_index);
    return;
  }
  if (single) task.display_name = item.name;
  result code = SUCCESS;
  const std::string parent = parent_of(task, item, code);
  if (code == SUCCESS) code = pickcode_task_build_file_name(parent, item);
  if (code == SUCCESS)
    row_changed(dt_update_pickcode_task_filename(task.store_id, item.file_index, item.name));
  if (code != SUCCESS) {
    fail_item(item, code, RETRIES);
    task.task_error = pass.outcome = code;
    return;
  }
  if (item.file_size == 0) {
    code = create_empty_file(task, item, parent);
    if (code == SUCCESS) item.state.store(item_state::DONE, std::memory_order_release);
  } else if (item.small_file) {
    code = start_small_download(task, item, parent);
  } else {
    code = start_download(task, item, parent);
  }
  if (code != SUCCESS) {
    task.task_error = pass.outcome = code;
    pass.stop_walk = true;
    return;
  }
  pass.outcome = SUCCESS;
}

// A done file's row is finished in the store file before the file takes its final name. A process killed
// between the two leaves a finished row and the download name, which the next start renames; the other
// order would leave a final name whose row is not finished, and the file would come a second time beside it.
void take_done(pickcode_task& task, pickcode_item& item, pass_state& pass) {
  ignore_result(map_erase_node(task.downloads, item.file_index));
  ignore_result(map_erase_node(task.small_downloads, item.file_index));
  stop_engine_task(item);
  row_changed(dt_update_pickcode_task(task.store_id, item.file_index, item.file_size, row_status::FINISHED));
  pass.done.push_back(&item);
}

void name_done(pickcode_task& task, pickcode_item& item, pass_state& pass) {
  result code = SUCCESS;
  const std::string parent = parent_of(task, item, code);
  std::string final_name;
  if (code == SUCCESS) code = pickcode_task_rename_available_file_name(parent, item.name, final_name);
  if (code != SUCCESS) {
    // A file that is not under its final name is not done.
    fail_item(item, code, RETRIES);
    give_up(task, item, pass);
    return;
  }
  // The row names the file that the task wrote, for a destroy that deletes it.
  row_changed(dt_update_pickcode_task_filename(task.store_id, item.file_index, final_name));
  task.finished_bytes += item.file_size;
  if (task.kind == item_kind::FILE) {
    task.display_name = final_name;
    task.name_settled = true;
  }
  pass.removed.push_back(item.file_index);
}

// At a start: a finished file that was cut off before its rename is still under its download name. The
// name comes from the store's file, and is refused unless it is one entry of the file's folder.
void name_cut_off_file(const pickcode_task& task, const pickcode_row& row) {
  if (!is_download_name(row.file_name, row.pickcode) || !is_single_component(row.file_name)) return;
  std::string parent;
  if (pickcode_task_get_parent_path(task.save_directory, task.kind == item_kind::FOLDER, task.display_name,
                                    row.file_path, parent) != SUCCESS ||
      (!ka_file_exist(parent + row.file_name) && !ka_file_exist(parent + row.file_name + ".tmp"))) {
    return;
  }
  std::string final_name;
  if (pickcode_task_rename_available_file_name(parent, row.file_name, final_name) == SUCCESS)
    row_changed(dt_update_pickcode_task_filename(task.store_id, row.file_index, final_name));
}

std::unique_ptr<pickcode_item> item_of_row(const pickcode_task& task, const pickcode_row& row) {
  auto item = std::make_unique<pickcode_item>();
  item->pick_code = row.pickcode;
  item->relative_path = row.file_path;
  item->file_index = row.file_index;
  item->small_file =
      task.kind == item_kind::FOLDER && row.file_size != 0 && row.file_size <= SMALL_FILE_LIMIT;
  return item;
}

// Takes up to 200 unfinished rows that are neither held nor given up in this run, however many of the rows
// before them failed. Failed rows are tried again only at a start, and a row whose path the service gave
// wrong never is.
void refill(pickcode_task& task, const std::vector<pickcode_row>& rows, bool at_start) {
  if (task.items.size() > REFILL_BELOW) return;
  size_t taken = 0;
  for (const pickcode_row& row : rows) {
    if (taken >= LOADED_AT_ONCE) break;
    const bool retried =
        row.status == row_status::FAILED && at_start && result{row.error_code} != PICKCODE_BAD_NAME;
    if (row.status == row_status::FINISHED || (row.status == row_status::FAILED && !retried) ||
        task.items.contains(row.file_index) || task.failed.contains(row.file_index)) {
      continue;
    }
    task.items.emplace(row.file_index, item_of_row(task, row));
    ++taken;
  }
}

void decide(pickcode_task& task, const pass_state& pass) {
  const result error = task.task_error;
  const bool fatal = error == PICKCODE_MKDIR_FAILED || is_disk_full(error);
  const bool failed_rows = pass.failed_rows || !task.failed.empty();
  if (!fatal && !pass.finished) return;
  if (fatal || failed_rows) {
    task.state = pickcode_state::FAILED;
    // A folder that ends without some of its files says so, whether they were given up in this run or refused
    // in its listing; a folder stopped by an error of its own keeps that error.
    if (task.kind == item_kind::FOLDER && (!task.failed.empty() || task.task_error == SUCCESS))
      task.task_error = PICKCODE_FOLDER_INCOMPLETE;
    if (task.task_error == SUCCESS) task.task_error = PICKCODE_GIVEN_UP;
    return;
  }
  task.state = pickcode_state::SUCCESS;
  task.name_settled = true;
}

void free_task_items(pickcode_task& task) {
  for (auto& [index, item] : task.items) release_item(*item);
  task.items.clear();
  task.downloads.clear();
  task.small_downloads.clear();
}

void cancel_timers(pickcode_task& task) {
  for (msg_id* timer : {&task.pickcode_timer, &task.task_timer}) {
    if (*timer != NO_MESSAGE) cancel_message_by_msgid(*timer);
    *timer = NO_MESSAGE;
  }
}

// A task without rows yet: its one item is the pick code itself. A file's row is made at once.
result add_first_item(pickcode_task& task) {
  if (task.kind == item_kind::FILE) {
    DRAVEX_TRY(
        dt_save_pickcode_task(task.store_id, {.pickcode = task.pick_code, .file_name = task.display_name}));
  }
  auto item = std::make_unique<pickcode_item>();
  item->pick_code = task.pick_code;
  item->kind = task.kind;
  task.items.emplace(0, std::move(item));
  return SUCCESS;
}

// The sizes of the stored rows, the finished files among them under their final names, and the first
// unfinished rows as items. True when every row is finished.
bool take_stored_rows(pickcode_task& task, const std::vector<pickcode_row>& rows) {
  uint64_t total = 0;
  bool all_finished = true;
  for (const pickcode_row& row : rows) {
    total += row.file_size;
    if (row.status == row_status::FINISHED) {
      name_cut_off_file(task, row);
      task.finished_bytes += row.file_size;
    } else {
      all_finished = false;
    }
  }
  task.total_size = std::max(task.total_size, total);
  task.reported_bytes = std::max(task.reported_bytes, task.finished_bytes);
  if (!all_finished) refill(task, rows, true);
  return all_finished;
}

result start_timers(pickcode_task& task, uint32_t id) {
  task.pickcode_timer = start_timer(
      [id](const completion& done) {
        if (done.code == TIMED_OUT) pickcode_task_pickcode_timer_handler(id);
      },
      REPEAT_FOREVER, TIMER_INTERVAL);
  task.task_timer = start_timer(
      [id](const completion& done) {
        if (done.code == TIMED_OUT) pickcode_task_task_timer_handler(id);
      },
      REPEAT_FOREVER, TIMER_INTERVAL);
  return task.pickcode_timer == NO_MESSAGE || task.task_timer == NO_MESSAGE ? FAILURE : SUCCESS;
}

// Moves one item on by its state: a new or failed one is asked for (or given up when the disk is full), a
// parsed one is taken in, a done one is finished.
void step_item(pickcode_task& task, pickcode_item& item, pass_state& pass) {
  const item_state state = item.state.load(std::memory_order_acquire);
  if (state != item_state::DONE && state != item_state::FAILED) pass.finished = false;
  switch (state) {
    case item_state::NEW:
    case item_state::FAILED:
      if (state == item_state::FAILED) {
        pickcode_parser_close(item);
        if (item.retry_count < RETRIES) pass.finished = false;
      }
      if (is_disk_full(item.error) || is_disk_full(task.task_error)) {
        give_up(task, item, pass);
      } else {
        dispatch(task, item, pass);
      }
      break;
    case item_state::PARSED: take_parsed(task, item, pass); break;
    case item_state::DONE:
      pickcode_parser_close(item);
      take_done(task, item, pass);
      break;
    case item_state::REQUESTING:
    case item_state::DOWNLOADING: break;
  }
}

// After the walk: the done files named once their rows are saved, and their final names saved in turn, so
// that a kill soon after still leaves rows that name the files; the removed items freed, and the task's state
// decided.
void end_pass(pickcode_task& task, pass_state& pass) {
  if (!pass.done.empty()) ignore_result(dt_force_save_now());
  for (pickcode_item* item : pass.done) name_done(task, *item, pass);
  if (!pass.done.empty()) ignore_result(dt_force_save_now());
  for (const uint32_t index : pass.removed) {
    if (auto* item = map_find_node(task.items, index)) release_item(**item);
    ignore_result(map_erase_node(task.items, index));
  }
  if (!task.items.empty()) pass.finished = false;
  decide(task, pass);
  if (task.state == pickcode_state::SUCCESS || task.state == pickcode_state::FAILED) cancel_timers(task);
}

std::string cookie_line(std::string_view cookie) {
  return pickcode_cookie(cookie);
}

}  // namespace

result pickcode_task_init_module() {
  module().tasks.clear();
  module().initialised = true;
  return SUCCESS;
}

result pickcode_task_uninit_module() {
  if (!module().initialised) return PICKCODE_NOT_INITIALISED;
  while (!module().tasks.empty()) ignore_result(pickcode_task_stop(module().tasks.begin()->first));
  module().initialised = false;
  return SUCCESS;
}

result pickcode_task_create(std::string_view pick_code, std::string_view save_directory, uint32_t kind,
                            std::string_view cookie, uint32_t& id) {
  if (pick_code.empty() || pick_code.size() > PICK_CODE_LIMIT || save_directory.empty())
    return INVALID_MEMORY;
  if (cookie.size() > COOKIE_LIMIT) return PICKCODE_COOKIE_TOO_LONG;
  return guarded([&] {
    auto task = std::make_unique<pickcode_task>();
    task->id = module().next_id++;
    task->kind = kind == 1 ? item_kind::FOLDER : item_kind::FILE;
    task->pick_code = pick_code;
    task->save_directory = save_directory;
    if (!task->save_directory.ends_with('/') && !task->save_directory.ends_with('\\'))
      task->save_directory += '/';
    task->cookie = cookie_line(cookie);
    id = task->id;
    module().tasks.emplace(id, std::move(task));
    return SUCCESS;
  });
}

result pickcode_task_set_db_id(uint32_t id, uint32_t store_id) {
  pickcode_task* task = find_task(id);
  if (task == nullptr) return INVALID_TASK_ID;
  task->store_id = store_id;
  std::vector<pickcode_row> rows;
  DRAVEX_TRY(dt_get_all_pickcode_rows(store_id, rows));
  task->is_new = rows.empty();
  return SUCCESS;
}

result pickcode_task_set_info(uint32_t id, bool keep_name, std::string_view name, uint64_t total_size,
                              uint64_t reported) {
  pickcode_task* task = find_task(id);
  if (task == nullptr) return INVALID_TASK_ID;
  if (task->is_new) return SUCCESS;
  // A name that the manager took over from the task is the directory or file that the first run made:
  // resuming goes on in it. Else the name is the lookup's "name(code)": without the code, and for a folder
  // one that no other directory or file has.
  task->display_name = name;
  const std::string suffix = "(" + task->pick_code + ")";
  if (!keep_name && task->display_name.ends_with(suffix) && task->display_name.size() > suffix.size()) {
    task->display_name.resize(task->display_name.size() - suffix.size());
  }
  if (!keep_name && task->kind == item_kind::FOLDER && !task->display_name.empty()) {
    const std::string cut = task->display_name;
    for (uint32_t counter = 1; ka_file_exist(task->save_directory + task->display_name); ++counter) {
      task->display_name = cut + "(" + std::to_string(counter) + ")";
    }
  }
  task->total_size = total_size;
  task->reported_bytes = reported;
  return SUCCESS;
}

result pickcode_task_start(uint32_t id) {
  pickcode_task* task = find_task(id);
  if (task == nullptr) return INVALID_TASK_ID;
  const result started = guarded([&] {
    task->finished_bytes = 0;
    std::vector<pickcode_row> rows;
    DRAVEX_TRY(dt_get_all_pickcode_rows(task->store_id, rows));
    if (rows.empty()) {
      DRAVEX_TRY(add_first_item(*task));
    } else if (take_stored_rows(*task, rows)) {
      task->state = pickcode_state::SUCCESS;
      task->name_settled = true;
      return SUCCESS;
    }
    DRAVEX_TRY(start_timers(*task, id));
    task->state = pickcode_state::RUNNING;
    return SUCCESS;
  });
  if (started != SUCCESS) ignore_result(pickcode_task_stop(id));
  return started;
}

result pickcode_task_stop(uint32_t id) {
  pickcode_task* task = find_task(id);
  if (task == nullptr) return INVALID_TASK_ID;
  cancel_timers(*task);
  free_task_items(*task);
  task->state = pickcode_state::RELEASED;
  ignore_result(map_erase_node(module().tasks, id));
  return SUCCESS;
}

void pickcode_task_pickcode_timer_handler(uint32_t id) {
  pickcode_task* task = find_task(id);
  if (task == nullptr || (task->state != pickcode_state::CREATED && task->state != pickcode_state::RUNNING))
    return;
  ignore_result(guarded([&] {
    std::vector<pickcode_row> rows;
    DRAVEX_TRY(dt_get_all_pickcode_rows(task->store_id, rows));
    pass_state pass;
    for (const pickcode_row& row : rows) {
      if (row.status != row_status::FINISHED && row.status != row_status::FAILED) pass.finished = false;
      if (row.status == row_status::FAILED) pass.failed_rows = true;
    }
    if (rows.empty()) pass.finished = false;
    refill(*task, rows, false);
    for (auto& [index, held] : task->items) {
      if (pass.stop_walk) break;
      step_item(*task, *held, pass);
    }
    end_pass(*task, pass);
    return SUCCESS;
  }));
}

void pickcode_task_task_timer_handler(uint32_t id) {
  pickcode_task* task = find_task(id);
  if (task == nullptr) return;
  for (const auto& [index, engine_id] : task->downloads) {
    if (engine_id <= 0) continue;
    auto* held = map_find_node(task->items, index);
    if (held == nullptr) continue;
    pickcode_item& item = **held;
    og_task_info row{};
    if (iog_get_task_info(static_cast<uint32_t>(engine_id), &row) != SUCCESS) continue;
    if (row.state == OG_TASK_FAILED) {
      task->task_error = result{row.error_code};
      fail_item(item, result{row.error_code});
    } else if (row.state == OG_TASK_SUCCESS) {
      item.state.store(item_state::DONE, std::memory_order_release);
    } else if (row.state == OG_TASK_STOPPED) {
      // A task that was stopped under us has not finished its file.
      fail_item(item, PICKCODE_TRANSFER_FAILED);
    }
  }
}

result pickcode_task_get_info(uint32_t id, og_task_info& row) {
  pickcode_task* task = find_task(id);
  if (task == nullptr) return INVALID_TASK_ID;
  row = {};
  row.task_id = id;
  row.error_code = task->task_error;
  row.file_size = task->total_size;
  row.state = task->state == pickcode_state::SUCCESS  ? OG_TASK_SUCCESS
              : task->state == pickcode_state::FAILED ? OG_TASK_FAILED
                                                      : OG_TASK_RUNNING;
  uint64_t downloading = 0;
  bool newly_counted = false;
  for (const auto& [index, held] : task->items) {
    pickcode_item& item = *held;
    if (item.engine_task_id == 0 || item.state.load() != item_state::DOWNLOADING) continue;
    og_task_info engine{};
    if (iog_get_task_info(item.engine_task_id, &engine) != SUCCESS) continue;
    if (engine.state == OG_TASK_RUNNING) {
      row.speed += engine.speed;
      row.server_speed += engine.server_speed;
      row.peer_speed += engine.peer_speed;
      row.upload_speed += engine.upload_speed;
    }
    row.working_server_pipes += engine.working_server_pipes;
    row.connecting_server_pipes += engine.connecting_server_pipes;
    downloading += engine.downloaded_size;
    // The bytes that a file had before it was counted are no growth of this second.
    if (!item.counted) newly_counted = item.counted = true;
  }
  const uint64_t before = task->reported_bytes;
  if (task->state == pickcode_state::SUCCESS) {
    task->reported_bytes = task->total_size;
  } else {
    task->reported_bytes = std::max(task->reported_bytes, task->finished_bytes + downloading);
  }
  const bool grew = before != 0 && !newly_counted && task->state != pickcode_state::SUCCESS &&
                    task->reported_bytes > before;
  row.speed = task->speed.report(row.speed, grew ? task->reported_bytes - before : 0);
  row.downloaded_size = task->reported_bytes;
  // A folder's directory is there once it has a name; a file has its name when it is done.
  const bool named = task->kind == item_kind::FOLDER ? !task->display_name.empty() : task->name_settled;
  row.file_state = named ? OG_FILE_CREATED : OG_FILE_NOT_CREATED;
  return SUCCESS;
}

result pickcode_task_get_file_name(uint32_t id, std::string& name) {
  const pickcode_task* task = find_task(id);
  if (task == nullptr) return INVALID_TASK_ID;
  name = task->display_name;
  return SUCCESS;
}

namespace {

constexpr size_t ERROR_PATH_LIMIT = 511;

void copy_text(char (&field)[512], std::string_view text) {
  const size_t length = std::min(text.size(), sizeof(field) - 1);
  std::copy_n(text.data(), length, field);
  field[length] = '\0';
}

// A lookup outside any task: its item lives until the service has answered.
struct lookup {
  pickcode_item item;
  uint32_t task_id = 0;
  msg_id timer = NO_MESSAGE;
};

map<uint32_t, std::unique_ptr<lookup>>& lookups() {
  static map<uint32_t, std::unique_ptr<lookup>> pending;
  return pending;
}

}  // namespace

result pickcode_task_get_error_list(uint32_t store_id, std::span<pickcode_error_item> items,
                                    uint32_t& count) {
  return guarded([&] {
    std::vector<pickcode_row> rows;
    DRAVEX_TRY(dt_get_all_pickcode_rows(store_id, rows));
    std::erase_if(rows, [](const pickcode_row& row) { return row.status != row_status::FAILED; });
    const size_t room = std::min<size_t>(count, items.size());
    count = static_cast<uint32_t>(rows.size());
    std::string task_name;
    ignore_result(dt_get_task_filename(store_id, task_name));
    const std::string share = zo_settings_get_str(setting::PICKCODE_HOST, DEFAULT_PICKCODE_HOST);
    for (size_t index = 0; index < std::min(room, rows.size()); ++index) {
      const pickcode_row& row = rows[index];
      pickcode_error_item& entry = items[index];
      entry = {.task_id = store_id,
               .file_index = row.file_index,
               .error_code = row.error_code,
               .file_size = row.file_size};
      copy_text(entry.file_name,
                row.file_name.empty() ? "http://" + share + "/file/" + row.pickcode : row.file_name);
      std::string path = task_name;
      if (!row.file_path.empty()) path += "/" + row.file_path;
      copy_text(entry.file_path, path.substr(0, ERROR_PATH_LIMIT));
    }
    return room >= rows.size() ? SUCCESS : FAILURE;
  });
}

result pickcode_task_parse_info(std::string_view pick_code, uint32_t kind, std::string_view cookie,
                                uint32_t task_id) {
  if (pick_code.empty() || pick_code.size() > PICK_CODE_LIMIT) return INVALID_MEMORY;
  return guarded([&] {
    static uint32_t next_lookup = 1;
    const uint32_t key = next_lookup++;
    auto pending = std::make_unique<lookup>();
    pending->task_id = task_id;
    pending->item.pick_code = pick_code;
    pending->item.kind = kind == 1 ? item_kind::FOLDER : item_kind::FILE;
    lookup& started = *pending;
    lookups().emplace(key, std::move(pending));
    started.timer = start_timer(
        [key](const completion& done) {
          if (done.code != TIMED_OUT) return;
          auto* found = map_find_node(lookups(), key);
          if (found == nullptr) return;
          lookup& waiting = **found;
          const item_state state = waiting.item.state.load(std::memory_order_acquire);
          if (state != item_state::PARSED && state != item_state::FAILED) return;
          if (state == item_state::PARSED) {
            ignore_result(
                dt_pickcode_parse_info_handler(waiting.item.name + "(" + waiting.item.pick_code + ")",
                                               waiting.item.file_size, waiting.task_id));
          }
          pickcode_parser_close(waiting.item);
          cancel_message_by_msgid(waiting.timer);
          ignore_result(map_erase_node(lookups(), key));
        },
        REPEAT_FOREVER, TIMER_INTERVAL);
    const result sent = started.timer == NO_MESSAGE
                            ? FAILURE
                            : pickcode_parser_request(started.item, pickcode_cookie(cookie));
    if (sent != SUCCESS) {
      if (started.timer != NO_MESSAGE) cancel_message_by_msgid(started.timer);
      pickcode_parser_close(started.item);
      ignore_result(map_erase_node(lookups(), key));
    }
    return sent;
  });
}

}  // namespace dravex
