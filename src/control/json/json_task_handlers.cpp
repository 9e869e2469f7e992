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
#include "manager/utilities.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"
#include "platform/text/charset.h"
#include "platform/text/url_coding.h"
#include "platform/text/url_file_name.h"

namespace dravex {
namespace {

// Turns positional JSON arguments into calls on the task list, and the outcomes into JSON arrays.
// Most handlers check their arguments first and then fill an array inside reply_with, which sends
// either that array or a bare error code. Creation has two paths: command 0 builds one parameter
// block, while command 1 reads a whole batch into multi_item objects, checks them and hands the
// blocks over together. Texts bound for requests are refused when they hold line breaks, and names
// that are shown are brought to UTF-8. The handlers keep no state of their own between calls.
constexpr std::string_view PICKCODE_KIND = "QUIB_PICKCODE";
constexpr size_t DECODED_URL_LIMIT = 12287;
constexpr size_t DECODED_SEED_PATH_LIMIT = 1535;
// Caps the ids that commands 8, 15 and 19 work with. Command 18 counts without this cap.
constexpr size_t LISTED_IDS = 2048;
constexpr size_t IDS_BY_STATE = 512;
constexpr size_t LATEST_TASKS = 3;
constexpr size_t VOLUME_LIMIT = 510;  // the longest path that the setting takes
constexpr char UNREADABLE_BYTE_MARK = '?';

result bad_argument(std::span<char> reply, uint32_t& length) {
  return mc_return_json_result(JSON_BAD_ARGUMENT, reply, length);
}

// Builds the reply array, or answers the code that a body gives instead of a reply.
template <typename Body>
result reply_with(std::span<char> reply, uint32_t& length, Body&& body) {
  return guarded([&] {
    json_array array;
    const result built = body(array);
    // When the body fails, what it had already added to the array is dropped and the client sees
    // just the code.
    if (built != SUCCESS) return mc_return_json_result(built, reply, length);
    return mc_return_json_array(array, reply, length);
  });
}

// The limit counts decoded bytes, so an encoded text may be up to three times as long and still
// pass whole. What goes beyond the limit is cut off without an error.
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
  // The longer ending is tried first, since removing just "\n" from "a=1\r\n" would leave a "\r"
  // and refuse a good line. One ending is removed at most, so "a=1\n\n" is refused.
  if (cookie.ends_with("\r\n"))
    cookie.remove_suffix(2);
  else if (cookie.ends_with("\n"))
    cookie.remove_suffix(1);
  return !has_line_break(cookie);
}

result all_task_ids(std::vector<uint32_t>& ids) {
  uint32_t count = 0;
  // The first call passes no buffer and only asks for the count, so NOT_ENOUGH_BUFFER is an
  // expected answer here and not a failure.
  const result counted = dt_get_all_task_ids(nullptr, count);
  if (counted != SUCCESS && counted != NOT_ENOUGH_BUFFER) return counted;
  ids.assign(count, 0);
  if (count == 0) return SUCCESS;
  DRAVEX_TRY(dt_get_all_task_ids(ids.data(), count));
  // The second call may lower the count, and the resize then drops the unused zeros at the end.
  ids.resize(count);
  return SUCCESS;
}

// A guess at the code page may leave a text as it was.
std::optional<std::string> converted_to_utf8(std::string_view text) {
  auto converted = ensure_utf8(text);
  // The result is checked again after the conversion, so a caller that gets a value can rely on
  // valid UTF-8.
  if (!converted || !is_valid_utf8(*converted)) return std::nullopt;
  return converted;
}

// A reply must stay JSON text whatever a host stored: what no guess converts keeps its readable part.
std::string as_utf8(std::string_view text) {
  auto converted = converted_to_utf8(text);
  return converted ? std::move(*converted) : replace_invalid_utf8(text, UNREADABLE_BYTE_MARK);
}

// The name that a client shows: UTF-8, without the marks that the task list put in while it downloads.
std::string shown_name(std::string_view stored) {
  std::string name = as_utf8(stored);
  if (const size_t mark = name.find(UNDEFINED_NAME_MARK); mark != std::string::npos)
    name.erase(mark, UNDEFINED_NAME_MARK.size());
  const size_t start = name.find(TIME_TAG_START);
  const size_t end = name.find(TIME_TAG_END);
  if (start != std::string::npos && end != std::string::npos && end > start) {
    // If the end tag begins inside the start tag, this unsigned subtraction wraps to a huge
    // number. The check against the longest allowed length then fails and the name stays as it is.
    const size_t inner = end - start - TIME_TAG_START.size();
    if (inner >= TIME_TAG_SHORTEST && inner <= TIME_TAG_LONGEST)
      name.erase(start, end + TIME_TAG_END.size() - start);
  }
  return name;
}

// Adds the 13 fields that commands 9 and 15 share. Clients read them by position, so the order is
// part of the reply format. `shown` selects the cleaned texts of command 9; command 15 gets name
// and path as they are stored.
void add_task_fields(json_array& array, const ogm_task_info& info, bool shown) {
  // strnlen bounds the read to the array, so a field that is filled to its end without a
  // terminator is still read correctly.
  const std::string_view name{info.file_name, strnlen(info.file_name, sizeof(info.file_name))};
  std::string_view path{info.file_path, strnlen(info.file_path, sizeof(info.file_path))};
  array.add_int(info.task_id);
  array.add_int(info.state);
  array.add_int(info.type);
  if (shown) {
    // The stored path ends in its separator, as the file check of command 21 relies on when it
    // joins path and name directly. The shown path goes without it: "/a/b/" becomes "/a/b".
    if (!path.empty()) path.remove_suffix(1);
    array.add_string(shown_name(name));
    array.add_string(as_utf8(path));
  } else {
    array.add_string(name);
    array.add_string(path);
  }
  array.add_int64(info.file_size);
  array.add_int64(info.downloaded_size);
  array.add_int(info.start_time);
  array.add_int(info.finish_time);
  array.add_int(info.deleted_time);
  array.add_int(static_cast<int32_t>(info.fail_code));
  array.add_int(info.total_file_num);
  array.add_int(info.is_deleted);
}

}  // namespace

