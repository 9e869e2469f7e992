// The commands that act on the task list. They run on the manager thread inside the JSON call and call the
// task list directly, so nothing else is posted or signalled.
#include "control/json/json_task_handlers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <dravex/manager_tasks.h>

#include "control/json/json_value.h"
#include "manager/settings.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "platform/os/directory.h"
#include "platform/text/charset.h"
#include "platform/text/url_coding.h"

namespace dravex {
namespace {

constexpr std::string_view PICKCODE_KIND = "QUIB_PICKCODE";
constexpr size_t DECODED_URL_LIMIT = 12287;
constexpr size_t DECODED_SEED_PATH_LIMIT = 1535;
constexpr size_t LISTED_IDS = 2048;
constexpr size_t IDS_BY_STATE = 512;
constexpr size_t LATEST_TASKS = 3;
constexpr size_t VOLUME_LIMIT = 511;
constexpr std::string_view UNDEFINED_MARK = "_undef_dl";
constexpr std::string_view TAG_START = "[_t";
constexpr std::string_view TAG_END = "_]";
constexpr size_t TAG_SHORTEST = 3;
constexpr size_t TAG_LONGEST = 10;

result bad_argument(std::span<char> reply, uint32_t& length) {
  return mc_return_json_result(JSON_BAD_ARGUMENT, reply, length);
}

// Builds the reply array, or answers the code that a body gives instead of a reply.
template <typename Body>
result reply_with(std::span<char> reply, uint32_t& length, Body&& body) {
  return guarded([&] {
    json_value array = new_array();
    const result built = body(array.get());
    if (built != SUCCESS) return mc_return_json_result(built, reply, length);
    return mc_return_json_obj(array.get(), reply, length);
  });
}

std::string decoded_prefix(std::string_view text, size_t limit) {
  std::string decoded = url_object_decode_ex(text);
  if (decoded.size() > limit) decoded.resize(limit);
  return decoded;
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// A cookie line may end in its line end, and nowhere else hold one.
bool is_one_line(std::string_view cookie) {
  if (cookie.ends_with("\r\n"))
    cookie.remove_suffix(2);
  else if (cookie.ends_with("\n"))
    cookie.remove_suffix(1);
  return !has_line_break(cookie);
}

result all_task_ids(std::vector<uint32_t>& ids) {
  uint32_t count = 0;
  const result counted = dt_get_all_task_ids(nullptr, count);
  if (counted != SUCCESS && counted != NOT_ENOUGH_BUFFER) return counted;
  ids.assign(count, 0);
  if (count == 0) return SUCCESS;
  DRAVEX_TRY(dt_get_all_task_ids(ids.data(), count));
  ids.resize(count);
  return SUCCESS;
}

// The name that a client shows: UTF-8, without the marks that the task list put in while it downloads.
std::string shown_name(std::string_view stored) {
  std::string name = ensure_utf8(stored).value_or(std::string{stored});
  if (const size_t mark = name.find(UNDEFINED_MARK); mark != std::string::npos)
    name.erase(mark, UNDEFINED_MARK.size());
  const size_t start = name.find(TAG_START);
  const size_t end = name.find(TAG_END);
  if (start != std::string::npos && end != std::string::npos && end > start) {
    const size_t inner = end - start - TAG_START.size();
    if (inner >= TAG_SHORTEST && inner <= TAG_LONGEST) name.erase(start, end + TAG_END.size() - start);
  }
  return name;
}

void add_task_fields(json_object* array, const ogm_task_info& info, bool shown) {
  const std::string_view name{info.file_name, strnlen(info.file_name, sizeof(info.file_name))};
  std::string_view path{info.file_path, strnlen(info.file_path, sizeof(info.file_path))};
  add_int(array, info.task_id);
  add_int(array, info.state);
  add_int(array, info.type);
  if (shown) {
    if (!path.empty()) path.remove_suffix(1);
    add_string(array, shown_name(name));
    add_string(array, ensure_utf8(path).value_or(std::string{path}));
  } else {
    add_string(array, name);
    add_string(array, path);
  }
  add_int64(array, info.file_size);
  add_int64(array, info.downloaded_size);
  add_int(array, info.start_time);
  add_int(array, info.finish_time);
  add_int(array, info.deleted_time);
  add_int(array, static_cast<int32_t>(info.fail_code));
  add_int(array, info.total_file_num);
  add_int(array, info.is_deleted);
}

}  // namespace

result mc_create_task(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto kind = text_item(args, 0);
  const auto save_path = text_item(args, 1);
  const auto file_name = text_item(args, 2);
  const auto url = text_item(args, 3);
  const auto referrer = text_item(args, 4);
  const auto seed_path = text_item(args, 5);
  const auto list_word = int_item(args, 6);
  const auto count_word = int_item(args, 7);
  const auto user_data = text_item(args, 8);
  if (!kind || !save_path || !file_name || !url || !referrer || !seed_path || !list_word || !count_word ||
      !user_data) {
    return bad_argument(reply, length);
  }
  return guarded([&] {
    const std::string decoded_url = decoded_prefix(*url, DECODED_URL_LIMIT);
    const std::string decoded_referrer = decoded_prefix(*referrer, DECODED_URL_LIMIT);
    const std::string decoded_seed = decoded_prefix(*seed_path, DECODED_SEED_PATH_LIMIT);
    // These texts end up in request lines and headers.
    if (has_line_break(decoded_url) || has_line_break(decoded_referrer) || !is_one_line(*user_data)) {
      return mc_return_json_result(INVALID_URL, reply, length);
    }
    const auto text = [](std::string_view value) { return value.empty() ? nullptr : value.data(); };
    // The list word is a number from the client, never an address: no list is passed.
    const ogm_create_task_param param{.type = *kind == PICKCODE_KIND ? 7U : 0U,
                                      .file_path = text(*save_path),
                                      .file_path_length = static_cast<uint32_t>(save_path->size()),
                                      .file_name = text(*file_name),
                                      .file_name_length = static_cast<uint32_t>(file_name->size()),
                                      .url = text(decoded_url),
                                      .url_length = static_cast<uint32_t>(decoded_url.size()),
                                      .referrer = text(decoded_referrer),
                                      .referrer_length = static_cast<uint32_t>(decoded_referrer.size()),
                                      .seed_path = text(decoded_seed),
                                      .seed_path_length = static_cast<uint32_t>(decoded_seed.size()),
                                      .file_indexes = nullptr,
                                      .file_index_count = 0,
                                      .user_data = text(*user_data),
                                      .user_data_length = static_cast<uint32_t>(user_data->size())};
    uint32_t task_id = 0;
    if (const result created = dt_create_task(param, task_id); created != SUCCESS) {
      return mc_return_json_result(created, reply, length);
    }
    return reply_with(reply, length, [&](json_object* array) {
      add_int(array, 0);
      add_int(array, task_id);
      return SUCCESS;
    });
  });
}

}  // namespace dravex

namespace dravex {
namespace {

// Commands 2, 3, 6 and 7: one operation on each id in turn. An id that is not a number ends the command,
// after the ids before it were acted on.
result each_task(json_object* args, std::span<char> reply, uint32_t& length, result (*operation)(uint32_t),
                 bool leading_zero) {
  if (!is_array(args)) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_object* array) {
    if (leading_zero) add_int(array, 0);
    for (size_t index = 0; index < array_size(args); ++index) {
      const auto id = int_item(args, index);
      if (!id) return JSON_BAD_ARGUMENT;
      add_int(array, static_cast<int32_t>(operation(static_cast<uint32_t>(*id))));
    }
    return SUCCESS;
  });
}

std::optional<ogm_destroy_entry> destroy_pair(json_object* args, size_t index) {
  const auto pair = array_item(args, index);
  if (!pair || !is_array(*pair)) return std::nullopt;
  const auto id = int_item(*pair, 0);
  const auto delete_files = int_item(*pair, 1);
  if (!id || !delete_files) return std::nullopt;
  return ogm_destroy_entry{.task_id = static_cast<uint32_t>(*id),
                           .delete_files = *delete_files != 0 ? 1U : 0U};
}

result stop_one(uint32_t id) {
  return dt_stop_task(id);
}
result start_one(uint32_t id) {
  return dt_start_task(id);
}
result delete_one(uint32_t id) {
  return dt_delete_task(id);
}
result recover_one(uint32_t id) {
  return dt_recover_task(id);
}

}  // namespace

