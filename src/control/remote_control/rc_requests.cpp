// The remote-control client's handling of the server's task requests: box space, new URL and torrent tasks,
// delete, start, pause and green channel, and the offline-download resource and channel.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <dravex/manager_tasks.h>

#include "control/remote_control/rc_context.h"
#include "manager/engine_wrappers.h"
#include "manager/task_manager.h"
#include "platform/codecs/hex.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/os/path.h"

namespace dravex {
namespace {

// Remote result codes.
constexpr uint32_t REMOTE_DONE = 0;
constexpr uint32_t REMOTE_BAD_URL = 201;
constexpr uint32_t REMOTE_TASK_EXISTS = 202;
constexpr uint32_t REMOTE_BAD_DIRECTORY = 205;
constexpr uint32_t REMOTE_TOO_MANY_URL_TASKS = 208;
constexpr uint32_t REMOTE_TOO_MANY_BT_TASKS = 209;
constexpr uint32_t REMOTE_NOTHING_SELECTED = 210;
constexpr uint32_t REMOTE_BAD_TASK_ID = 301;
constexpr uint32_t REMOTE_BAD_TASK_STATE = 302;
constexpr uint32_t REMOTE_PUT_BACK = 303;

constexpr uint32_t REMOTE_WAITING = 8;
constexpr uint32_t KIND_BT = 2;
constexpr uint32_t KIND_EMULE = 3;

constexpr size_t DIRECTORY_ROOM = 511;  // and its separator
constexpr size_t TORRENT_PATH_LIMIT = 1023;
constexpr size_t MIN_URL_LENGTH = 9;
constexpr size_t NAME_LIMIT = 503;
constexpr int NAME_RETRIES = 9;
constexpr std::string_view TORRENT_SUFFIX = ".torrent";
constexpr std::string_view NOTHING_SELECTED = "not select any bt subtasks";

constexpr std::string_view WRAPPED_PREFIXES[] = {"brondel://", "BRONDEL://"};
constexpr size_t WRAPPED_LINK_ROOM = 4096;
constexpr size_t WRAP_MARGIN = 2;  // characters around the link inside the wrapping

// The offline-resource link: fid carries the content ids and size, n the file name.
constexpr size_t FID_LENGTH = 64;
constexpr size_t FID_BYTES = 48;
constexpr size_t CID_BYTES = 20;
constexpr size_t MIN_NAME_VALUE = 18;
constexpr size_t NAME_BLOCK = 8;
constexpr size_t MAX_DECODED_NAME = 56;

constexpr std::string_view INTERNAL_ERROR = "client internal error";
constexpr std::string_view PARSE_URL_ERROR = "client parse url error";
constexpr std::string_view CREATE_FAILED = "client create task failed";
constexpr std::string_view ADD_RESOURCE_FAILED = "client add resource task failed";
constexpr std::string_view CREATE_SUCCESS = "client create task success";
constexpr std::string_view TASK_NOT_RUNNING = "task not running";
constexpr std::string_view INVALID_TASK = "invalid task id";
constexpr std::string_view OPEN_CHANNEL_FAILED = "client open channel failed";
constexpr std::string_view NOT_SUPPORTED = "client doesn't support yet";

uint32_t rc_get_errcode(result code) {
  switch (code) {
    case SUCCESS: return REMOTE_DONE;
    case INVALID_URL: return REMOTE_BAD_URL;
    case TASK_ALREADY_EXIST: return REMOTE_TASK_EXISTS;
    case INVALID_FILE_PATH: return REMOTE_BAD_DIRECTORY;
    case INVALID_TASK_ID: return REMOTE_BAD_TASK_ID;
    case INVALID_TASK_STATE: return REMOTE_BAD_TASK_STATE;
    case START_REFUSED: return REMOTE_PUT_BACK;
    default: return static_cast<uint32_t>(code);
  }
}

// The manager's task ids are 32 bits; a wider one names no task rather than another one.
std::optional<uint32_t> manager_task_id(uint64_t remote_id) {
  if (high_word(remote_id) != 0) return std::nullopt;
  return low_word(remote_id);
}

std::optional<uint32_t> rc_get_url_type(std::string_view url) {
  if (url.size() < MIN_URL_LENGTH) return std::nullopt;
  constexpr std::pair<std::string_view, uint32_t> PREFIXES[] = {
      {"http://", OGM_TASK_URL},    {"ftp://", OGM_TASK_URL},    {"https://", OGM_TASK_URL},
      {"HTTP://", OGM_TASK_URL},    {"FTP://", OGM_TASK_URL},    {"HTTPS://", OGM_TASK_URL},
      {"ed2k://", OGM_TASK_EMULE},  {"ED2K://", OGM_TASK_EMULE}, {"magnet:?", OGM_TASK_MAGNET},
      {"MAGNET:?", OGM_TASK_MAGNET}};
  for (const auto& [prefix, type] : PREFIXES)
    if (url.starts_with(prefix)) return type;
  return std::nullopt;
}

// The server may only name directories inside those that the client offered it, so that nothing it asks
// for is written anywhere else.
bool is_offered(const rc_ctrl& context, std::string_view directory) {
  if (directory.find("/../") != std::string_view::npos || directory.starts_with("../")) return false;
  return std::ranges::any_of(context.directories,
                             [&](const std::string& offered) { return directory.starts_with(offered); });
}

// The normalised directory, when it lies inside an offered one.
std::optional<std::string> offered_directory(const rc_ctrl& context, std::string_view directory) {
  std::string formatted;
  if (ka_format_dirpath(directory, formatted, DIRECTORY_ROOM + 1) != SUCCESS) return std::nullopt;
  if (!is_offered(context, formatted)) return std::nullopt;
  return formatted;
}

// The normalised directory, when the server may use it for a task that it names the folder of.
std::optional<std::string> usable_directory(const rc_ctrl& context, std::string_view directory) {
  auto formatted = offered_directory(context, directory);
  if (!formatted || rc_current_settings().disk_download_path(*formatted) != SUCCESS) return std::nullopt;
  return formatted;
}

std::optional<uint8_t> base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return std::nullopt;
}

// Standard base64 of at most 4096 characters, padded with '=' to a whole group; a group that ends in '='
// ends the output.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  std::string padded{text.substr(0, WRAPPED_LINK_ROOM)};
  padded.resize((padded.size() + 3) / 4 * 4, '=');
  std::vector<uint8_t> out;
  for (size_t group = 0; group < padded.size(); group += 4) {
    std::array<uint8_t, 4> values{};
    size_t present = 0;
    for (; present < 4 && padded[group + present] != '='; ++present) {
      const auto value = base64_value(padded[group + present]);
      if (!value) return std::nullopt;
      values[present] = *value;
    }
    if (present < 2) return present == 0 ? std::optional{out} : std::nullopt;
    const uint32_t bits = values[0] << 18U | values[1] << 12U | values[2] << 6U | values[3];
    out.push_back(static_cast<uint8_t>(bits >> 16U));
    if (present > 2) out.push_back(static_cast<uint8_t>(bits >> 8U));
    if (present > 3) out.push_back(static_cast<uint8_t>(bits));
    if (present < 4) break;
  }
  return out;
}

