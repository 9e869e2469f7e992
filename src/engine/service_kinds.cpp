// The offline-download commits and the channel's file reader for eMule and torrent tasks.
#include "engine/service_kinds.h"

#include <string>
#include <vector>

#include "bittorrent/bt_task_internal.h"
#include "emule/emule_task.h"
#include "p2sp/p2sp_task.h"
#include "platform/text/charset.h"
#include "services/quenzo/quenzo_client.h"

namespace dravex {
namespace {

constexpr size_t MAX_ED2K_LINK = 2048;
constexpr size_t MAX_EMULE_NAME = 512;
constexpr size_t MAX_TORRENT_TITLE = 503;

result build_emule_commit(download_task& task, uint32_t sequence, const quenzo_account& account,
                          quenzo_package_type& type, std::vector<uint8_t>& command) {
  const emule_task& emule = as_emule(task);
  std::string name;
  if (task.functions->get_file_name(task, name) != SUCCESS) name.clear();
  const std::optional<std::string> gbk = ka_utf8_2_gbk(name);
  if (!gbk) return QUENZO_NAME_NOT_GBK;
  const std::string link =
      emule_create_ed2k_link(*gbk, emule.data.file_size, emule.data.file_hash, MAX_ED2K_LINK + 1);
  type = quenzo_package_type::COMMIT_NEW;
  command = build_commit_new_cmd(sequence, account,
                                 {.source = link,
                                  .name = quenzo_item_name(*gbk).substr(0, MAX_EMULE_NAME),
                                  .file_size = emule.data.file_size,
                                  .file_type = quenzo_file_type::BINARY});
  return SUCCESS;
}

// The parser made the title in the task's own mode; the service reads GBK.
std::optional<std::string> gbk_title(const torrent_parser& torrent) {
  const bool utf8 = torrent.mode == conversion_mode::TO_UTF8 || torrent.mode == conversion_mode::UTF8_FIELDS;
  return utf8 ? ka_utf8_2_gbk(torrent.title) : std::optional{torrent.title};
}

result build_bt_commit(download_task& task, uint32_t sequence, const quenzo_account& account,
                       quenzo_package_type& type, std::vector<uint8_t>& command) {
  const auto& torrent_task = static_cast<const bt_task&>(task);
  type = quenzo_package_type::COMMIT_BT;
  if (torrent_task.magnet) return SUCCESS;  // nothing to name until the torrent is there
  std::optional<std::string> title = gbk_title(torrent_task.torrent);
  if (!title) return QUENZO_NAME_NOT_GBK;
  if (title->size() > MAX_TORRENT_TITLE) title->resize(MAX_TORRENT_TITLE);
  std::vector<uint32_t> indexes;
  for (const auto& [index, sub_file] : torrent_task.sub_files) indexes.push_back(index);
  command = build_commit_bt_cmd(sequence, account, torrent_task.torrent.info_hash, *title, indexes);
  return SUCCESS;
}

// A file's ids as far as the task knows them; an unknown one stays all zero.
hsc_file_ids ids_of(const file_info& file, uint64_t file_size) {
  return {.gcid = file.gcid.value_or(content_id{}),
          .cid = file.cid.value_or(content_id{}),
          .file_size = file_size};
}

// A torrent's sub-file is asked about only once the hashing of its data has given both ids.
void add_sub_file(const bt_task& torrent_task, uint32_t index, std::vector<hsc_file_ids>& files) {
  const auto sub_file = torrent_task.sub_files.find(index);
  if (sub_file == torrent_task.sub_files.end() || !sub_file->second.file) return;
  const file_info& file = *sub_file->second.file;
  if (file.gcid && file.cid) files.push_back(ids_of(file, sub_file->second.size));
}

}  // namespace

result read_channel_files(download_task& task, uint32_t file_index, std::vector<hsc_file_ids>& files) {
  files.clear();
  switch (task.kind()) {
    case task_kind::P2SP: files.push_back(ids_of(as_p2sp(task).data.file, task.file_size)); return SUCCESS;
    case task_kind::EMULE:
      files.push_back(ids_of(as_emule(task).data.file, as_emule(task).data.file_size));
      return SUCCESS;
    case task_kind::BITTORRENT: break;
  }
  const auto& torrent_task = static_cast<const bt_task&>(task);
  if (file_index != NO_FILE_INDEX) {
    add_sub_file(torrent_task, file_index, files);
    return SUCCESS;
  }
  for (const uint32_t index : cm_get_bt_acc_file_idx_list(task.connections))
    add_sub_file(torrent_task, index, files);
  return SUCCESS;
}

bool is_fetching_torrent(const download_task& task) {
  return task.kind() == task_kind::BITTORRENT && static_cast<const bt_task&>(task).magnet != nullptr;
}

void register_offline_commits() {
  quenzo_register_commit_builder(task_kind::EMULE, build_emule_commit);
  quenzo_register_commit_builder(task_kind::BITTORRENT, build_bt_commit);
}

}  // namespace dravex