result mc_stop_task(json_object* args, std::span<char> reply, uint32_t& length) {
  return each_task(args, reply, length, stop_one, true);
}

result mc_start_task(json_object* args, std::span<char> reply, uint32_t& length) {
  return each_task(args, reply, length, start_one, true);
}

result mc_delete_task(json_object* args, std::span<char> reply, uint32_t& length) {
  return each_task(args, reply, length, delete_one, false);
}

result mc_recover_task(json_object* args, std::span<char> reply, uint32_t& length) {
  return each_task(args, reply, length, recover_one, false);
}

result mc_destroy_task(json_object* args, std::span<char> reply, uint32_t& length) {
  if (!is_array(args)) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_object* array) {
    add_int(array, 0);
    for (size_t index = 0; index < array_size(args); ++index) {
      const auto pair = destroy_pair(args, index);
      if (!pair) return JSON_BAD_ARGUMENT;
      add_int(array, static_cast<int32_t>(dt_destroy_task(pair->task_id, pair->delete_files != 0)));
    }
    return SUCCESS;
  });
}

result mc_destroy_multi_task(json_object* args, std::span<char> reply, uint32_t& length) {
  if (!is_array(args)) return bad_argument(reply, length);
  return guarded([&] {
    std::vector<ogm_destroy_entry> entries;
    for (size_t index = 0; index < array_size(args); ++index) {
      const auto pair = destroy_pair(args, index);
      if (!pair) return bad_argument(reply, length);
      entries.push_back(*pair);
    }
    ignore_result(dt_destory_multi_task(entries));
    return mc_return_json_result(SUCCESS, reply, length);
  });
}

