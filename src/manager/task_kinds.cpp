// Each kind of task's record: creation checks, duplicate keys and the engine task it makes.
#include "manager/task_kinds.h"

#include <algorithm>

#include <dravex/formats.h>

#include "formats/ed2k_link.h"
#include "formats/seed_info.h"
#include "manager/settings.h"
#include "manager/store_records.h"
#include "manager/task_list.h"
#include "manager/user_data.h"
#include "manager/utilities.h"
#include "platform/codecs/base_n.h"
#include "platform/codecs/crc16.h"
#include "platform/codecs/hashes.h"
#include "platform/codecs/hex.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"
#include "platform/text/strings.h"
#include "platform/text/url.h"
#include "platform/text/url_file_name.h"
#include "platform/text/vod_url.h"

namespace dravex {
namespace {

constexpr size_t URL_LIMIT = 4096;
constexpr size_t PATH_LIMIT = 512;
constexpr size_t MAGNET_LIMIT = 2048;
constexpr uint64_t SMALLEST_DEFAULT_FILE = 5121;
constexpr uint32_t MAX_FILE_INDEX = 65534;
constexpr int CLASH_PASSES = 128;
constexpr size_t EXTENSION_LIMIT = 15;  // a longer tail after the last dot is part of the stem

std::string common_block(std::string_view bytes) {
  std::string block;
  ignore_result(append_user_item(block, user_item::COMMON, bytes));
  return block;
}

std::string lower_case_scheme(std::string url) {
  for (const std::string_view scheme : {"HTTP", "BRONDEL", "ED2K"}) {
    if (url.starts_with(scheme)) {
      for (size_t i = 0; i < scheme.size(); ++i) url[i] = ka_tolower(url[i]);
    }
  }
  return url;
}

result url_eigenvalue(std::string_view url, bool with_clock, eigenvalue& key) {
  if (url.size() < 9) return INVALID_URL;
  const bool web =
      std::ranges::any_of(std::initializer_list<std::string_view>{"http://", "ftp://", "https://"},
                          [&](std::string_view scheme) { return starts_with_ignoring_case(url, scheme); });
  const bool link =
      std::ranges::any_of(std::initializer_list<std::string_view>{"ed2k://", "brondel://", "magnet:?"},
                          [&](std::string_view scheme) { return starts_with_ignoring_case(url, scheme); });
  if (web && !ka_url_to_object(url)) return INVALID_URL;
  if (!web && !link) return INVALID_URL;
  const uint32_t words[3] = {static_cast<uint32_t>(url.size()), ka_get_url_hash_value(url),
                             ka_get_url_sum(url) + (with_clock ? zo_creation_clock() : 0)};
  key = {};
  for (size_t w = 0; w < 3; ++w)
    for (size_t b = 0; b < 4; ++b) key[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
  return SUCCESS;
}

result hex_eigenvalue(std::string_view text, eigenvalue& key) {
  content_id cid{};
  if (text.size() < 40 || ka_string_to_cid(text, cid) == FAILURE) return INVALID_EIGENVALUE;
  std::ranges::copy(cid, key.begin());
  return SUCCESS;
}

result checked_path(const create_param& param, bool must_exist, std::string& path) {
  if (!param.path) return zo_get_download_path_imp(path);
  if (param.path->empty() || param.path->size() >= PATH_LIMIT) return INVALID_FILE_PATH;
  if (must_exist && !ka_dir_exist(*param.path)) return INVALID_FILE_PATH;
  path = *param.path;
  return SUCCESS;
}

// Another task writes that file, or it is on the disk already: the name gets a number.
result correct_file_name_if_exist(std::string_view path, std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string extension =
      dot != std::string::npos && name.size() - dot < EXTENSION_LIMIT ? name.substr(dot) : "";
  const std::string stem = name.substr(0, name.size() - extension.size());
  for (int pass = 0; pass < CLASH_PASSES; ++pass) {
    if (dt_is_file_exist(dt_generate_file_name_eigenvalue(path, name))) {
      name = std::string{stem}.append("(").append(std::to_string(pass + 1)).append(")").append(extension);
    } else if (ka_is_task_file_exist(path, name)) {
      name = std::string{stem}.append(std::to_string(pass)).append(extension);
    } else {
      return SUCCESS;
    }
  }
  return FILE_ALREADY_EXIST;
}

std::string without_time_tag(std::string_view name) {
  std::string untagged{name};
  if (const auto tag = zo_find_time_tag(untagged)) untagged.erase(tag->first, tag->second);
  return untagged;
}

// Another task of the list that is still to write a file of that name into the folder. The time tag keeps
// only the downloads' temporary files apart, so names compare without it.
bool another_task_writes(std::string_view path, std::string_view name) {
  const std::string folder = with_separator(path);
  const std::string wanted = without_time_tag(name);
  return std::ranges::any_of(dt_mgr().tasks, [&](const auto& entry) {
    const task_info& other = entry.second->info;
    return other.state != dt_task_state::SUCCESS && with_separator(other.file_path) == folder &&
           without_time_tag(other.file_name) == wanted;
  });
}

// The file is there under its name, and no download of that name is under way.
bool is_finished_file(std::string_view path, std::string_view name) {
  const std::string full = join_path(path, name);
  return ka_file_exist(full) && !ka_file_exist(full + ".tud");
}

// A name that the creator gave: one entry of the directory, and no other task's there. A pick-code task's
// name carries the last part of its URL.
result take_given_name(const create_param& param, task_info& info) {
  // "../x" or "a/b" would write elsewhere.
  if (param.name->size() >= NAME_LIMIT || !is_single_file_name(*param.name)) return INVALID_FILE_NAME;
  info.file_name = *param.name;
  if (param.type == task_type::PICKCODE) {
    const size_t slash = param.url.rfind('/');
    if (slash == std::string::npos || slash + 1 == param.url.size()) return INVALID_URL;
    info.file_name += "(" + param.url.substr(slash + 1) + ")";
  }
  if (dt_is_file_exist(dt_generate_file_name_eigenvalue(info.file_path, info.file_name)) ||
      another_task_writes(info.file_path, info.file_name))
    return FILE_ALREADY_EXIST;
  if (param.type != task_type::FINISHED_FILE && param.type != task_type::PICKCODE &&
      ka_is_task_file_exist(info.file_path, info.file_name))
    return FILE_ALREADY_EXIST;
  return SUCCESS;
}

// Without a given name, the URL's or the content id's, changed until it is free in the directory.
result take_default_name(const create_param& param, task_info& info) {
  switch (param.type) {
    case task_type::URL:
    case task_type::EMULE: {
      auto name = zo_get_file_name_from_url(param.url);
      if (!name) return INVALID_URL;
      info.file_name = std::move(*name);
      break;
    }
    case task_type::CID: info.file_name = param.cid.substr(0, 40); break;
    case task_type::CID_SIZE_GCID: info.file_name = param.gcid.substr(0, 40); break;
    case task_type::PICKCODE:
      if (param.url.size() > 256) return PICKCODE_URL_TOO_LONG;
      info.file_name = param.url;
      break;
    default: return INVALID_FILE_NAME;
  }
  return correct_file_name_if_exist(info.file_path, info.file_name);
}

// The URL of the kinds that have one, the referrer and the creator's data block.
result take_links(create_param& param, task_info& info) {
  const bool uses_url =
      param.type == task_type::URL || param.type == task_type::EMULE || param.type == task_type::PICKCODE;
  if (uses_url) {
    if (param.url.empty() || param.url.size() >= URL_LIMIT) return INVALID_URL;
    info.url = lower_case_scheme(param.url);
    if (param.type == task_type::URL && param.file_size == 0) {
      mirvo_vod_url vod{};
      if (ka_parse_mirvo_vod_url(info.url, vod) == SUCCESS) param.file_size = vod.file_size;
    }
  }
  if (!param.referrer.empty() && param.referrer.size() < URL_LIMIT) {
    info.referrer = param.referrer;
    info.have_ref_url = true;
  }
  if (param.user_data) {
    if (param.user_data->size() > ITEM_LIMIT) return INVALID_USER_DATA;
    info.user_data = common_block(*param.user_data);
    info.have_user_data = true;
  }
  return SUCCESS;
}

// The engine reads the link again when the task starts, and a name that gives no file of our own (such as
// "..") would fail the task there: it is refused now, with the engine's code. A link that the engine cannot
// read at all stays its to refuse.
result check_ed2k_name(std::string_view link, std::string_view task_name) {
  ed2k_link_info read;
  const result code = emule_extract_ed2k_link(link, read, task_name);
  return code == DT_ERR_INVALID_FILE_NAME ? code : SUCCESS;
}

result init_p2sp_task_info(create_param& param, task_info& info, uint32_t& existing_id) {
  DRAVEX_TRY(dt_generate_eigenvalue(param, info.key));
  if (dt_is_task_exist(param.type, info.key, &existing_id)) return TASK_ALREADY_EXIST;
  DRAVEX_TRY(checked_path(param, !param.no_disk, info.file_path));
  DRAVEX_TRY(param.name ? take_given_name(param, info) : take_default_name(param, info));
  if (param.type == task_type::EMULE) DRAVEX_TRY(check_ed2k_name(param.url, info.file_name));
  info.file_name_eigenvalue = dt_generate_file_name_eigenvalue(info.file_path, info.file_name);
  info.have_name = true;
  info.rename_done = false;

  DRAVEX_TRY(take_links(param, info));
  if (param.type == task_type::CID_SIZE_GCID) {
    if (param.cid.size() < 40 || ka_string_to_cid(param.cid, info.tcid) == FAILURE) return INVALID_TCID;
    info.have_tcid = true;
    if (param.file_size == 0) return KA_INVALID_FILE_SIZE;
  }
  info.file_size = param.file_size;
  if (param.shop.number != 0) {
    info.shop = param.shop;
    info.shop.text = info.shop.text.substr(0, 47);
    info.rename_done = false;
  }
  return SUCCESS;
}

result init_bt_task_info(create_param& param, task_info& info, uint32_t& existing_id) {
  if (!param.seed_path || param.seed_path->empty() || param.seed_path->size() >= SEED_PATH_LIMIT)
    return INVALID_SEED_FILE;
  torrent_seed_info* seed = nullptr;
  DRAVEX_TRY(tp_get_seed_info(manager_tp_module(), *param.seed_path, OG_NAMES_IN_UTF8, seed));
  const std::unique_ptr<torrent_seed_info, void (*)(torrent_seed_info*)> held{seed, tp_release_seed_info};
  std::ranges::copy(seed->info_hash, info.key.begin());
  if (dt_is_task_exist(param.type, info.key, &existing_id)) return TASK_ALREADY_EXIST;
  if (param.path) {
    if (param.path->empty() || param.path->size() >= PATH_LIMIT) return INVALID_FILE_PATH;
    info.file_path = with_separator(*param.path);
    if (!ka_dir_exist(info.file_path)) return INVALID_FILE_PATH;
  } else {
    DRAVEX_TRY(zo_get_download_path_imp(info.file_path));
  }
  info.file_name.assign(seed->title, seed->title_length);
  info.have_name = info.correct_filename = true;
  info.total_file_num = seed->file_count;
  if (param.user_data) {
    if (param.user_data->size() > ITEM_LIMIT) return INVALID_USER_DATA;
    info.user_data = common_block(*param.user_data);
    info.have_user_data = true;
  }
  info.seed_path = *param.seed_path;
  if (param.file_indexes) {
    if (param.file_indexes->empty()) return ZO_INVALID_FILE_INDEX;
    DRAVEX_TRY(dt_check_and_sort_bt_file_index(*param.file_indexes, {}, seed->file_count, info.selection));
  } else {
    DRAVEX_TRY(dt_get_all_bt_file_index(*seed, info.selection));
  }
  info.file_size = 0;
  for (const uint16_t index : info.selection) {
    info.sub_files.push_back({.index = index, .size = seed->files[index].size});
    info.file_size += seed->files[index].size;
  }
  info.file_name_eigenvalue = dt_generate_file_name_eigenvalue(info.file_path, info.file_name);
  return SUCCESS;
}

std::string decode_magnet_name(std::string_view text) {
  std::string name;
  for (size_t i = 0; i < text.size() && name.size() < 511; ++i) {
    if (text[i] == '+') {
      name += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) &&
               is_hex_digit(text[i + 2])) {
      name += static_cast<char>(ka_hex_2_int(text[i + 1]) << 4 | ka_hex_2_int(text[i + 2]));
      i += 2;
    } else {
      name += text[i];
    }
  }
  // The name is shown, in terminals too, where a control byte would act.
  return replace_control_characters(name, '_');
}

std::string_view link_parameter(std::string_view link, std::string_view name) {
  for (const char lead : {'&', '?'}) {
    const std::string marker = std::string{lead} + std::string{name};
    if (const size_t at = link.find(marker); at != std::string_view::npos) {
      const std::string_view rest = link.substr(at + marker.size());
      return rest.substr(0, rest.find('&'));
    }
  }
  return {};
}

result init_magnet_task_info(create_param& param, task_info& info, uint32_t& existing_id) {
  const std::string& link = param.url;
  if (link.empty() || link.size() > MAGNET_LIMIT) return INVALID_ARGUMENT;
  const std::string_view hash = link_parameter(link, "xt=urn:btih:");
  if (hash.empty()) return INVALID_URL;
  if (hash.size() == 40) {
    content_id value{};
    if (ka_string_to_cid(hash, value) == FAILURE) return INVALID_URL;
    std::ranges::copy(value, info.key.begin());
  } else if (hash.size() == 32) {
    DRAVEX_TRY(ka_decode_base32(hash, info.key));
  } else {
    return INVALID_URL;
  }
  if (dt_is_task_exist(param.type, info.key, &existing_id)) return TASK_ALREADY_EXIST;
  std::string with_nul = link;
  with_nul.push_back('\0');
  DRAVEX_TRY(append_user_item(info.user_data, user_item::MAGNET_URL, with_nul));
  info.have_user_data = true;
  if (param.path) {
    if (param.path->empty() || param.path->size() >= PATH_LIMIT) return INVALID_FILE_PATH;
    info.file_path = with_separator(*param.path);
    if (!param.no_disk) DRAVEX_TRY(ka_mkdir(info.file_path));
  } else {
    DRAVEX_TRY(zo_get_download_path_imp(info.file_path));
  }
  info.seed_path = with_separator(info.file_path) + str2hex(info.key) + ".torrent";
  if (param.name && !param.name->empty()) {
    if (param.name->size() > 502) return INVALID_FILE_NAME;
    info.file_name = *param.name;
  } else {
    const std::string_view shown = link_parameter(link, "dn=");
    info.file_name =
        decode_magnet_name(shown.empty() ? std::string_view{link}.substr(0, 60) : shown.substr(0, 511));
  }
  if (!is_single_file_name(info.file_name)) {
    if (zo_get_valid_name(info.file_name, "") != SUCCESS) return INVALID_FILE_NAME;
  }
  info.have_name = true;
  info.file_size = param.file_size;
  return SUCCESS;
}

}  // namespace

tp_module& manager_tp_module() {
  static tp_module module{};
  return module;
}

std::string with_separator(std::string_view directory) {
  std::string path{directory};
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string join_path(std::string_view directory, std::string_view name) {
  return with_separator(directory) + std::string{name};
}

result zo_get_download_path_imp(std::string& path) {
  path = zo_settings_get_str(setting::DEFAULT_DOWNLOAD_PATH, "");
  if (path.empty()) path = "./";
  if (!ka_dir_exist(path)) DRAVEX_TRY(ka_mkdir(path));
  return SUCCESS;
}

uint32_t dt_generate_file_name_eigenvalue(std::string_view path, std::string_view name) {
  uint16_t crc = ka_add_crc16(CRC16_INITIAL, {reinterpret_cast<const uint8_t*>(path.data()), path.size()});
  crc = ka_inv_crc16(ka_add_crc16(crc, {reinterpret_cast<const uint8_t*>(name.data()), name.size()}));
  return (ka_get_url_hash_value(name) & 0xFFFF) << 16 | crc;
}

result dt_generate_eigenvalue(create_param& param, eigenvalue& key) {
  switch (param.type) {
    case task_type::URL:
    case task_type::EMULE:
    case task_type::PICKCODE:
      // A link may carry its separators escaped; the stored link holds them plain.
      ignore_result(ka_replace_str(param.url, "%7C", "|"));
      return url_eigenvalue(param.url, param.type != task_type::PICKCODE, key);
    case task_type::CID: return hex_eigenvalue(param.cid, key);
    case task_type::CID_SIZE_GCID: return hex_eigenvalue(param.gcid, key);
    case task_type::FINISHED_FILE: {
      if (!param.path || !param.name || !ka_file_exist(join_path(*param.path, *param.name)))
        return DM_ERR_NO_SUCH_FILE;
      const uint32_t value = dt_generate_file_name_eigenvalue(*param.path, *param.name);
      key = {};
      for (size_t b = 0; b < 4; ++b) key[b] = static_cast<uint8_t>(value >> (8 * b));
      return SUCCESS;
    }
    default: return INVALID_TASK_TYPE;
  }
}

result dt_init_task_info(create_param& param, task_info& info, uint32_t& existing_id) {
  result code = SUCCESS;
  switch (param.type) {
    case task_type::BT: code = init_bt_task_info(param, info, existing_id); break;
    case task_type::MAGNET: code = init_magnet_task_info(param, info, existing_id); break;
    default:
      code = static_cast<uint8_t>(param.type) < TASK_TYPE_COUNT
                 ? init_p2sp_task_info(param, info, existing_id)
                 : INVALID_TASK_TYPE;
  }
  if (code != SUCCESS) return code;
  info.type = param.type;
  info.check_data = param.no_disk;
  return SUCCESS;
}

result dt_check_and_sort_bt_file_index(std::span<const uint32_t> indexes, std::span<const uint16_t> excluded,
                                       uint32_t file_count, std::vector<uint16_t>& selection) {
  if (indexes.empty() || file_count == 0 || indexes.size() > file_count) return INVALID_FILE_NUM;
  selection.clear();
  for (const uint32_t index : indexes)
    if (index < file_count && index <= MAX_FILE_INDEX && !std::ranges::count(excluded, index))
      selection.push_back(static_cast<uint16_t>(index));
  std::ranges::sort(selection);
  selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
  return selection.empty() ? INVALID_FILE_INDEX_ARRAY : SUCCESS;
}

result dt_get_all_bt_file_index(const torrent_seed_info& seed, std::vector<uint16_t>& selection) {
  if (seed.file_count == 0) return INVALID_FILE_NUM;
  selection.clear();
  for (uint32_t i = 0; i < seed.file_count && i <= MAX_FILE_INDEX && selection.size() < 65535; ++i) {
    const torrent_file_info& file = seed.files[i];
    const std::string_view name{file.name, file.name_length};
    if (file.size >= SMALLEST_DEFAULT_FILE && !name.starts_with("_____padding_file"))
      selection.push_back(static_cast<uint16_t>(i));
  }
  return SUCCESS;
}

result dt_fill_sizes_from_torrent(std::string_view seed_path, std::vector<sub_file>& files) {
  torrent_seed_info* seed = nullptr;
  DRAVEX_TRY(tp_get_seed_info(manager_tp_module(), seed_path, OG_NAMES_IN_UTF8, seed));
  const std::unique_ptr<torrent_seed_info, void (*)(torrent_seed_info*)> held{seed, tp_release_seed_info};
  for (sub_file& file : files)
    if (file.size == 0 && file.index < seed->file_count) file.size = seed->files[file.index].size;
  return SUCCESS;
}

result dt_bt_magnet_task_get_seed_info(dt_task& task) {
  task_info& info = task.info;
  torrent_seed_info* seed = nullptr;
  DRAVEX_TRY(tp_get_seed_info(manager_tp_module(), info.seed_path, OG_NAMES_IN_UTF8, seed));
  const std::unique_ptr<torrent_seed_info, void (*)(torrent_seed_info*)> held{seed, tp_release_seed_info};
  // Only the torrent of the link's own hash describes the task's files; destroy relies on that too.
  if (!std::ranges::equal(seed->info_hash, info.key)) return INVALID_SEED_FILE;
  std::vector<uint16_t> selection;
  DRAVEX_TRY(dt_get_all_bt_file_index(*seed, selection));
  std::vector<sub_file> files;
  uint64_t total = 0;
  for (const uint16_t index : selection) {
    files.push_back({.index = index, .size = seed->files[index].size});
    total += seed->files[index].size;
  }
  info.selection = std::move(selection);
  info.sub_files = std::move(files);
  dt_set_task_file_size(task, total);
  info.file_name.assign(seed->title, seed->title_length);
  info.have_name = info.correct_filename = true;
  info.total_file_num = seed->file_count;
  if (info.file_name_eigenvalue != 0) dt_remove_file_name_eigenvalue(info.file_name_eigenvalue);
  info.file_name_eigenvalue = dt_generate_file_name_eigenvalue(info.file_path, info.file_name);
  ignore_result(dt_add_file_name_eigenvalue(info.file_name_eigenvalue, info.task_id, info.state));
  dt_set_task_change(task, change::NAME);
  return SUCCESS;
}

result dt_set_task_name(dt_task& task, std::string_view name) {
  task_info& info = task.info;
  if (name == info.file_name) return SUCCESS;
  const uint32_t value = dt_generate_file_name_eigenvalue(info.file_path, name);
  // The engine names an eMule task's file after its link and never numbers it: a second task of a link ends
  // with the file that the first one finished, once it verifies there. Both name that one file, and the
  // first keeps the name's key.
  bool shared = false;
  if (dt_is_file_exist(value)) {
    if (ka_is_task_file_exist(info.file_path, name)) {
      if (info.type != task_type::EMULE || !is_finished_file(info.file_path, name)) return FILE_ALREADY_EXIST;
      shared = true;
    } else {
      dt_remove_file_name_eigenvalue(value);
    }
  }
  task_list& list = dt_mgr();
  if (const auto own = list.file_names.find(info.file_name_eigenvalue);
      own != list.file_names.end() && own->second == info.task_id)
    list.file_names.erase(own);
  if (!shared) ignore_result(dt_add_file_name_eigenvalue(value, info.task_id, info.state));
  info.file_name_eigenvalue = value;
  info.file_name = name;
  info.have_name = true;
  dt_set_task_change(task, change::NAME);
  return dt_save_task_name_to_file(info.task_id, name);
}

}  // namespace dravex