// Command 0 takes nine positional arguments and refuses the call if one is missing or of the wrong
// type. The list and count words are required too, although their values are not passed on.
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
  // Command 9 shows the name, and its reply must stay JSON text.
  const auto name = converted_to_utf8(*file_name);
  if (!name) return mc_return_json_result(INVALID_FILE_NAME, reply, length);
  return guarded([&] {
    const std::string decoded_url = decoded_prefix(*url, DECODED_URL_LIMIT);
    const std::string decoded_referrer = decoded_prefix(*referrer, DECODED_URL_LIMIT);
    const std::string decoded_seed = decoded_prefix(*seed_path, DECODED_SEED_PATH_LIMIT);
    // These texts end up in request lines and headers.
    if (has_line_break(decoded_url) || has_line_break(decoded_referrer) || !is_one_line(*user_data)) {
      return mc_return_json_result(INVALID_URL, reply, length);
    }
    // Empty texts become null. The pointers lead into the JSON arguments and the decoded strings
    // above, which outlive the call, and they travel with their lengths because a view promises no
    // terminator.
    const auto text = [](std::string_view value) { return value.empty() ? nullptr : value.data(); };
    // The list word is a number from the client, never an address: no list is passed.
    const ogm_create_task_param param{.type = *kind == PICKCODE_KIND ? 7U : 0U,
                                      .file_path = text(*save_path),
                                      .file_path_length = static_cast<uint32_t>(save_path->size()),
                                      .file_name = is_only_dots(*name) ? nullptr : name->data(),
                                      .file_name_length = static_cast<uint32_t>(name->size()),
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
    // A failure answers the bare code, while success answers [0, id].
    if (const result created = dt_create_task(param, task_id); created != SUCCESS) {
      return mc_return_json_result(created, reply, length);
    }
    return reply_with(reply, length, [&](json_array& array) {
      array.add_int(0);
      array.add_int(task_id);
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
  // The leading zero is a matter of reply format: commands 2 and 3 put it before the codes, 6 and
  // 7 do not. Two ids thus give three numbers or two.
  if (!is_array(args)) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_array& array) {
    if (leading_zero) array.add_int(0);
    for (size_t index = 0; index < array_size(args); ++index) {
      const auto id = int_item(args, index);
      if (!id) return JSON_BAD_ARGUMENT;
      // A failing operation puts its code in that id's place and the loop goes on. Only an id that
      // cannot be read ends it, and then reply_with drops the codes gathered so far.
      array.add_int(static_cast<int32_t>(operation(static_cast<uint32_t>(*id))));
    }
    return SUCCESS;
  });
}

// Reads one [id, flag] pair. A nonzero flag becomes 1, so [7, 5] means task 7 with its files
// deleted. A missing element, one that is no array, or a member that is no number gives no value;
// further members are ignored.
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

// Command 4 destroys while it reads. A malformed pair answers JSON_BAD_ARGUMENT, but the tasks of
// the pairs before it have been acted on by then.
result mc_destroy_task(json_object* args, std::span<char> reply, uint32_t& length) {
  if (!is_array(args)) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_array& array) {
    array.add_int(0);
    for (size_t index = 0; index < array_size(args); ++index) {
      const auto pair = destroy_pair(args, index);
      if (!pair) return JSON_BAD_ARGUMENT;
      array.add_int(static_cast<int32_t>(dt_destroy_task(pair->task_id, pair->delete_files != 0)));
    }
    return SUCCESS;
  });
}