result mc_get_all_task_ids(json_object* /*args*/, std::span<char> reply, uint32_t& length) {
  return reply_with(reply, length, [&](json_object* array) {
    std::vector<uint32_t> ids;
    DRAVEX_TRY(all_task_ids(ids));
    const size_t listed = std::min(ids.size(), LISTED_IDS);
    json_value list = new_array();
    for (size_t index = 0; index < listed; ++index) add_int(list.get(), ids[index]);
    add_int(array, 0);
    add_int(array, static_cast<int64_t>(listed));
    add_value(array, std::move(list));
    return SUCCESS;
  });
}

result mc_get_task_info(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto id = int_item(args, 0);
  if (!id) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_object* array) {
    add_int(array, 0);
    ogm_task_info info{};
    // An unknown task answers [0], which clients take for "no such task".
    if (dt_get_task_info(static_cast<uint32_t>(*id), info) != SUCCESS) return SUCCESS;
    json_value fields = new_array();
    add_task_fields(fields.get(), info, true);
    add_int(fields.get(), info.is_remote);
    add_value(array, std::move(fields));
    return SUCCESS;
  });
}

result mc_get_current_download_speed(json_object* /*args*/, std::span<char> reply, uint32_t& length) {
  return reply_with(reply, length, [&](json_object* array) {
    add_int(array, 0);
    add_int(array, dt_get_download_speed());
    return SUCCESS;
  });
}

result mc_get_current_upload_speed(json_object* /*args*/, std::span<char> reply, uint32_t& length) {
  return reply_with(reply, length, [&](json_object* array) {
    add_int(array, 0);
    add_int(array, 0);
    return SUCCESS;
  });
}

result mc_get_task_running_status(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto id = int_item(args, 0);
  if (!id) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_object* array) {
    ogm_running_status status{};
    const result got = dt_get_task_running_status(static_cast<uint32_t>(*id), status);
    json_value fields = new_array();
    add_int(fields.get(), *id);
    add_int(fields.get(), status.type);
    add_int(fields.get(), status.state);
    add_int64(fields.get(), status.file_size);
    add_int64(fields.get(), status.downloaded_size);
    add_int(fields.get(), status.download_speed);
    add_int(fields.get(), status.upload_speed);
    add_int(fields.get(), status.connections);
    add_int(fields.get(), status.connecting);
    add_int(array, static_cast<int32_t>(got));
    add_value(array, std::move(fields));
    return SUCCESS;
  });
}

result mc_get_task_id_by_state(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto state = text_item(args, 0);
  if (!state) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_object* array) {
    std::vector<uint32_t> ids(IDS_BY_STATE);
    auto count = static_cast<uint32_t>(ids.size());
    const result got = dt_get_task_id_by_state(*state == "waiting" ? 0U : 1U, ids.data(), count);
    json_value list = new_array();
    for (size_t index = 0; index < std::min<size_t>(count, ids.size()); ++index)
      add_int(list.get(), ids[index]);
    add_int(array, static_cast<int32_t>(got));
    add_value(array, std::move(list));
    return SUCCESS;
  });
}