// The link inside a wrapped one, or the link itself; the answer is the request's remote result.
uint32_t unwrap_link(std::string& url, bool& wrapped) {
  wrapped =
      std::ranges::any_of(WRAPPED_PREFIXES, [&](std::string_view prefix) { return url.starts_with(prefix); });
  if (!wrapped) return REMOTE_DONE;
  const auto decoded = base64_decode(std::string_view{url}.substr(WRAPPED_PREFIXES[0].size()));
  if (!decoded) return REMOTE_BAD_URL;
  const std::string_view inner = text_of(*decoded).substr(0, text_of(*decoded).find('\0'));
  if (inner.size() < 2 * WRAP_MARGIN) return rc_get_errcode(BUFFER_OVERFLOW);
  url = inner.substr(WRAP_MARGIN, inner.size() - 2 * WRAP_MARGIN);
  return REMOTE_DONE;
}

result create_url_task(const rc_task_info& task, uint32_t type, std::string_view name, uint32_t& id) {
  if (task.shop_value == 0) {
    const ogm_create_task_param param{.type = type,
                                      .file_path = task.save_directory.data(),
                                      .file_path_length = static_cast<uint32_t>(task.save_directory.size()),
                                      .file_name = name.empty() ? nullptr : name.data(),
                                      .file_name_length = static_cast<uint32_t>(name.size()),
                                      .url = task.url.data(),
                                      .url_length = static_cast<uint32_t>(task.url.size())};
    return dt_create_task(param, id);
  }
  const ogm_shop_task_param param{.url = task.url.data(),
                                  .url_length = static_cast<uint32_t>(task.url.size()),
                                  .file_path = task.save_directory.data(),
                                  .file_path_length = static_cast<uint32_t>(task.save_directory.size()),
                                  .file_name = name.data(),
                                  .file_name_length = static_cast<uint32_t>(name.size()),
                                  .shop_number = task.shop_id,
                                  .shop_text = task.shop_text.data(),
                                  .shop_text_length = static_cast<uint32_t>(task.shop_text.size()),
                                  .shop_byte = task.shop_flag,
                                  .shop_second_number = task.shop_value,
                                  .shop_third_number = task.shop_second_value};
  return dt_create_shop_task(param, id);
}