result mc_destroy_multi_task(json_object* args, std::span<char> reply, uint32_t& length) {
  if (!is_array(args)) return bad_argument(reply, length);
  return guarded([&] {
    std::vector<ogm_destroy_entry> entries;
    // Unlike command 4, the whole array is read before anything is destroyed, so a malformed pair
    // leaves the tasks alone.
    for (size_t index = 0; index < array_size(args); ++index) {
      const auto pair = destroy_pair(args, index);
      if (!pair) return bad_argument(reply, length);
      entries.push_back(*pair);
    }
    // The outcome is dropped: once the pairs were readable, the client gets SUCCESS.
    ignore_result(dt_destory_multi_task(entries));
    return mc_return_json_result(SUCCESS, reply, length);
  });
}

result mc_get_all_task_ids(json_object* /*args*/, std::span<char> reply, uint32_t& length) {
  return reply_with(reply, length, [&](json_array& array) {
    std::vector<uint32_t> ids;
    DRAVEX_TRY(all_task_ids(ids));
    // The number in the reply is that of the ids listed, not of the tasks there are: with 3000
    // tasks it is 2048. Command 18 gives the full count.
    const size_t listed = std::min(ids.size(), LISTED_IDS);
    json_array list;
    for (size_t index = 0; index < listed; ++index) list.add_int(ids[index]);
    array.add_int(0);
    array.add_int(static_cast<int64_t>(listed));
    array.add(std::move(list));
    return SUCCESS;
  });
}

result mc_get_task_info(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto id = int_item(args, 0);
  if (!id) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_array& array) {
    array.add_int(0);
    ogm_task_info info{};
    // An unknown task answers [0], which clients take for "no such task".
    if (dt_get_task_info(static_cast<uint32_t>(*id), info) != SUCCESS) return SUCCESS;
    json_array fields;
    add_task_fields(fields, info, true);
    // This fourteenth field belongs to command 9 alone, which is why it is added here and not in
    // the shared function.
    fields.add_int(info.is_remote);
    array.add(std::move(fields));
    return SUCCESS;
  });
}

// While the list loads, no task is known to run. The running table's lock is waited for, so it is never
// found busy.
result mc_get_current_download_speed(json_object* /*args*/, std::span<char> reply, uint32_t& length) {
  return reply_with(reply, length, [&](json_array& array) {
    // Read once, so that the code and the speed in one reply describe the same moment.
    const bool loading = dt_mgr().locked;
    array.add_int(loading ? OGM_BUSY : SUCCESS);
    array.add_int(loading ? 0 : dt_get_download_speed());
    return SUCCESS;
  });
}