result mc_get_latest_task_info(json_object* /*args*/, std::span<char> reply, uint32_t& length) {
  return guarded([&] {
    std::vector<uint32_t> ids;
    if (all_task_ids(ids) != SUCCESS) ids.clear();
    if (ids.size() > LISTED_IDS) ids.resize(LISTED_IDS);
    std::erase(ids, 0U);
    json_value array = new_array();
    for (size_t taken = 0; taken < std::min(ids.size(), LATEST_TASKS); ++taken) {
      ogm_task_info info{};
      if (dt_get_task_info(ids[ids.size() - 1 - taken], info) != SUCCESS) {
        return mc_return_json_result(SUCCESS, reply, length);
      }
      json_value entry = new_array();
      json_value fields = new_array();
      add_task_fields(fields.get(), info, false);
      add_int(entry.get(), 0);
      add_value(entry.get(), std::move(fields));
      add_value(array.get(), std::move(entry));
    }
    return mc_return_json_obj(array.get(), reply, length);
  });
}

result mc_get_total_task_count(json_object* /*args*/, std::span<char> reply, uint32_t& length) {
  return reply_with(reply, length, [&](json_object* array) {
    uint32_t count = 0;
    const result counted = dt_get_all_task_ids(nullptr, count);
    if (counted != SUCCESS && counted != NOT_ENOUGH_BUFFER) return counted;
    add_int(array, 0);
    add_int(array, count);
    return SUCCESS;
  });
}

result mc_get_paged_task_ids(json_object* args, std::span<char> reply, uint32_t& length) {
  if (!is_array(args)) return bad_argument(reply, length);
  const uint64_t page = static_cast<uint32_t>(int_item(args, 0).value_or(0));
  const uint64_t page_size = static_cast<uint32_t>(int_item(args, 1).value_or(0));
  return reply_with(reply, length, [&](json_object* array) {
    std::vector<uint32_t> ids;
    DRAVEX_TRY(all_task_ids(ids));
    const uint64_t total = ids.size();
    if (ids.size() > LISTED_IDS) ids.resize(LISTED_IDS);
    json_value list = new_array();
    const uint64_t first = page * page_size;
    for (uint64_t at = first; at < first + page_size && at < ids.size(); ++at) add_int(list.get(), ids[at]);
    add_int(array, 0);
    add_int(array, static_cast<int64_t>(total));
    add_value(array, std::move(list));
    return SUCCESS;
  });
}

result mc_open_downloaded_file_or_folder(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto id = int_item(args, 0);
  const auto second = int_item(args, 1);
  if (!id || !second) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_object* array) {
    ogm_task_info info{};
    bool exists = false;
    if (dt_get_task_info(static_cast<uint32_t>(*id), info) == SUCCESS) {
      const std::string path = std::string{info.file_path, strnlen(info.file_path, sizeof(info.file_path))} +
                               std::string{info.file_name, strnlen(info.file_name, sizeof(info.file_name))};
      exists = ka_file_exist(path);
    }
    add_int(array, exists ? 1 : 0);
    add_int(array, *id);
    return SUCCESS;
  });
}

result mc_json_get_task_url(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto id = int_item(args, 0);
  if (!id) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_object* array) {
    std::string url;
    std::string referrer;
    const bool found_url = dt_get_task_url(static_cast<uint32_t>(*id), url) == SUCCESS;
    const bool found_referrer = dt_get_task_ref_url(static_cast<uint32_t>(*id), referrer) == SUCCESS;
    if (found_url || found_referrer) add_int(array, 0);
    add_int(array, *id);
    add_string(array, found_url ? url : "");
    add_string(array, found_referrer ? referrer : "");
    return SUCCESS;
  });
}

result mc_set_default_volume(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto path = text_item(args, 0);
  if (!path) return JSON_BAD_ARGUMENT;
  // The setting is one line of the settings file: a line break would add lines of its own.
  if (path->size() > VOLUME_LIMIT || has_line_break(*path) || path->find('\0') != std::string_view::npos) {
    return INVALID_FILE_PATH;
  }
  return guarded([&] {
    const std::string directory = ensure_utf8(*path).value_or(std::string{*path});
    if (directory.size() > VOLUME_LIMIT) return INVALID_FILE_PATH;
    const result stored = zo_settings_set_str(setting::DEFAULT_DOWNLOAD_PATH, directory);
    return mc_return_json_result(stored, reply, length);
  });
}

}  // namespace dravex