// A clash with a file of the same name is tried again with "_1" to "_9" before the extension.
result create_with_retries(const rc_task_info& task, uint32_t type, uint32_t& id) {
  result code = create_url_task(task, type, task.file_name, id);
  const size_t dot = task.file_name.rfind('.');
  if (dot == std::string::npos) return code;
  for (int n = 1; n <= NAME_RETRIES && code == FILE_ALREADY_EXIST; ++n) {
    const std::string name =
        task.file_name.substr(0, dot) + '_' + std::to_string(n) + task.file_name.substr(dot);
    if (name.size() >= NAME_LIMIT) break;
    code = create_url_task(task, type, name, id);
  }
  return code;
}

result send_task_new_resp(rc_ctrl& context, uint32_t code, const rc_task_info& task, uint32_t request_id) {
  std::vector<uint8_t> reply;
  DRAVEX_TRY(rc_build_task_new_resp(code, task, request_id, reply));
  rc_send(context, reply);
  rc_create_new_task_process_time_out(context, RC_DEFAULT_REPORT_SECONDS, 0);
  return SUCCESS;
}

// The result of a new URL task request, with the task's id written into the record.
uint32_t new_url_task(rc_ctrl& context, rc_task_info& task, std::optional<uint32_t>& type) {
  if (context.active_url_tasks >= RC_ACTIVE_TASK_LIMIT) return REMOTE_TOO_MANY_URL_TASKS;
  const auto directory = usable_directory(context, task.save_directory);
  if (!directory) return REMOTE_BAD_DIRECTORY;
  task.save_directory = *directory;

  const std::string received = task.url;
  bool wrapped = false;
  if (const uint32_t unwrapped = unwrap_link(task.url, wrapped); unwrapped != REMOTE_DONE) return unwrapped;
  type = rc_get_url_type(task.url);
  if (!type) return REMOTE_BAD_URL;

  uint32_t id = 0;
  const result created = create_with_retries(task, *type, id);
  task.task_id = id;
  if (wrapped && id != 0) {
    const result stored = dt_task_set_brondel_url_to_user_data(id, received);
    if (stored != SUCCESS) {
      ignore_result(dt_delete_task(id));
      return rc_get_errcode(stored);
    }
  }
  return rc_get_errcode(created);
}

result rc_create_torrent_file(const rc_bt_task_new_req& request, std::string& path) {
  const std::string_view directory = request.task.second_save_directory;
  const std::string_view hash{request.task.info_hash.data(), RC_INFO_HASH_LENGTH};
  if (directory.empty()) return RC_INVALID_DIRECTORY;
  path = std::string{directory};
  if (!path.ends_with('/')) path += '/';
  path.append(hash).append(TORRENT_SUFFIX);
  if (path.size() > TORRENT_PATH_LIMIT) return RC_INVALID_DIRECTORY;
  if (!ka_dir_exist(directory) && ka_mkdir(directory) != SUCCESS) return RC_DIRECTORY_UNUSABLE;
  if (ka_test_path_writable(directory) != SUCCESS) return RC_DIRECTORY_UNUSABLE;
  // Written whole through a side file, so a shorter torrent never keeps the tail of an earlier one.
  return ka_replace_file(path, path + ".part", request.torrent);
}

// The name of a torrent file comes from the server: only an info hash of 40 hexadecimal digits makes one.
bool is_info_hash(const rc_bt_task_info& task) {
  return task.info_hash_length == RC_INFO_HASH_LENGTH && std::ranges::all_of(task.info_hash, is_hex_digit);
}