result mc_get_current_upload_speed(json_object* /*args*/, std::span<char> reply, uint32_t& length) {
  return reply_with(reply, length, [&](json_array& array) {
    array.add_int(dt_mgr().locked ? OGM_BUSY : SUCCESS);
    array.add_int(0);
    return SUCCESS;
  });
}

result mc_get_task_running_status(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto id = int_item(args, 0);
  if (!id) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_array& array) {
    // Zeroed first, because the fields are sent even when the query fails. The client tells the
    // cases apart by the code in front: [code, [id, type, state, ...]].
    ogm_running_status status{};
    const result got = dt_get_task_running_status(static_cast<uint32_t>(*id), status);
    json_array fields;
    fields.add_int(*id);
    fields.add_int(status.type);
    fields.add_int(status.state);
    fields.add_int64(status.file_size);
    fields.add_int64(status.downloaded_size);
    fields.add_int(status.download_speed);
    fields.add_int(status.upload_speed);
    fields.add_int(status.connections);
    fields.add_int(status.connecting);
    array.add_int(static_cast<int32_t>(got));
    array.add(std::move(fields));
    return SUCCESS;
  });
}

result mc_get_task_id_by_state(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto state = text_item(args, 0);
  if (!state) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_array& array) {
    std::vector<uint32_t> ids(IDS_BY_STATE);
    auto count = static_cast<uint32_t>(ids.size());
    // Just the word "waiting" selects state 0; any other text selects state 1.
    const result got = dt_get_task_id_by_state(*state == "waiting" ? 0U : 1U, ids.data(), count);
    json_array list;
    // The count may come back larger than the room offered, so the loop stops at the end of the
    // vector as well.
    for (size_t index = 0; index < std::min<size_t>(count, ids.size()); ++index) list.add_int(ids[index]);
    array.add_int(static_cast<int32_t>(got));
    array.add(std::move(list));
    return SUCCESS;
  });
}

// Answers up to three entries of the form [0, [fields]], with no zero in front of the whole array.
// A failure to list the tasks counts as an empty list and gives an empty array.
result mc_get_latest_task_info(json_object* /*args*/, std::span<char> reply, uint32_t& length) {
  return guarded([&] {
    std::vector<uint32_t> ids;
    if (all_task_ids(ids) != SUCCESS) ids.clear();
    if (ids.size() > LISTED_IDS) ids.resize(LISTED_IDS);
    std::erase(ids, 0U);
    json_array array;
    for (size_t taken = 0; taken < std::min(ids.size(), LATEST_TASKS); ++taken) {
      ogm_task_info info{};
      // Walks back from the end of the list: ids 4, 7, 9, 12 give 12, 9, 7. If one of them has no
      // information, the entries built so far are dropped and a bare SUCCESS code is sent.
      if (dt_get_task_info(ids[ids.size() - 1 - taken], info) != SUCCESS) {
        return mc_return_json_result(SUCCESS, reply, length);
      }
      json_array entry;
      json_array fields;
      add_task_fields(fields, info, false);
      entry.add_int(0);
      entry.add(std::move(fields));
      array.add(std::move(entry));
    }
    return mc_return_json_array(array, reply, length);
  });
}

result mc_get_total_task_count(json_object* /*args*/, std::span<char> reply, uint32_t& length) {
  return reply_with(reply, length, [&](json_array& array) {
    uint32_t count = 0;
    // Only the count is asked for, so no ids are copied and NOT_ENOUGH_BUFFER is an expected
    // answer.
    const result counted = dt_get_all_task_ids(nullptr, count);
    if (counted != SUCCESS && counted != NOT_ENOUGH_BUFFER) return counted;
    array.add_int(0);
    array.add_int(count);
    return SUCCESS;
  });
}

