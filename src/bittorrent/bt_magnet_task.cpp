// A magnet task's life: the torrent cache's download, the peers' metadata and the torrent file they end in.
#include "bittorrent/bt_magnet_task.h"

#include <list>
#include <set>

#include "bittorrent/bt_task_internal.h"
#include "core/connect_manager/admission.h"
#include "formats/torrent_parser.h"
#include "p2sp/p2sp_task.h"
#include "platform/codecs/hex.h"
#include "platform/os/directory.h"
#include "services/res_query/res_query.h"

namespace dravex {
namespace {

constexpr size_t MAX_LINK_LENGTH = 2048;
constexpr size_t MAX_DIRECTORY_LENGTH = 512;

bt_magnet_setting g_setting;

// Internal downloads on their way out: each record goes when its files have closed.
std::list<task_ptr> g_closing_downloads;

// A closing pipe no longer knows its task, so its copy is looked for in each.
std::set<bt_magnet_task*> g_live_magnets;

// The cache download belongs to no host, so the task manager hears nothing of its end.
void close_internal_download(task_ptr download, bool remove_files) {
  if (download->is_active()) ignore_result(download->functions->stop(*download));
  if (remove_files) dt_remove_task_tmp_file(*download);
  download_task& closing = *g_closing_downloads.emplace_back(std::move(download));
  dt_close_task(closing, [record = &closing] {
    std::erase_if(g_closing_downloads, [&](const task_ptr& task) { return task.get() == record; });
  });
}

bt_magnet_task* magnet_of(download_task& owner) {
  bt_task* task = bt_task_of(owner);
  return task ? task->magnet.get() : nullptr;
}

// A file that does not parse is deleted; one of another torrent is left alone. Its names are taken as
// written: one that the task's character set cannot hold says nothing against the torrent.
bool verify_torrent(const bt_magnet_task& task, const std::string& name) {
  const std::string path = task.directory + name;
  torrent_parser torrent;
  if (tp_parse_seed(path, {.mode = conversion_mode::AS_WRITTEN, .keep_piece_hashes = false}, torrent) !=
      SUCCESS) {
    ignore_result(ka_delete_file(path));
    return false;
  }
  return torrent.info_hash == task.link.info_hash;
}

void query_trackers(bt_magnet_task& task) {
  download_task& owner = *task.owner;
  for (const std::string& tracker : task.link.trackers) {
    ignore_result(res_query_bt_tracker(
        owner,
        [](download_task& answered, result outcome) {
          if (bt_magnet_task* magnet = magnet_of(answered)) bmt_bt_tracker_callback(*magnet, outcome);
        },
        tracker, task.link.info_hash));
  }
  task.tracker_state = query_state::cancelled;
}

void query_dht(bt_magnet_task& task) {
  task.dht_state =
      res_query_dht(*task.owner, task.link.info_hash) == SUCCESS ? query_state::running : query_state::failed;
}

result start_cache_download(bt_magnet_task& task) {
  const std::string url = bm_cache_url(g_setting.torrent_cache_host, task.link.info_hash);
  const url_task_param param{.url = url, .path = task.directory, .name = task.torrent_name};
  // The download is the magnet task's own: no other task's file is ever the same.
  const task_lookup nobody{.has_gcid = [](const content_id&) { return false; },
                           .has_cid = [](const content_id&) { return false; }};
  task_ptr download;
  result code = pt_create_new_task_by_url(param, nobody, download);
  if (code == DT_ERR_FILE_EXIST) code = pt_create_continue_task_by_url(param, nobody, download);
  if (code == SUCCESS) code = download->functions->start(*download);
  if (code != SUCCESS) {
    if (download) close_internal_download(std::move(download), true);
    return code;
  }
  task.cache_download = std::move(download);
  return SUCCESS;
}

void stop_trackers(bt_magnet_task& task) {
  if (task.owner && res_query_bt_tracker_exist(*task.owner)) {
    ignore_result(res_query_cancel(*task.owner, static_cast<uint32_t>(bt_query_kind::tracker)));
    task.tracker_state = query_state::cancelled;
  }
  task.tracker_retry.cancel();
}

void stop_dht(bt_magnet_task& task) {
  if (task.dht_state != query_state::running) return;
  ignore_result(res_query_cancel(*task.owner, static_cast<uint32_t>(bt_query_kind::dht)));
  task.dht_state = query_state::cancelled;
}

void bmt_stop(bt_magnet_task& task) {
  stop_trackers(task);
  stop_dht(task);
  if (task.cache_download) close_internal_download(std::move(task.cache_download), true);
  task.update_timer.cancel();
  if (task.connections) {
    cm_uninit_connect_manager(*task.connections);
    task.connections.reset();
  }
}

// The cache download ends as "<HASH>.torrent.tmp", while the task looks for "<HASH>.torrent".
void finish_cache_download(bt_magnet_task& task) {
  const std::string finished = task.directory + task.torrent_name + std::string{FINISHED_SUFFIX};
  close_internal_download(std::move(task.cache_download), false);
  const std::string torrent = task.directory + task.torrent_name;
  if (ka_rename_file(finished, torrent) != SUCCESS) {
    task.status = magnet_status::failed;
    return;
  }
  if (verify_torrent(task, task.torrent_name)) {
    task.status = magnet_status::ready;
    return bmt_stop(task);
  }
  // Ours, and wrong: it would stand in the way of the next try.
  ignore_result(ka_delete_file(torrent));
  task.status = magnet_status::failed;
}

result bmt_start(bt_magnet_task& task) {
  task.update_timer.start_repeating(MAGNET_UPDATE, [&task] { bmt_update(task); });
  task.connections = std::make_unique<connect_manager>();
  cm_init_connect_manager(*task.connections, {.owner = task.owner, .type = pipe_interface_type::magnet});
  if (ka_file_exist(task.directory + task.torrent_name) && verify_torrent(task, task.torrent_name)) {
    task.status = magnet_status::ready;
    bmt_stop(task);
    return SUCCESS;
  }
  query_trackers(task);
  query_dht(task);
  // Without a cache download the peers may still bring the metadata.
  ignore_result(start_cache_download(task));
  return SUCCESS;
}

std::string trimmed(std::string_view link) {
  const size_t end = link.find_last_not_of(' ');
  return std::string{link.substr(0, end == std::string_view::npos ? 0 : end + 1)};
}

}  // namespace

bt_magnet_setting& bt_magnet_settings() {
  return g_setting;
}

bt_magnet_task::~bt_magnet_task() {
  g_live_magnets.erase(this);
  // At the engine's end nothing waits for files any more: the download goes as the task manager's go.
  cache_download.reset();
  bmt_stop(*this);
}

std::string bm_cache_url(std::string_view host, const sha1_digest& info_hash) {
  return "http://" + std::string{host} + "/" + str2hex(std::span{info_hash}.first<1>()) + "/" +
         str2hex(std::span{info_hash}.last<1>()) + "/" + str2hex(info_hash) + ".torrent";
}

result bm_create_task(download_task& owner, std::string_view link, std::string_view directory,
                      std::unique_ptr<bt_magnet_task>& created) {
  const std::string text = trimmed(link);
  if (text.size() > MAX_LINK_LENGTH || directory.size() > MAX_DIRECTORY_LENGTH)
    return TM_ERR_INVALID_PARAMETER;
  auto task = std::make_unique<bt_magnet_task>();
  DRAVEX_TRY(parse_magnet_link(text, task->link));
  task->owner = &owner;
  task->directory = directory;
  if (!task->directory.ends_with('/')) task->directory += '/';
  task->torrent_name = magnet_torrent_name(task->link.info_hash);
  task->metadata.init(task->directory, task->link.info_hash);
  g_live_magnets.insert(task.get());
  DRAVEX_TRY(bmt_start(*task));
  created = std::move(task);
  return SUCCESS;
}

void bm_destroy_task(std::unique_ptr<bt_magnet_task> task) {
  if (task) bmt_stop(*task);
}

std::string bm_get_seed_full_path(const bt_magnet_task& task) {
  return task.directory + task.torrent_name;
}

result bmt_add_bt_resource(bt_magnet_task& task, uint32_t address, uint16_t port) {
  if (!task.connections) return SUCCESS;
  peer_source peer{.address = address, .tcp_port = port};
  peer.content_id = task.link.info_hash;
  ignore_result(cm_add_bt_resource(*task.connections, peer));  // a known peer is no news
  return SUCCESS;
}

void bmt_update(bt_magnet_task& task) {
  if (task.status != magnet_status::fetching || !task.connections) return;
  if (task.cache_download) {
    download_task& download = *task.cache_download;
    download.functions->update(download);
    if (download.state == download_task_state::SUCCEEDED) return finish_cache_download(task);
    // A cache download that failed is of no more use; the peers may still bring the metadata.
    if (download.state == download_task_state::FAILED) {
      close_internal_download(std::move(task.cache_download), true);
    }
  }
  const bool cache_idle =
      task.cache_download && task.cache_download->connections.idle_passes >= CACHE_DOWNLOAD_IDLE_LIMIT;
  if (!cm_is_idle_status(*task.connections, NO_FILE_INDEX) && !cache_idle) {
    cm_create_pipes(*task.connections);
  } else {
    task.status = magnet_status::failed;
    bmt_stop(task);
  }
}

void bmt_bt_tracker_callback(bt_magnet_task& task, result outcome) {
  if (outcome == SUCCESS) {
    task.tracker_state = query_state::answered;
    if (task.connections) cm_create_pipes(*task.connections);
  } else if (task.tracker_state != query_state::answered) {
    task.tracker_state = query_state::failed;
  }
  if (task.tracker_retry.is_running() || res_query_bt_tracker_exist(*task.owner)) return;
  task.tracker_retry.start_once(MAGNET_TRACKER_RETRY, [&task] { query_trackers(task); });
}

bt_magnet_task* bt_magnet_task_of(const data_pipe& pipe) {
  download_task* owner = dp_get_task_ptr(pipe);
  return owner ? magnet_of(*owner) : nullptr;
}

result bt_magnet_data_manager_set_metadata_size(bt_magnet_task& task, const data_pipe& pipe,
                                                uint32_t metadata_size) {
  return task.metadata.set_metadata_size(pipe, metadata_size);
}

void bt_magnet_logic_set_metadata_type(bt_magnet_task& task, const data_pipe& pipe, uint8_t metadata_id) {
  task.metadata.set_metadata_type(pipe, metadata_id);
}

std::optional<uint8_t> bt_magnet_logic_get_metadata_type(const bt_magnet_task& task, const data_pipe& pipe) {
  return task.metadata.get_metadata_type(pipe);
}

result bt_magnet_data_manager_write_data(bt_magnet_task& task, const data_pipe& pipe, uint32_t piece,
                                         std::span<const uint8_t> data) {
  std::optional<std::vector<uint8_t>> verified;
  DRAVEX_TRY(task.metadata.write_data(pipe, piece, data, verified));
  if (!verified || task.status != magnet_status::fetching) return SUCCESS;
  const std::vector<uint8_t> torrent = bt_generate_torrent(task.link.trackers, *verified);
  DRAVEX_TRY(bt_write_magnet_torrent(task.directory, task.link.info_hash, torrent));
  // A torrent of that name that was there already is kept, and counts only if it is the right one.
  if (verify_torrent(task, task.torrent_name)) task.status = magnet_status::ready;
  return SUCCESS;
}

void bt_magnet_data_manager_remove_pipe(bt_magnet_task& task, const data_pipe& pipe) {
  task.metadata.remove_pipe(pipe);
}

void bt_magnet_pipe_closed(const data_pipe& pipe) {
  for (bt_magnet_task* magnet : g_live_magnets) magnet->metadata.remove_pipe(pipe);
}

void bm_release_closing_downloads() {
  g_closing_downloads.clear();
}

}  // namespace dravex
