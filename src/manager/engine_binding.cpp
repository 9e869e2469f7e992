// How a manager task reaches the engine: start, pause, deletion, recovery and renaming.
#include "manager/engine_binding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <dravex/formats.h>

#include "formats/seed_info.h"
#include "manager/control_hooks.h"
#include "manager/engine_wrappers.h"
#include "manager/store_records.h"
#include "manager/task_kinds.h"
#include "manager/task_list.h"
#include "manager/user_data.h"
#include "manager/utilities.h"
#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hex.h"
#include "platform/os/clock.h"
#include "platform/os/directory.h"
#include "platform/text/strings.h"
#include "platform/text/url.h"

namespace dravex {
namespace {

constexpr size_t RESOURCE_RECORD = 40;
constexpr uint32_t ALL_FILES = 0xFFFFFFFF;  // the file index of a resource of a task that is not a torrent's

// A stored resource: kind, file index, then the kind's fields up to 40 bytes, and for a server its texts. The
// server's three pointer slots stay zero in the store; the pointers are made anew when it is read.
std::string server_record(uint32_t file_index, uint32_t spare, std::string_view url,
                          std::string_view referrer, std::string_view cookie) {
  byte_writer out;
  out.le32(OG_RESOURCE_SERVER).le32(file_index).le32(spare);
  for (const std::string_view text : {url, referrer, cookie})
    out.le32(0).le32(static_cast<uint32_t>(text.size()));
  out.le32(0).text(url).text(referrer).text(cookie);
  return std::string{text_of(out.written())};
}

std::string peer_record(uint32_t file_index, const ogm_peer_resource& peer) {
  byte_writer out;
  out.le32(OG_RESOURCE_PEER).le32(file_index).text({peer.peer_id, sizeof peer.peer_id});
  out.le32(peer.capability).le32(peer.level).le32(peer.address).le16(peer.tcp_port).le16(peer.udp_port);
  return std::string{text_of(out.written())};
}

// The engine's resource of a stored record; its server texts point into the record.
std::optional<task_resource_info> resource_of(user_item type, std::string_view record) {
  byte_reader in{bytes_of(record)};
  task_resource_info resource{};
  in.skip(4);
  resource.file_index = in.le32();
  if (type == user_item::SERVER) {
    in.skip(8);
    const uint32_t url_length = in.le32();
    in.skip(4);
    const uint32_t referrer_length = in.le32();
    in.skip(4);
    const uint32_t cookie_length = in.le32();
    in.skip(4);
    const std::string_view url = in.text(url_length);
    const std::string_view referrer = in.text(referrer_length);
    const std::string_view cookie = in.text(cookie_length);
    if (!in.ok() || url.empty()) return std::nullopt;
    resource.kind = OG_RESOURCE_SERVER;
    resource.server = {url.data(),      url_length,    referrer.data(),
                       referrer_length, cookie.data(), cookie_length};
    return resource;
  }
  resource.kind = OG_RESOURCE_PEER;
  std::ranges::copy(in.text(sizeof resource.peer.peer_id), resource.peer.peer_id);
  resource.peer.capability = static_cast<uint8_t>(in.le32());
  resource.peer.level = static_cast<uint8_t>(in.le32());
  resource.peer.address = in.le32();
  resource.peer.tcp_port = in.le16();
  resource.peer.udp_port = in.le16();
  return in.ok() ? std::optional{resource} : std::nullopt;
}

std::string cookie_of(const task_info& info) {
  const auto text = common_user_text(info.user_data);
  return text && text->starts_with(COOKIE_PREFIX) ? std::string{*text} : std::string{};
}

// Starting failed: the task says why, and the scheduler goes on to the next one.
result fail_task(dt_task& task, result code) {
  task.inner_id = 0;
  dt_set_task_finish_time(task, ka_time());
  dt_set_task_failed_code(task, code);
  dt_set_task_state(task, dt_task_state::FAILED);
  return code;
}

// The stored resources of a task, added to its engine task. Their pointers are made anew into the block.
void add_resources_from_user_data(const dt_task& task) {
  const std::string_view block = task.info.user_data;
  if (!is_valid_user_data(block, 12)) return;
  for (size_t at = USER_DATA_HEADER; at + ITEM_HEADER <= block.size();) {
    const auto type =
        static_cast<user_item>(static_cast<uint8_t>(block[at]) | static_cast<uint8_t>(block[at + 1]) << 8);
    const size_t length = static_cast<uint8_t>(block[at + 2]) | static_cast<uint8_t>(block[at + 3]) << 8;
    const std::string_view value =
        block.substr(at + ITEM_HEADER, std::min(length, block.size() - at - ITEM_HEADER));
    at += ITEM_HEADER + length;
    if (value.size() < RESOURCE_RECORD || (type != user_item::SERVER && type != user_item::PEER)) continue;
    if (const auto resource = resource_of(type, value))
      ignore_result(iog_add_task_resource(task.inner_id, &*resource));
  }
}

// Keeps a resource in the task's stored user data, and adds it to the engine's task at once when that runs.
result keep_resource(dt_task& task, user_item type, const std::string& item) {
  std::string block = task.info.user_data;
  DRAVEX_TRY(append_user_item(block, type, item));
  DRAVEX_TRY(dt_save_task_user_data(task, std::move(block)));
  if (task.info.state == dt_task_state::RUNNING && task.inner_id != 0) {
    dt_task single;
    single.inner_id = task.inner_id;
    ignore_result(append_user_item(single.info.user_data, type, item));
    add_resources_from_user_data(single);
  }
  return SUCCESS;
}

result start_task_tag(dt_task& task, result created) {
  dt_set_task_start_time(task, ka_time());
  if (created != SUCCESS) {
    task.inner_id = 0;
    if (created == DT_ERR_FILE_EXIST) {
      dt_set_task_finish_time(task, ka_time());
      ignore_result(dt_remove_task_from_order_list(task.info.task_id));
      dt_set_task_state(task, dt_task_state::SUCCESS);
      return created;
    }
    return fail_task(task, created);
  }
  if (task.info.type == task_type::PICKCODE) {
    const control_hooks& hooks = manager_control_hooks();
    result code = call_hook(hooks.pickcode_task_start, task.inner_id);
    if (code == SUCCESS) code = dt_add_running_task(task);
    if (code != SUCCESS) {
      ignore_result(call_hook(hooks.pickcode_task_stop, task.inner_id));
      return fail_task(task, code);
    }
  } else {
    result code = task.info.check_data ? iog_set_task_no_disk(task.inner_id) : SUCCESS;
    if (code == SUCCESS) code = iog_start_task(task.inner_id);
    if (code == SUCCESS && (code = dt_add_running_task(task)) != SUCCESS)
      ignore_result(iog_stop_task(task.inner_id));
    if (code != SUCCESS) {
      ignore_result(iog_delete_task(task.inner_id));
      return fail_task(task, code);
    }
  }
  dt_set_task_finish_time(task, 0);
  dt_set_task_state(task, dt_task_state::RUNNING);
  add_resources_from_user_data(task);
  dt_set_task_failed_code(task, 0);
  return SUCCESS;
}

void note_used_channel(const dt_task& task) {
  if ((task.info.quenzo_flags & 1) != 0) ignore_result(iog_set_used_hsc_before(task.inner_id, 1u));
}

result commit_offline(dt_task& task, result code) {
  if (code != SUCCESS || (task.info.quenzo_flags & 2) == 0 || task.info.type == task_type::CID_SIZE_GCID)
    return code;
  return iog_quenzo_commit_continue(task.inner_id, task.info.quenzo_ids[0], task.info.quenzo_ids[1]);
}

result create_bt(dt_task& task) {
  const task_info& info = task.info;
  if (info.seed_path.empty()) return INVALID_SEED_FILE;
  std::vector<uint32_t> indexes(info.selection.begin(), info.selection.end());
  return iog_create_bt_task(info.seed_path.c_str(), static_cast<uint32_t>(info.seed_path.size()),
                            info.file_path.c_str(), static_cast<uint32_t>(info.file_path.size()),
                            indexes.data(), static_cast<uint32_t>(indexes.size()), OG_NAMES_BY_DEFAULT,
                            &task.inner_id);
}

result create_magnet(dt_task& task) {
  const task_info& info = task.info;
  const auto link = find_user_item(info.user_data, user_item::MAGNET_URL);
  if (!link || link->empty()) return INVALID_USER_DATA;
  const std::string text{link->substr(0, link->find('\0'))};
  return iog_create_bt_magnet_task(text.c_str(), static_cast<uint32_t>(text.size()), info.file_path.c_str(),
                                   static_cast<uint32_t>(info.file_path.size()), OG_NAMES_BY_DEFAULT,
                                   &task.inner_id);
}

// A download started anew may find its old name taken on disk and get another one: the scheduler takes it
// from the engine again, so that the task never names a file that is not its own.
void forget_engine_name(dt_task& task) {
  if (!task.info.correct_filename) return;
  task.info.correct_filename = false;
  dt_set_task_change(task, change::NAME);
}

result create_p2sp(dt_task& task) {
  const task_info& info = task.info;
  const auto path = static_cast<uint32_t>(info.file_path.size());
  const auto name = static_cast<uint32_t>(info.file_name.size());
  const uint32_t size_low = low_word(info.file_size);
  const uint32_t size_high = high_word(info.file_size);
  switch (info.type) {
    case task_type::URL: {
      const std::string cookie = cookie_of(info);
      const auto create = [&](auto creator) {
        return creator(info.url.c_str(), static_cast<uint32_t>(info.url.size()), info.referrer.c_str(),
                       static_cast<uint32_t>(info.referrer.size()), cookie.c_str(),
                       static_cast<uint32_t>(cookie.size()), info.file_path.c_str(), path,
                       info.file_name.c_str(), name, &task.inner_id);
      };
      const result resumed = create([](auto&&... args) { return iog_create_continue_task_by_url(args...); });
      if (resumed != DT_ERR_CFG_FILE_NOT_EXIST && resumed != DM_ERR_CANNOT_CONTINUE) return resumed;
      forget_engine_name(task);
      return create([](auto&&... args) { return iog_create_new_task_by_url(args...); });
    }
    case task_type::CID: {
      const result resumed = iog_create_continue_task_by_tcid(info.key.data(), info.file_name.c_str(), name,
                                                              info.file_path.c_str(), path, &task.inner_id);
      if (resumed != DT_ERR_CFG_FILE_NOT_EXIST && resumed != DM_ERR_CANNOT_CONTINUE) return resumed;
      forget_engine_name(task);
      return iog_create_new_task_by_tcid(info.key.data(), size_low, size_high, info.file_name.c_str(), name,
                                         info.file_path.c_str(), path, &task.inner_id);
    }
    case task_type::CID_SIZE_GCID:
      return iog_create_task_by_tcid_file_size_gcid(info.tcid.data(), size_low, size_high, info.key.data(),
                                                    info.file_name.c_str(), name, info.file_path.c_str(),
                                                    path, &task.inner_id);
    case task_type::EMULE:
      return iog_create_emule_task(info.url.c_str(), static_cast<uint32_t>(info.url.size()),
                                   info.file_path.c_str(), path, info.file_name.c_str(), name,
                                   &task.inner_id);
    case task_type::PICKCODE: {
      std::string code;
      uint32_t kind = 0;
      DRAVEX_TRY(zo_parse_pickcode_url(info.url, code, kind));
      const std::string cookie = cookie_of(info);
      if (cookie.size() <= COOKIE_PREFIX.size()) return INVALID_USER_DATA;
      const control_hooks& hooks = manager_control_hooks();
      DRAVEX_TRY(call_hook(hooks.pickcode_task_create, code, info.file_path, kind, cookie, task.inner_id));
      ignore_result(call_hook(hooks.pickcode_task_set_db_id, task.inner_id, info.task_id));
      return call_hook(hooks.pickcode_task_set_info, task.inner_id, info.correct_filename, info.file_name,
                       info.file_size, info.downloaded_size);
    }
    default: return INVALID_TASK_TYPE;
  }
}

}  // namespace

result unlink_plain_file(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return from_errno();
  if (!S_ISREG(status.st_mode)) return FAILURE;
  return ka_delete_file(path);
}

result dt_start_task_impl(dt_task& task) {
  if (dt_is_running_task_full()) {
    dt_set_task_state(task, dt_task_state::WAITING);
    return START_REFUSED;
  }
  result created = SUCCESS;
  switch (task.info.type) {
    case task_type::MAGNET: created = create_magnet(task); break;
    case task_type::BT: created = create_bt(task); break;
    default: created = create_p2sp(task);
  }
  if (created == SUCCESS) note_used_channel(task);
  const result code = start_task_tag(task, created);
  return commit_offline(task, code);
}

void dt_leave_engine(dt_task& task) {
  ignore_result(dt_remove_running_task(task.info.task_id));
  if (task.info.type == task_type::PICKCODE) {
    ignore_result(call_hook(manager_control_hooks().pickcode_task_stop, task.inner_id));
  } else {
    ignore_result(iog_stop_task(task.inner_id));
    ignore_result(iog_delete_task(task.inner_id));
  }
  task.inner_id = 0;
  dt_set_task_finish_time(task, ka_time());
}

result dt_stop_task_impl(dt_task& task) {
  if (task.info.state == dt_task_state::RUNNING && task.inner_id != 0) dt_leave_engine(task);
  dt_set_task_state(task, dt_task_state::PAUSED);
  task.stop_requested = false;
  return SUCCESS;
}

result dt_delete_task_impl(dt_task& task) {
  if (task.info.state != dt_task_state::SUCCESS)
    ignore_result(dt_remove_task_from_order_list(task.info.task_id));
  dt_set_task_state(task, dt_task_state::DELETED);
  return SUCCESS;
}

result dt_recover_task_impl(dt_task& task) {
  if (!task.info.is_deleted) return SUCCESS;
  if (task.info.state != dt_task_state::SUCCESS) DRAVEX_TRY(dt_add_task_to_order_list(task));
  task.info.is_deleted = false;
  // Counted again as what it was before its deletion.
  const dt_task_state state = task.info.state;
  task.info.state = dt_task_state::PAUSED;
  dt_set_task_state(task, state);
  dt_set_task_change(task, change::DELETED);
  return SUCCESS;
}

// Only what this task made: its own files of the torrent it was made from, by the names it selected.
void delete_bt_files(const task_info& info) {
  torrent_seed_info* seed = nullptr;
  if (info.seed_path.empty() || tp_get_seed_info(tp_module{.default_mode = conversion_mode::TO_UTF8},
                                                 info.seed_path, OG_NAMES_IN_UTF8, seed) != SUCCESS)
    return;
  const std::unique_ptr<torrent_seed_info, void (*)(torrent_seed_info*)> held{seed, tp_release_seed_info};
  if (!std::equal(info.key.begin(), info.key.end(), seed->info_hash)) return;
  const std::string base = with_separator(info.file_path);
  const std::string title{seed->title, seed->title_length};
  const std::string hash = str2hex(info.key);
  for (const uint16_t index : info.selection) {
    if (index >= seed->file_count) continue;
    const torrent_file_info& file = seed->files[index];
    const std::string_view path{file.path, file.path_length};
    const std::string_view name{file.name, file.name_length};
    bool safe = !name.empty() && is_single_file_name(name);
    for (size_t start = 0; safe && start < path.size();) {
      const size_t slash = path.find('/', start);
      const std::string_view element = path.substr(start, slash - start);
      safe = is_single_file_name(element) && element.find('\\') == std::string_view::npos;
      start = slash == std::string_view::npos ? path.size() : slash + 1;
    }
    if (!safe) continue;
    const std::string full = base + std::string{path} + std::string{name};
    // Under its plain name a file is the task's only once it finished there: before that, what has the
    // name is the user's, a file of another size or one still being checked.
    const auto record = std::ranges::find(info.sub_files, index, &sub_file::index);
    const bool finished = record != info.sub_files.end() && record->status == SUB_FILE_FINISHED;
    if (!finished || unlink_plain_file(full) != SUCCESS) {
      ignore_result(unlink_plain_file(full + ".tud"));
      ignore_result(unlink_plain_file(full + ".tud.cfg"));
    }
  }
  if (is_single_file_name(title)) {
    ignore_result(unlink_plain_file(base + title + "/" + hash + ".tmp"));
    ignore_result(unlink_plain_file(base + title + "/" + hash + ".tmp.cfg"));
    ignore_result(ka_recursive_rm_empty_dir(base + title));
    if (seed->file_count > 0 && seed->files[0].path_length == 0) {
      ignore_result(unlink_plain_file(base + title + ".tud"));
      ignore_result(unlink_plain_file(base + title + ".tud.cfg"));
    }
  }
  ignore_result(unlink_plain_file(base + hash + ".tmp"));
  ignore_result(unlink_plain_file(base + hash + ".tmp.cfg"));
  // The task's own torrent goes too, once it is known to be the task's.
  ignore_result(unlink_plain_file(info.seed_path));
}

// Two eMule tasks of one link end with one file: it stays for the other one.
bool named_by_another_task(const task_info& info) {
  const std::string folder = with_separator(info.file_path);
  return std::ranges::any_of(dt_mgr().tasks, [&](const auto& entry) {
    const task_info& other = entry.second->info;
    return other.task_id != info.task_id && other.type == task_type::EMULE &&
           other.state == dt_task_state::SUCCESS && other.file_name == info.file_name &&
           with_separator(other.file_path) == folder;
  });
}

// A name the task did not choose itself is never a path into a foreign file.
void delete_p2sp_files(const task_info& info) {
  if (info.file_path.empty() || !is_single_file_name(info.file_name)) return;
  const std::string full = join_path(info.file_path, info.file_name);
  if (info.state == dt_task_state::SUCCESS && info.rename_done) {
    if (info.type != task_type::EMULE || !named_by_another_task(info)) ignore_result(unlink_plain_file(full));
    return;
  }
  for (const std::string_view suffix : {".tud", ".tud.cfg", ".tmp"})
    ignore_result(unlink_plain_file(full + std::string{suffix}));
}

result dt_destroy_task_impl(uint32_t task_id, bool delete_files) {
  dt_task* found = dt_get_task_from_map(task_id);
  if (found == nullptr) return INVALID_TASK_ID;
  task_info& info = found->info;
  // A task without a file has nothing of its own on the disk: whatever its names lead to there is the
  // caller's, the torrent it was given included. A refused playback call destroys such a task.
  if (delete_files && !info.check_data) {
    if (info.is_bt()) {
      delete_bt_files(info);
    } else if (info.type == task_type::PICKCODE) {
      if (is_single_file_name(info.file_name) && info.have_name)
        ignore_result(call_hook(manager_control_hooks().pickcode_task_destory, task_id,
                                join_path(info.file_path, info.file_name)));
    } else if (info.type != task_type::FINISHED_FILE) {
      delete_p2sp_files(info);
    }
  }
  if (!info.is_deleted && info.state != dt_task_state::SUCCESS)
    ignore_result(dt_remove_task_from_order_list(task_id));
  if (!info.is_deleted) {
    if (info.state == dt_task_state::WAITING) --dt_mgr().waiting_task_num;
    if (info.state == dt_task_state::FAILED) --dt_mgr().failed_task_num;
  }
  dt_remove_task_eigenvalue(*found);
  if (info.file_name_eigenvalue != 0 && dt_mgr().file_names.contains(info.file_name_eigenvalue) &&
      dt_mgr().file_names.at(info.file_name_eigenvalue) == task_id)
    dt_remove_file_name_eigenvalue(info.file_name_eigenvalue);
  ignore_result(dt_disable_task_in_file(task_id));
  dt_remove_task_from_map(task_id);
  dt_mgr().need_sync_db = true;
  return SUCCESS;
}

result dt_rename_task_impl(dt_task& task, std::string_view name) {
  task_info& info = task.info;
  if (!is_single_file_name(name) || name.find('\\') != std::string_view::npos) return INVALID_FILE_NAME;
  if (name == info.file_name && info.rename_done) return SUCCESS;
  const uint32_t value = dt_generate_file_name_eigenvalue(info.file_path, name);
  if (dt_is_file_exist(value) && dt_mgr().file_names.at(value) != info.task_id) {
    if (ka_is_task_file_exist(info.file_path, name)) return FILE_ALREADY_EXIST;
    dt_remove_file_name_eigenvalue(value);
  }
  const std::string target = join_path(info.file_path, name);
  if (name != info.file_name && ka_file_exist(target)) return FILE_ALREADY_EXIST;
  // The engine leaves a finished file as "<name>.tmp" until the manager names it; after that a file of
  // that name is none of the task's.
  const std::string source = join_path(info.file_path, info.file_name) + (info.rename_done ? "" : ".tmp");
  if (source != target) DRAVEX_TRY(ka_rename_file(source, target));
  if (name != info.file_name) DRAVEX_TRY(dt_set_task_name(task, name));
  info.rename_done = true;
  dt_mgr().need_sync_db = true;
  return SUCCESS;
}

result dt_save_task_user_data(dt_task& task, std::string block) {
  task.info.user_data = std::move(block);
  task.info.have_user_data = true;
  DRAVEX_TRY(dt_save_task_user_data_to_file(task.info.task_id, task));
  dt_set_task_change(task, change::NAME);
  return SUCCESS;
}

result dt_add_server_resource_impl(dt_task& task, const ogm_server_resource& resource) {
  const std::string_view url{resource.url == nullptr ? "" : resource.url,
                             resource.url == nullptr ? 0 : resource.url_length};
  if (url.size() < 7) return INVALID_URL;
  const std::string_view referrer{resource.referrer == nullptr ? "" : resource.referrer,
                                  resource.referrer == nullptr ? 0 : resource.referrer_length};
  std::string cookie{resource.cookie == nullptr ? ""
                                                : std::string_view{resource.cookie, resource.cookie_length}};
  if (!cookie.empty() && !cookie.starts_with(COOKIE_PREFIX)) cookie = std::string{COOKIE_PREFIX} + cookie;
  const std::string item = server_record(task.info.is_bt() ? resource.file_index : ALL_FILES, resource.spare,
                                         url, referrer, cookie);
  return keep_resource(task, user_item::SERVER, item);
}

result dt_add_peer_resource_impl(dt_task& task, const ogm_peer_resource& resource) {
  const std::string item = peer_record(task.info.is_bt() ? resource.file_index : ALL_FILES, resource);
  return keep_resource(task, user_item::PEER, item);
}

namespace {

result set_mode_item(dt_task& task, user_item type, const std::string& value, bool is_zero) {
  std::string block = task.info.user_data;
  if (replace_user_item(block, type, value)) return dt_save_task_user_data(task, std::move(block));
  if (is_zero) return SUCCESS;
  DRAVEX_TRY(append_user_item(block, type, value));
  return dt_save_task_user_data(task, std::move(block));
}

}  // namespace

result dt_set_task_quenzo_mode_impl(dt_task& task, uint32_t mode) {
  byte_writer value;
  value.le32(mode);
  return set_mode_item(task, user_item::QUENZO_MODE, std::string{text_of(value.written())}, mode == 0);
}

result dt_vod_set_download_mode_impl(dt_task& task) {
  byte_writer value;
  value.le32(task.vod_download_mode).le32(task.vod_mode_set_time).le32(task.vod_mode_duration);
  return set_mode_item(task, user_item::VOD_MODE, std::string{text_of(value.written())},
                       task.vod_download_mode == 0);
}

result dt_stop_vod_task_impl(dt_task& task) {
  switch (dt_get_task_state(task)) {
    case dt_task_state::RUNNING:
      task.stop_requested = true;
      dt_mgr().have_waiting_stop = true;
      return SUCCESS;
    case dt_task_state::WAITING: ignore_result(dt_stop_task_impl(task)); break;
    case dt_task_state::SUCCESS: task.read_handle.reset(); break;
    default: break;
  }
  if (task.info.check_data) return dt_destroy_task_impl(task.info.task_id, true);
  return SUCCESS;
}

}  // namespace dravex