uint32_t new_bt_task(rc_ctrl& context, rc_bt_task_new_req& request, std::string_view& message,
                     bool& reschedule) {
  rc_bt_task_info& task = request.task;
  if (context.active_bt_tasks >= RC_ACTIVE_TASK_LIMIT) {
    reschedule = true;
    return REMOTE_TOO_MANY_BT_TASKS;
  }
  const auto directory = usable_directory(context, task.second_save_directory);
  if (!directory || !is_info_hash(task)) return REMOTE_BAD_DIRECTORY;
  task.second_save_directory = *directory;
  std::string seed_path;
  if (rc_create_torrent_file(request, seed_path) != SUCCESS) return REMOTE_BAD_DIRECTORY;

  std::vector<uint32_t> selected;
  for (const rc_bt_file_info& file : std::span{task.files}.first(task.file_count))
    if (file.selected != 0) selected.push_back(static_cast<uint32_t>(file.file_index));
  if (selected.empty()) {
    message = NOTHING_SELECTED;
    return REMOTE_NOTHING_SELECTED;
  }
  const ogm_create_task_param param{
      .type = OGM_TASK_BT,
      .file_path = task.second_save_directory.data(),
      .file_path_length = static_cast<uint32_t>(task.second_save_directory.size()),
      .seed_path = seed_path.data(),
      .seed_path_length = static_cast<uint32_t>(seed_path.size()),
      .file_indexes = selected.data(),
      .file_index_count = static_cast<uint32_t>(selected.size())};
  uint32_t id = 0;
  const result created = dt_create_task(param, id);
  task.task_id = id;
  reschedule = true;
  return rc_get_errcode(created);
}

struct id_request {
  rc_command reply;
  bool reschedule;
};

id_request id_request_of(rc_command request) {
  switch (request) {
    case rc_command::TASK_DELETE_REQ: return {rc_command::TASK_DELETE_RESP, true};
    case rc_command::TASK_START_REQ: return {rc_command::TASK_START_RESP, false};
    case rc_command::TASK_PAUSE_REQ: return {rc_command::TASK_PAUSE_RESP, true};
    default: return {rc_command::OPEN_GREEN_CHANNEL_RESP, true};
  }
}

// A server may delete the files of the tasks that it could have made itself, and only those; of any other
// task it deletes the task and the files stay.
bool files_are_offered(const rc_ctrl& context, uint32_t task_id) {
  ogm_task_info info{};
  if (dt_get_task_info(task_id, info) != SUCCESS) return false;
  std::string folder;
  return ka_format_dirpath(info.file_path, folder, DIRECTORY_ROOM + 1) == SUCCESS &&
         is_offered(context, folder);
}

result apply_to_task(const rc_ctrl& context, rc_command request, uint32_t task_id, bool delete_files) {
  switch (request) {
    case rc_command::TASK_DELETE_REQ:
      return dt_destroy_task(task_id, delete_files && files_are_offered(context, task_id));
    case rc_command::TASK_START_REQ: return dt_start_task(task_id);
    case rc_command::TASK_PAUSE_REQ: return dt_stop_task(task_id);
    default: return dt_open_high_speed_channel(task_id);
  }
}

// The 256 masks of eight bytes that hide the file name of an offline resource; the server holds the same.
std::array<uint8_t, NAME_BLOCK> name_mask(uint8_t index) {
  uint64_t z = (index + 1) * 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
  z ^= z >> 31U;
  std::array<uint8_t, NAME_BLOCK> mask{};
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>(z >> (8 * i));
  return mask;
}

// The value of a query parameter: from after its key to the next '&' or the end.
std::optional<std::string_view> query_value(std::string_view url,
                                            std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    const size_t at = url.find(key);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = url.substr(at + key.size());
    return rest.substr(0, rest.find('&'));
  }
  return std::nullopt;
}

struct offline_file {
  std::string cid;
  std::string gcid;
  uint64_t size = 0;
  std::string name;
};

