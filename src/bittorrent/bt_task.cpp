// A BitTorrent task's life: creation from a torrent or a magnet link, start, the refresh every second,
// stop and deletion, and the kind's table through which the task manager reaches it.
#include "bittorrent/bt_task.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "bittorrent/bt_magnet_peers.h"
#include "bittorrent/bt_peer_pipe.h"
#include "bittorrent/bt_report.h"
#include "bittorrent/bt_task_internal.h"
#include "core/connect_manager/admission.h"
#include "formats/seed_info.h"
#include "formats/torrent_queries.h"
#include "platform/os/clock.h"
#include "platform/os/directory.h"
#include "services/quenzo/quenzo_client.h"

namespace dravex {
namespace {

// What a magnet task downloads of its torrent: no padding, no tiny files, and a bounded number of files.
constexpr std::string_view PADDING_FILE_PREFIX = "_____padding_file";
constexpr uint64_t MAGNET_MIN_FILE_SIZE = 512;
constexpr size_t MAGNET_MAX_FILES = 300;

struct bt_module {
  event_loop* core = nullptr;
};

bt_module g_bt_module;

bt_task& as_bt(download_task& task) {
  return static_cast<bt_task&>(task);
}
const bt_task& as_bt(const download_task& task) {
  return static_cast<const bt_task&>(task);
}

// The selection must name each file of the torrent at most once.
result check_selection(const torrent_parser& torrent, std::span<const uint32_t> selected) {
  if (selected.empty() || selected.size() > torrent.files.size()) return ZO_INVALID_FILE_INDEX;
  std::vector<uint32_t> sorted{selected.begin(), selected.end()};
  std::ranges::sort(sorted);
  if (std::ranges::adjacent_find(sorted) != sorted.end() || sorted.back() >= torrent.files.size())
    return ZO_INVALID_FILE_INDEX;
  return SUCCESS;
}

// A piece that a selected file shares with one that is not selected is verified on that file's bytes where
// they lie. Without the names, such a piece waits for its bytes in the piece-boundary file.
void name_unselected_files(bt_task& task, const torrent_parser& all, const set<uint32_t>& chosen) {
  if (all.files.size() != task.torrent.files.size()) return;
  task.unselected_names.assign(all.files.size(), {});
  for (uint32_t index = 0; index < all.files.size(); ++index) {
    if (!chosen.contains(index)) task.unselected_names[index] = all.files[index].path + all.files[index].name;
  }
}

torrent_options names_of_all_files(conversion_mode mode) {
  return {.mode = mode, .keep_piece_hashes = false, .only_names_the_mode_holds = true};
}

result init_torrent(bt_task& task, std::string_view torrent_path, std::span<const uint32_t> selected,
                    const info_hash_lookup& others) {
  if (!ka_file_exist(task.save_path)) return DT_ERR_INVALID_FILE_PATH;
  set<uint32_t> chosen;
  for (const uint32_t index : selected) {
    if (!chosen.insert(index).second) return ZO_INVALID_FILE_INDEX;
  }
  torrent_parser torrent;
  DRAVEX_TRY(tp_parse_seed(torrent_path, {.mode = task.mode, .selected_files = &chosen}, torrent));
  // Before anything on disk is touched: the other task owns these files.
  if (others && others(tp_get_file_info_hash(torrent))) return DT_ERR_ORIGIN_RESOURCE_EXIST;
  DRAVEX_TRY(check_selection(torrent, selected));
  // Its files that are not selected are named too, and may not take the working names of those that are,
  // in this mode or as the torrent writes them. One whose name this mode cannot hold is never read.
  torrent_parser all;
  DRAVEX_TRY(tp_parse_seed(torrent_path, names_of_all_files(task.mode), all));
  bt_layout layout;
  DRAVEX_TRY(make_bt_layout(torrent, layout));
  task.torrent = std::move(torrent);
  task.layout = std::move(layout);
  name_unselected_files(task, all, chosen);
  task.verified_pieces.assign(task.layout.piece_count, false);
  bfm_load_boundary_record(task);
  task.file_size = 0;
  for (const uint32_t index : selected) task.file_size += task.torrent.files[index].size;
  DRAVEX_TRY(bfm_init_sub_files(task, selected));
  bbf_init(task);
  return SUCCESS;
}

// The files that a magnet task downloads, in index order: none whose name the task's mode cannot hold.
std::vector<uint32_t> magnet_selection(const torrent_parser& torrent) {
  std::vector<uint32_t> chosen;
  for (uint32_t index = 0; index < torrent.files.size() && chosen.size() < MAGNET_MAX_FILES; ++index) {
    const torrent_file& file = torrent.files[index];
    if (file.size >= MAGNET_MIN_FILE_SIZE && !file.name.empty() &&
        !file.name.starts_with(PADDING_FILE_PREFIX))
      chosen.push_back(index);
  }
  return chosen;
}

// The torrent is there: the task becomes a torrent task over it, keeping its place in the list.
void init_magnet_core(bt_task& task, const std::string& torrent_path) {
  torrent_parser names;
  std::vector<uint32_t> selected;
  if (tp_parse_seed(torrent_path, names_of_all_files(task.mode), names) == SUCCESS)
    selected = magnet_selection(names);
  if (init_torrent(task, torrent_path, selected, {}) != SUCCESS) {
    // The record stays in the task list and is freed once, at its deletion.
    task.sub_files.clear();
    task.waiting.clear();
    dt_failure_exit(task, BT_ERR_MAGNET_INIT_FAILED);
    return;
  }
  host_records made = make_host_records(task.sub_files);
  for (;;) {
    if (auto writing = task.records.begin_write_data()) {
      *writing = std::move(made);
      break;
    }
    ka_sleep(std::chrono::milliseconds{1});  // a host thread is copying one record
  }
  // The task runs already: the queries that the start of a torrent task begins, begin now, and an offline
  // commit that waited for the torrent goes out.
  bt_start_res_query_bt_tracker(task);
  bt_start_res_query_dht(task);
  quenzo_on_magnet_metadata(task);
}

void update_magnet(bt_task& task) {
  switch (task.magnet->status) {
    case magnet_status::fetching: return;
    case magnet_status::failed:
      bm_destroy_task(std::move(task.magnet));
      return dt_failure_exit(task, BT_ERR_METADATA_FAILED);
    case magnet_status::ready: {
      const std::string torrent_path = bm_get_seed_full_path(*task.magnet);
      bm_destroy_task(std::move(task.magnet));
      return init_magnet_core(task, torrent_path);
    }
  }
}

result bt_start(download_task& head) {
  bt_task& task = as_bt(head);
  start_task(task);
  cm_resume_pipes(task.connections);
  if (task.magnet) return SUCCESS;  // it fetches the torrent by itself
  bt_start_res_query_bt_tracker(task);
  bt_start_res_query_dht(task);
  // The first sub-file opens at once rather than at the next tick.
  bfm_dispatch(task);
  bt_query_hub_for_open_file(task);
  return SUCCESS;
}

result bt_stop(download_task& head) {
  bt_task& task = as_bt(head);
  stop_task(task);
  cm_pause_pipes(task.connections);
  bt_stop_res_queries(task);
  bt_clear_accelerate(task);
  return SUCCESS;
}

void bt_close(download_task& head) {
  bt_task& task = as_bt(head);
  task.closing = true;
  ds_stop_dispatcher(task.dispatch);
  cm_uninit_connect_manager(task.connections);
  bm_destroy_task(std::move(task.magnet));
  bt_stop_res_queries(task);
  bt_clear_accelerate(task);
  task.verifier.cancel();
  bbf_close(task, [&task] {
    if (bfm_close_all(task)) bt_notify_file_closing_result_event(task);
  });
  if (bfm_close_all(task)) bt_notify_file_closing_result_event(task);  // else the last close does
}

void bt_destroy(download_task& head) {
  delete &as_bt(head);
}

// The status word sets the state; the figures follow the sub-files.
void bt_update(download_task& head) {
  bt_task& task = as_bt(head);
  if (task.state != download_task_state::RUNNING || task.magnet) return;
  if (task.status == STATUS_SUCCESS) {
    task.state = download_task_state::SUCCEEDED;
    task.error_code = SUCCESS;
    bt_report_success(task);
  } else if (task.status != STATUS_RUNNING) {
    dt_failure_exit(task, task.status);
  }
  task.percent = bfm_total_percent(task);
  task.downloaded_size = bfm_total_downloaded(task);
  task.written_size = bfm_total_written(task);
  dt_update_task_info(task);
  write_host_records(task);
}

void bt_on_second(download_task& head) {
  bt_task& task = as_bt(head);
  if (task.state != download_task_state::RUNNING) return;
  if (task.magnet) return update_magnet(task);
  bfm_dispatch(task);
  bt_query_hub_for_open_file(task);
  bt_refresh_accelerations(task);
  // What fails here has marked its sub-file; the task goes on with the others.
  if (task.state == download_task_state::RUNNING && task.accelerated.empty())
    ignore_result(bt_start_next_accelerate(task));
  write_host_records(task);
}

bool bt_has_info_hash(download_task& head, const content_id& info_hash) {
  const bt_task& task = as_bt(head);
  return !task.is_magnet && tp_get_file_info_hash(task.torrent) == info_hash;
}

result bt_read_file_info(const download_task& head, uint32_t file_index, bt_file_info_for_user& info) {
  return read_host_record(as_bt(head), file_index, info);
}

result bt_get_file_indexes(download_task& head, uint32_t& count, uint32_t* file_indexes) {
  const bt_task& task = as_bt(head);
  if (file_indexes == nullptr) return TM_ERR_INVALID_PARAMETER;
  const uint32_t capacity = std::exchange(count, static_cast<uint32_t>(task.sub_files.size()));
  if (capacity < task.sub_files.size()) return TM_ERR_BUFFER_NOT_ENOUGH;
  std::fill_n(file_indexes, capacity, 0);
  for (uint32_t* out = file_indexes; const auto& entry : task.sub_files) *out++ = entry.first;
  return SUCCESS;
}

result bt_get_file_path_and_name(download_task& head, uint32_t file_index, std::string& path,
                                 std::string& name) {
  const bt_task& task = as_bt(head);
  if (file_index >= task.torrent.files.size()) return ZO_INVALID_FILE_INDEX;
  const torrent_file& file = task.torrent.files[file_index];
  if (file.name.empty()) return BT_ERR_FILE_NOT_SELECTED;
  path = file.path;
  name = file.name;
  return SUCCESS;
}

constexpr task_functions BT_FUNCTIONS{
    .kind = task_kind::BITTORRENT,
    .start = bt_start,
    .stop = bt_stop,
    .close = bt_close,
    .destroy = bt_destroy,
    .update = bt_update,
    .on_second = bt_on_second,
    .get_file_name = nullptr,
    .add_origin = nullptr,
    .set_origin_mode = nullptr,
    .get_identity = nullptr,
    .find_gcid = nullptr,
    .has_cid = nullptr,
    .has_info_hash = bt_has_info_hash,
    .is_shub_ok = nullptr,
    .has_hub_hashes = nullptr,
    .is_vod_check_data = nullptr,
    .read_file_info = bt_read_file_info,
    .get_file_indexes = bt_get_file_indexes,
    .get_file_path_and_name = bt_get_file_path_and_name,
};

std::unique_ptr<bt_task> new_task(std::string_view save_path, uint32_t mode, result& code) {
  auto task = std::make_unique<bt_task>();
  task->functions = &BT_FUNCTIONS;
  task->save_path = save_path;
  cm_init_connect_manager(task->connections, {.owner = task.get(),
                                              .type = pipe_interface_type::bt,
                                              .functions = bdm_pipe_functions(*task),
                                              .abandon = [&owner = *task](resource& source) {
                                                bdm_can_abandon_resource(owner, source);
                                              }});
  ds_init_dispatcher(task->dispatch, bdm_dispatcher_interface(*task), task->connections);
  code = tp_resolve_mode(core_tp_module(), mode, task->mode);
  return task;
}

}  // namespace

// Only what this task made goes, with the files that it finished: one that it has not finished under its
// name (of another size, or not yet verified there) may be the user's own.
void bt_notify_file_closing_result_event(bt_task& task) {
  if (!bbf_is_closed(task) || task.dead_record_jobs > 0) return;  // their end finishes the deletion
  if (task.remove_files || task.boundary_file.discard) bbf_delete_files(task);
  if (task.remove_files) {
    for (const auto& [index, sub_file] : task.sub_files) {
      const std::string name = bfm_full_name(task, index);
      if (sub_file.status == sub_file_status::SUCCEEDED) ignore_result(ka_delete_file(name));
      delete_download_files(name + std::string{BT_TUD_SUFFIX});
    }
    // The sub-files' own folders go once they are empty, a folder inside another first; the save path
    // stays, and so does a folder that holds none of them.
    std::set<std::string> folders;
    for (const auto& [index, sub_file] : task.sub_files) {
      if (!torrent_file_of(task, index).path.empty()) folders.insert(sub_file_directory(task, index));
    }
    std::for_each(folders.rbegin(), folders.rend(),
                  [](const std::string& folder) { ignore_result(ka_rmdir(folder)); });
  }
  dt_notify_file_closed(task);
}

event_loop& bt_core_loop() {
  return *g_bt_module.core;
}

result init_bt_download_module(event_loop& core) {
  g_bt_module.core = &core;
  // Peers that a tracker or the DHT names; a known one is refused, and that is no fault of the answer.
  const auto add_peer = [](download_task& owner, uint32_t address, uint16_t port) {
    ignore_result(bt_add_bt_peer_resource(owner, address, port));
  };
  DRAVEX_TRY(res_query_register_add_bt_res_handler(add_peer));
  DRAVEX_TRY(res_query_register_dht_res_handler(add_peer));
  init_bt_data_pipe();
  bt_register_magnet_hooks();
  return SUCCESS;
}

void uninit_bt_download_module() {
  ignore_result(res_query_register_add_bt_res_handler({}));
  ignore_result(res_query_register_dht_res_handler({}));
  bm_release_closing_downloads();
  g_bt_module.core = nullptr;
}

result bt_create_task(const bt_task_param& param, const info_hash_lookup& others, task_ptr& created) {
  result code = SUCCESS;
  std::unique_ptr<bt_task> task = new_task(param.save_path, param.mode, code);
  DRAVEX_TRY(code);
  DRAVEX_TRY(init_torrent(*task, param.torrent_path, param.file_indexes, others));
  *task->records.begin_write_data() = make_host_records(task->sub_files);
  created.reset(task.release());
  return SUCCESS;
}

result bt_add_bt_peer_resource(download_task& head, uint32_t address, uint16_t port) {
  if (head.kind() != task_kind::BITTORRENT) return DT_ERR_INVALID_DOWNLOAD_TASK;
  bt_task& task = as_bt(head);
  if (task.magnet) return bmt_add_bt_resource(*task.magnet, address, port);
  peer_source peer{.address = address, .tcp_port = port};
  std::ranges::copy(tp_get_file_info_hash(task.torrent), peer.content_id.begin());
  return cm_add_bt_resource(task.connections, peer);
}

result bt_create_magnet_task(const bt_magnet_param& param, task_ptr& created) {
  result code = SUCCESS;
  std::unique_ptr<bt_task> task = new_task(param.save_path, param.mode, code);
  DRAVEX_TRY(code);
  task->is_magnet = true;
  DRAVEX_TRY(bm_create_task(*task, param.url, param.save_path, task->magnet));
  created.reset(task.release());
  return SUCCESS;
}

}  // namespace dravex