result mc_get_paged_task_ids(json_object* args, std::span<char> reply, uint32_t& length) {
  if (!is_array(args)) return bad_argument(reply, length);
  // A missing page or size counts as 0 and not as an error, and a size of 0 gives an empty list.
  const uint64_t page = static_cast<uint32_t>(int_item(args, 0).value_or(0));
  const uint64_t page_size = static_cast<uint32_t>(int_item(args, 1).value_or(0));
  return reply_with(reply, length, [&](json_array& array) {
    std::vector<uint32_t> ids;
    DRAVEX_TRY(all_task_ids(ids));
    // Taken before the cut below, so the client sees the real total even though ids past the first
    // 2048 appear on no page.
    const uint64_t total = ids.size();
    if (ids.size() > LISTED_IDS) ids.resize(LISTED_IDS);
    json_array list;
    // Pages count from 0: page 2 of size 10 starts at index 20 and ends before 30. Both factors
    // fit in 32 bits, so neither the product nor first + page_size can overflow 64 bits.
    const uint64_t first = page * page_size;
    for (uint64_t at = first; at < first + page_size && at < ids.size(); ++at) list.add_int(ids[at]);
    array.add_int(0);
    array.add_int(static_cast<int64_t>(total));
    array.add(std::move(list));
    return SUCCESS;
  });
}

// Answers [1, id] when the task's file exists and [0, id] when it does not or the task is unknown.
// The second argument has to be a number but does not change the answer.
result mc_open_downloaded_file_or_folder(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto id = int_item(args, 0);
  const auto second = int_item(args, 1);
  if (!id || !second) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_array& array) {
    ogm_task_info info{};
    bool exists = false;
    if (dt_get_task_info(static_cast<uint32_t>(*id), info) == SUCCESS) {
      const std::string path = std::string{info.file_path, strnlen(info.file_path, sizeof(info.file_path))} +
                               std::string{info.file_name, strnlen(info.file_name, sizeof(info.file_name))};
      exists = ka_file_exist(path);
    }
    array.add_int(exists ? 1 : 0);
    array.add_int(*id);
    return SUCCESS;
  });
}

result mc_json_get_task_url(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto id = int_item(args, 0);
  if (!id) return bad_argument(reply, length);
  return reply_with(reply, length, [&](json_array& array) {
    std::string url;
    std::string referrer;
    const bool found_url = dt_get_task_url(static_cast<uint32_t>(*id), url) == SUCCESS;
    const bool found_referrer = dt_get_task_ref_url(static_cast<uint32_t>(*id), referrer) == SUCCESS;
    // The leading zero appears when at least one of the two texts was found: [0, 12, url,
    // referrer] for task 12, against [12, "", ""] when neither was. Clients can tell the cases by
    // the length.
    if (found_url || found_referrer) array.add_int(0);
    array.add_int(*id);
    array.add_string(found_url ? url : "");
    array.add_string(found_referrer ? referrer : "");
    return SUCCESS;
  });
}

result mc_set_default_volume(json_object* args, std::span<char> reply, uint32_t& length) {
  const auto path = text_item(args, 0);
  // This error and the path errors below are returned as codes with no reply written, while the
  // outcome of storing the setting goes through a reply.
  if (!path) return JSON_BAD_ARGUMENT;
  // The setting is one line of the settings file: a line break would add lines of its own.
  if (path->size() > VOLUME_LIMIT || has_line_break(*path) || path->find('\0') != std::string_view::npos) {
    return INVALID_FILE_PATH;
  }
  return guarded([&] {
    const std::string directory = ensure_utf8(*path).value_or(std::string{*path});
    // Converting can lengthen a text, as one byte of an older code page may take two or more in
    // UTF-8, so the limit is checked again on what will be stored.
    if (directory.size() > VOLUME_LIMIT) return INVALID_FILE_PATH;
    const result stored = zo_settings_set_str(setting::DEFAULT_DOWNLOAD_PATH, directory);
    return mc_return_json_result(stored, reply, length);
  });
}

}  // namespace dravex