// The failure is the reply's code; the message says it was the link.
result parse_offline_link(std::string_view url, offline_file& file) {
  const auto fid = query_value(url, {"?fid=", "&fid="});
  if (!fid) return INVALID_URL;
  if (fid->size() != FID_LENGTH) return INVALID_ARGUMENT;
  const auto ids = base64_decode(*fid);
  if (!ids || ids->size() < FID_BYTES) return INVALID_ARGUMENT;
  const std::span<const uint8_t> bytes{*ids};
  file.cid = str2hex(bytes.first(CID_BYTES));
  byte_reader size{bytes.subspan(CID_BYTES, sizeof(uint64_t))};
  file.size = size.le64();
  file.gcid = str2hex(bytes.subspan(CID_BYTES + sizeof(uint64_t), CID_BYTES));

  const auto name = query_value(url, {"&n=", "?n="});
  if (!name) return INVALID_URL;
  if (name->size() < MIN_NAME_VALUE || (name->size() - 2) % (2 * NAME_BLOCK) != 0) return INVALID_ARGUMENT;
  if ((name->size() - 2) / 2 > MAX_DECODED_NAME) return BUFFER_OVERFLOW;
  const auto mask =
      name_mask(static_cast<uint8_t>(ka_hex_2_int((*name)[0]) << 4U | ka_hex_2_int((*name)[1])));
  for (size_t i = 2; i + 1 < name->size(); i += 2) {
    const auto byte = static_cast<uint8_t>(ka_hex_2_int((*name)[i]) << 4U | ka_hex_2_int((*name)[i + 1]));
    file.name += static_cast<char>(byte ^ mask[(i / 2 - 1) % NAME_BLOCK]);
  }
  // The name fills whole blocks; what pads the last one ends it.
  file.name.resize(std::min(file.name.find('\0'), file.name.size()));
  return SUCCESS;
}

// The request names no folder, so the file goes into the first one that the server was offered. The host
// offered it and it was found writable then, so no other check of the server's choice is needed.
std::optional<std::string> first_offered_directory(const rc_ctrl& context) {
  for (const std::string& offered : context.directories)
    if (auto usable = offered_directory(context, offered)) return usable;
  return std::nullopt;
}

std::pair<result, std::string_view> add_offline_resource(const rc_ctrl& context,
                                                         const rc_quenzo_resource_req& request) {
  offline_file file;
  if (const result parsed = parse_offline_link(request.url, file); parsed != SUCCESS)
    return {parsed, PARSE_URL_ERROR};
  const std::optional<std::string> directory = first_offered_directory(context);
  if (!directory) return {INVALID_FILE_PATH, CREATE_FAILED};
  const ogm_create_task_param param{.type = OGM_TASK_CID_SIZE_GCID,
                                    .file_path = directory->c_str(),
                                    .file_path_length = static_cast<uint32_t>(directory->size()),
                                    .file_name = file.name.data(),
                                    .file_name_length = static_cast<uint32_t>(file.name.size()),
                                    .cid = file.cid.c_str(),
                                    .file_size = file.size,
                                    .gcid = file.gcid.c_str()};
  uint32_t id = 0;
  const result created = dt_create_task(param, id);
  if (created != SUCCESS && created != TASK_ALREADY_EXIST) return {created, CREATE_FAILED};
  const ogm_server_resource resource{.url = request.url.data(),
                                     .url_length = static_cast<uint32_t>(request.url.size()),
                                     .referrer = request.referrer.data(),
                                     .referrer_length = static_cast<uint32_t>(request.referrer.size()),
                                     .cookie = request.cookie.data(),
                                     .cookie_length = static_cast<uint32_t>(request.cookie.size())};
  const result added = zo_add_server_resource(id, resource);
  return added == SUCCESS ? std::pair{SUCCESS, CREATE_SUCCESS} : std::pair{added, ADD_RESOURCE_FAILED};
}

std::pair<result, std::string_view> open_offline_channel(const rc_quenzo_channel_req& request) {
  if (request.channel_flag == 0) return {SUCCESS, NOT_SUPPORTED};
  const auto id = manager_task_id(request.task_id);
  const result code = id ? dt_open_quenzo_channel(*id) : INVALID_TASK_ID;
  switch (code) {
    case SUCCESS: return {SUCCESS, ""};
    case OGM_TASK_NOT_RUNNING: return {code, TASK_NOT_RUNNING};
    case INVALID_TASK_ID: return {code, INVALID_TASK};
    default: return {code, OPEN_CHANNEL_FAILED};
  }
}

result send_quenzo_resp(rc_ctrl& context, rc_command reply, std::pair<result, std::string_view> answer,
                        uint32_t request_id) {
  std::vector<uint8_t> command;
  DRAVEX_TRY(rc_build_quenzo_resp(reply, answer.first, answer.second, request_id, command));
  rc_send(context, command);
  rc_create_new_task_process_time_out(context, RC_DEFAULT_REPORT_SECONDS, 0);
  return SUCCESS;
}

}  // namespace