namespace dravex {
namespace {

// Applies to the name as it was sent, before its percent-encoding is removed.
constexpr size_t RAW_NAME_LIMIT = 502;
constexpr size_t NAME_SLOT = 503;
constexpr size_t NAME_TAG_ROOM = 13;
constexpr size_t COMMON_PATH_LIMIT = 512;
constexpr size_t ITEM_REQUIRED = 10;
constexpr std::string_view FALLBACK_NAME = "download";

struct task_kind_name {
  std::string_view name;
  uint32_t type;
};
// A kind that is not listed leaves the item's type at 0, the same as "QUIB_URL".
constexpr std::array<task_kind_name, 5> TASK_KINDS = {
    {{"QUIB_PICKCODE", 7}, {"QUIB_URL", 0}, {"QUIB_EMULE", 4}, {"QUIB_MAGNET", 6}, {"QUIB_BT", 1}}};

// One item of command 1, with the texts that its creation block points into.
struct multi_item {
  uint32_t type = 0;
  uint32_t is_remote = 0;
  std::string save_path, file_name, url, referrer, seed_path, user_data;
  bool has_name = false;

  // The block borrows its texts from this object and copies nothing. The item must therefore stay
  // alive and in place while the block is used: moving it would also move short strings that are
  // stored inside it.
  [[nodiscard]] ogm_create_task_param param() const {
    const auto text = [](const std::string& value) { return value.empty() ? nullptr : value.c_str(); };
    return {.type = type,
            .file_path = text(save_path),
            .file_path_length = static_cast<uint32_t>(save_path.size()),
            .file_name = has_name ? file_name.c_str() : nullptr,
            .file_name_length = has_name ? static_cast<uint32_t>(file_name.size()) : 0,
            .url = text(url),
            .url_length = static_cast<uint32_t>(url.size()),
            .referrer = text(referrer),
            .referrer_length = static_cast<uint32_t>(referrer.size()),
            .seed_path = text(seed_path),
            .seed_path_length = static_cast<uint32_t>(seed_path.size()),
            .is_remote = is_remote,
            .user_data = text(user_data),
            .user_data_length = static_cast<uint32_t>(user_data.size())};
  }
};

// Fills file_name and has_name, or leaves both alone when the item brings no usable name: an empty
// text or one of only dots is accepted and means no name. INVALID_FILE_NAME is kept for names that
// are too long or cannot be converted.
result item_name(std::string_view raw, multi_item& item) {
  if (raw.size() > RAW_NAME_LIMIT) return INVALID_FILE_NAME;
  if (raw.empty()) return SUCCESS;
  std::string name = url_object_decode_ex(raw);
  // The slot counts the terminator, so 502 bytes of name remain.
  if (name.size() > NAME_SLOT - 1) name.resize(NAME_SLOT - 1);
  if (!is_valid_utf8(name)) {
    const auto converted = converted_to_utf8(name);
    // A converted name must also leave 13 bytes of the slot free: 490 bytes pass, since 490 + 13 =
    // 503, and 491 are refused.
    if (!converted || converted->size() + NAME_TAG_ROOM > NAME_SLOT) return INVALID_FILE_NAME;
    name = *converted;
  }
  if (is_only_dots(name)) return SUCCESS;
  if (!ka_is_file_name_valid(name)) name.resize(ka_return_first_forbidden_char(name));
  // The name now ends before its first forbidden character. If only dots are left of it, the
  // fallback name steps in, whereas a name that was only dots from the start counts as none.
  item.file_name = is_only_dots(name) ? std::string{FALLBACK_NAME} : name;
  item.has_name = true;
  return SUCCESS;
}

// Overwrites the item's save path and user data with the shared ones, even when those are empty.
// This is also the sole place that sets a type, so an item that does not ask for the common block
// keeps type 0.
result apply_common(json_object* common, multi_item& item) {
  const auto kind = text_item(common, 0);
  const auto save_path = text_item(common, 1);
  const auto user_data = text_item(common, 2);
  if (!kind || !save_path || !user_data) return JSON_BAD_ARGUMENT;
  for (const auto& known : TASK_KINDS) {
    if (*kind == known.name) item.type = known.type;
  }
  if (!save_path->empty()) {
    const std::string converted = ensure_utf8(*save_path).value_or(std::string{*save_path});
    // Both forms have to fit, as the converted path may be longer than the given one. The
    // conversion serves this check only; the item keeps the path as it was sent.
    if (save_path->size() > COMMON_PATH_LIMIT || converted.size() > COMMON_PATH_LIMIT)
      return INVALID_FILE_PATH;
  }
  item.save_path = *save_path;
  item.user_data = *user_data;
  return SUCCESS;
}

result read_multi_item(json_object* element, json_object* common, multi_item& item) {
  // Ten elements are required and an eleventh is optional. Element 0 must be a text, but its value
  // is not used.
  if (array_size(element) < ITEM_REQUIRED) return JSON_BAD_ARGUMENT;
  const auto ignored = text_item(element, 0);
  const auto save_path = text_item(element, 1);
  const auto file_name = text_item(element, 2);
  const auto url = text_item(element, 3);
  const auto referrer = text_item(element, 4);
  const auto seed_path = text_item(element, 5);
  const auto list_word = int_item(element, 6);
  const auto count_word = int_item(element, 7);
  const auto user_data = text_item(element, 8);
  const auto use_common = text_item(element, 9);
  if (!ignored || !save_path || !file_name || !url || !referrer || !seed_path || !list_word || !count_word ||
      !user_data || !use_common) {
    return JSON_BAD_ARGUMENT;
  }
  DRAVEX_TRY(item_name(*file_name, item));
  item.save_path = *save_path;
  item.url = *url;
  item.referrer = *referrer;
  item.seed_path = *seed_path;
  item.user_data = *user_data;
  const auto flag = text_item(element, 10);
  // The flag works in reverse: a missing flag or "0" marks the item as remote, and any other text
  // does not.
  item.is_remote = !flag || *flag == "0" ? 1U : 0U;
  if (*use_common == "1") DRAVEX_TRY(apply_common(common, item));
  // This comes after the common block was applied, because that may have replaced the user data
  // being checked here.
  if (has_line_break(item.url) || has_line_break(item.referrer) || !is_one_line(item.user_data))
    return INVALID_URL;
  return SUCCESS;
}

}  // namespace

result mc_create_multi_task(json_object* args, std::span<char> reply, uint32_t& length) {
  json_object* items = nullptr;
  json_object* common = nullptr;
  if (!json_object_is_type(args, json_type_object) || !json_object_object_get_ex(args, "TASK_PARA", &items) ||
      !is_array(items)) {
    return bad_argument(reply, length);
  }
  // The common block is optional. If it is absent the pointer stays null, which matters only to
  // items that ask for it.
  json_object_object_get_ex(args, "COMMON_PARA", &common);
  return guarded([&] {
    // Every item is checked before the first task is made.
    std::vector<multi_item> prepared(array_size(items));
    for (size_t index = 0; index < prepared.size(); ++index) {
      const result read = read_multi_item(json_object_array_get_idx(items, index), common, prepared[index]);
      if (read != SUCCESS) return mc_return_json_result(read, reply, length);
    }
    std::vector<ogm_create_task_param> params;
    params.reserve(prepared.size());
    for (const multi_item& item : prepared) params.push_back(item.param());
    std::vector<const ogm_create_task_param*> requests;
    requests.reserve(params.size());
    // The addresses are taken after params has its final size; growing it later would leave these
    // pointers dangling.
    for (const ogm_create_task_param& param : params) requests.push_back(&param);
    // Results and ids match the requests by index, so the three lists must have the same length.
    std::vector<result> results(params.size(), SUCCESS);
    std::vector<uint32_t> task_ids(params.size(), 0);
    dt_create_tasks(requests, results, task_ids);
    return reply_with(reply, length, [&](json_array& array) {
      // The zero says that the batch was run, not that its tasks were made: each item has its own
      // [code, id] pair, in the order of the request.
      array.add_int(0);
      for (size_t index = 0; index < results.size(); ++index) {
        json_array pair;
        pair.add_int(static_cast<int32_t>(results[index]));
        // An id is also given for a task that already exists, so the client can find it. Other
        // failures answer 0 in its place.
        pair.add_int(results[index] == SUCCESS || results[index] == TASK_ALREADY_EXIST ? task_ids[index] : 0);
        array.add(std::move(pair));
      }
      return SUCCESS;
    });
  });
}

}  // namespace dravex