result rc_recv_box_space_req(rc_ctrl& context, std::span<const uint8_t> body) {
  rc_box_space_req request;
  DRAVEX_TRY(rc_parse_box_space_req(body, request));
  std::vector<uint64_t> free_bytes;
  for (const std::string& directory : request.directories) {
    const auto usable = usable_directory(context, directory);
    uint32_t free_kib = 0;
    if (!usable || iog_get_free_disk(usable->c_str(), &free_kib) != SUCCESS) free_kib = 0;
    free_bytes.push_back(uint64_t{free_kib} * 1024);
  }
  std::vector<uint8_t> reply;
  DRAVEX_TRY(rc_build_box_space_resp(request.request_id, request.directories, free_bytes, reply));
  rc_send(context, reply);
  return SUCCESS;
}

result rc_recv_task_new_req(rc_ctrl& context, std::span<const uint8_t> body) {
  rc_task_new_req request;
  DRAVEX_TRY(rc_parse_task_new_req(body, request));
  std::optional<uint32_t> type;
  const uint32_t code = new_url_task(context, request.task, type);
  request.task.state = REMOTE_WAITING;
  if (type == OGM_TASK_MAGNET) request.task.kind = KIND_BT;
  if (type == OGM_TASK_EMULE) request.task.kind = KIND_EMULE;
  return send_task_new_resp(context, code, request.task, request.request_id);
}

result rc_recv_bt_task_new_req(rc_ctrl& context, std::span<const uint8_t> body) {
  rc_bt_task_new_req request;
  DRAVEX_TRY(rc_parse_bt_task_new_req(body, request));
  std::string_view message;
  bool reschedule = false;
  const uint32_t code = new_bt_task(context, request, message, reschedule);
  std::vector<uint8_t> reply;
  DRAVEX_TRY(rc_build_bt_task_new_resp(request.request_id, code, message, request.task, reply));
  if (reschedule) rc_create_new_task_process_time_out(context, RC_DEFAULT_REPORT_SECONDS, 0);
  rc_send(context, reply);
  return SUCCESS;
}

result rc_recv_id_list_req(rc_ctrl& context, rc_command command, std::span<const uint8_t> body) {
  rc_id_list_req request;
  DRAVEX_TRY(rc_parse_id_list_req(body, command == rc_command::TASK_DELETE_REQ, request));
  std::vector<rc_task_result> results;
  results.reserve(request.ids.size());
  for (const uint64_t remote_id : request.ids) {
    const auto id = manager_task_id(remote_id);
    const result code =
        id ? apply_to_task(context, command, *id, request.delete_files != 0) : INVALID_TASK_ID;
    results.push_back({.task_id = remote_id, .code = rc_get_errcode(code)});
  }
  const id_request kind = id_request_of(command);
  std::vector<uint8_t> reply;
  DRAVEX_TRY(rc_build_task_standard_resp(kind.reply, results, request.request_id, reply));
  rc_send(context, reply);
  if (kind.reschedule) rc_create_new_task_process_time_out(context, RC_DEFAULT_REPORT_SECONDS, 0);
  return SUCCESS;
}

result rc_recv_add_quenzo_resource_req(rc_ctrl& context, std::span<const uint8_t> body) {
  rc_quenzo_resource_req request;
  const result parsed = rc_parse_add_quenzo_resource_req(body, request);
  const auto answer =
      parsed == SUCCESS ? add_offline_resource(context, request) : std::pair{parsed, INTERNAL_ERROR};
  return send_quenzo_resp(context, rc_command::ADD_QUENZO_RESOURCE_RESP, answer, request.request_id);
}

result rc_recv_open_quenzo_channel_req(rc_ctrl& context, std::span<const uint8_t> body) {
  rc_quenzo_channel_req request;
  const result parsed = rc_parse_open_quenzo_channel_req(body, request);
  const auto answer = parsed == SUCCESS ? open_offline_channel(request) : std::pair{parsed, INTERNAL_ERROR};
  return send_quenzo_resp(context, rc_command::OPEN_QUENZO_CHANNEL_RESP, answer, request.request_id);
}

}  // namespace dravex
