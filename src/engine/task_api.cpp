// The exports that create, control and describe tasks. Each checks its arguments on the caller's thread and
// hands the work to the task manager on the core thread.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include <dravex/engine.h>
#include <dravex/formats.h>

#include "bittorrent/bt_task.h"
#include "core/data_manager/file_info.h"
#include "emule/emule_task.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "engine/task_tables.h"
#include "platform/bytes.h"
#include "platform/codecs/hex.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"
#include "platform/text/url_coding.h"

using namespace dravex;

namespace {

constexpr size_t ED2K_LINK_LIMIT = 2049;
constexpr size_t EMULE_PATH_LIMIT = 513;
constexpr size_t TORRENT_PATH_LIMIT = 1015;
constexpr size_t MAGNET_URL_LIMIT = 2048;

// Null stands for the empty text.
std::string_view view(const char* text, uint32_t length) {
  return text == nullptr ? std::string_view{} : std::string_view{text, length};
}

// The text is exactly `length` characters long, with no NUL among them.
bool has_length(const char* text, uint32_t length) {
  return text != nullptr && strnlen(text, length + 1) == length;
}

bool is_usable_text(const char* text, uint32_t length, size_t limit) {
  return text != nullptr && length != 0 && length < limit && text[0] != '\0';
}

// Escapes of control bytes stay as they are: a decoded CR or LF would end a request header early.
std::string decode_referrer(std::string_view referrer) {
  constexpr size_t ESCAPE_LENGTH = 3;  // "%XY"
  std::string decoded;
  size_t start = 0;
  for (size_t at = referrer.find('%'); at != std::string_view::npos; at = referrer.find('%', at + 1)) {
    if (at + ESCAPE_LENGTH > referrer.size() || !is_hex_digit(referrer[at + 1]) ||
        !is_hex_digit(referrer[at + 2]))
      continue;
    const auto byte = static_cast<unsigned char>(ka_hex_2_int(referrer[at + 1]) * HEX_DIGITS.size() +
                                                 ka_hex_2_int(referrer[at + 2]));
    if (std::iscntrl(byte) == 0) continue;
    decoded += url_object_decode(referrer.substr(start, at - start));
    decoded += referrer.substr(at, ESCAPE_LENGTH);
    start = at + ESCAPE_LENGTH;
  }
  return decoded + url_object_decode(referrer.substr(start));
}

struct url_call {
  const char* url;
  uint32_t url_length;
  const char* referrer;
  uint32_t referrer_length;
  const char* cookie;
  uint32_t cookie_length;
  const char* path;
  uint32_t path_length;
  const char* name;
  uint32_t name_length;
  uint32_t* task_id;
};

result check_url_call(const url_call& call, bool continues) {
  if (!is_usable_text(call.url, call.url_length, OG_URL_LIMIT) ||
      has_line_break_or_nul(view(call.url, call.url_length)))
    return DT_ERR_INVALID_URL;
  if (call.referrer_length >= OG_URL_LIMIT || call.cookie_length >= OG_COOKIE_LIMIT)
    return TM_ERR_INVALID_PARAMETER;
  if (call.cookie == nullptr && call.cookie_length != 0) return TM_ERR_INVALID_PARAMETER;
  if (!is_usable_text(call.path, call.path_length, OG_PATH_LIMIT) || !has_length(call.path, call.path_length))
    return DT_ERR_INVALID_FILE_PATH;
  if (continues) {
    if (!is_usable_text(call.name, call.name_length, OG_FILE_NAME_LIMIT)) return DT_ERR_INVALID_FILE_NAME;
  } else if (call.name_length >= OG_FILE_NAME_LIMIT ||
             ((call.name != nullptr || call.name_length != 0) && !has_length(call.name, call.name_length))) {
    return DT_ERR_INVALID_FILE_NAME;
  }
  if (call.task_id == nullptr) return TM_ERR_INVALID_PARAMETER;
  // A referrer that cannot be decoded is a bad URL, as one with a line break is.
  if ((call.referrer == nullptr && call.referrer_length != 0) ||
      has_line_break_or_nul(view(call.referrer, call.referrer_length)))
    return DT_ERR_INVALID_URL;
  return SUCCESS;
}

// Posts the creation until no deleted task's file is closing any more. Only signals wait on the core thread,
// so nothing there points into this caller's stack when it leaves.
result create_task(const task_creator& create, uint32_t& task_id) {
  for (;;) {
    const result code =
        tm_post_deferred([&](posted_call posted) { tm_create_task(posted, create, task_id); });
    if (code != TM_ERR_WAIT_FOR_SIGNAL) return code;
    DRAVEX_TRY(tm_post_deferred(tm_wait_for_closes));
  }
}

using url_creator = result (*)(const url_task_param&, const task_lookup&, task_ptr&);

result create_by_url(const url_call& call, bool continues, url_creator creator) {
  return engine_call([&] {
    DRAVEX_TRY(check_url_call(call, continues));
    const std::string referrer = decode_referrer(view(call.referrer, call.referrer_length));
    const url_task_param param{.url = view(call.url, call.url_length),
                               .referrer = referrer,
                               .cookie = view(call.cookie, call.cookie_length),
                               .path = view(call.path, call.path_length),
                               .name = view(call.name, call.name_length)};
    return create_task(
        [&](const task_lookup& others, task_ptr& created) { return creator(param, others, created); },
        *call.task_id);
  });
}

using cid_creator = result (*)(const cid_task_param&, const task_lookup&, task_ptr&);

result create_by_cid(const cid_task_param& param, cid_creator creator, uint32_t& task_id) {
  return create_task(
      [&](const task_lookup& others, task_ptr& created) { return creator(param, others, created); }, task_id);
}

result check_cid_call(const uint8_t* cid, const char* name, uint32_t name_length, const char* path,
                      uint32_t path_length, const uint32_t* task_id) {
  if (cid == nullptr) return DT_ERR_INVALID_TCID;
  if (!is_usable_text(path, path_length, OG_PATH_LIMIT) || !has_length(path, path_length))
    return DT_ERR_INVALID_FILE_PATH;
  if (!is_usable_text(name, name_length, OG_FILE_NAME_LIMIT) || !has_length(name, name_length))
    return DT_ERR_INVALID_FILE_NAME;
  return task_id == nullptr ? TM_ERR_INVALID_PARAMETER : SUCCESS;
}

content_id cid_of(const uint8_t* bytes) {
  content_id cid{};
  if (bytes != nullptr) std::copy_n(bytes, cid.size(), cid.begin());
  return cid;
}

std::string with_final_slash(std::string_view path) {
  std::string text{path};
  if (!text.ends_with('/')) text += '/';
  return text;
}

result check_bt_call(const char* torrent_path, uint32_t torrent_path_length, const char* path,
                     uint32_t path_length, const uint32_t* file_indexes, uint32_t file_count,
                     const uint32_t* task_id) {
  if (torrent_path == nullptr || torrent_path[0] == '\0' || torrent_path_length >= TORRENT_PATH_LIMIT ||
      !has_length(torrent_path, torrent_path_length))
    return TM_ERR_INVALID_PARAMETER;
  if (path == nullptr || path_length >= OG_PATH_LIMIT || path[0] == '\0' || !has_length(path, path_length))
    return TM_ERR_INVALID_PARAMETER;
  if (file_indexes == nullptr || file_count == 0 || task_id == nullptr) return TM_ERR_INVALID_PARAMETER;
  // A '/' is added to a path without one, and must fit.
  if (path[path_length - 1] != '/' && path_length + 1 >= OG_PATH_LIMIT) return DT_ERR_INVALID_FILE_PATH;
  return SUCCESS;
}

// Runs the handler with a task of the manager's list.
template <typename Handler>
result with_task(uint32_t task_id, Handler handler) {
  return engine_call([&] { return post_to_task(task_id, handler); });
}

// The same with a P2SP task that has been started.
template <typename Handler>
result with_started_p2sp_task(uint32_t task_id, Handler handler) {
  return with_task(task_id, [&](download_task& task) {
    if (!is_p2sp_task(task)) return TM_ERR_TASK_TYPE;
    if (task.state == download_task_state::IDLE) return TM_ERR_TASK_NOT_RUNNING;
    return handler(as_p2sp(task));
  });
}

// Stopping, deleting and listing work under a critical error, so that og_uninit can clean up.
template <typename Body>
result cleanup_call(uint32_t task_id, Body body) {
  return started_call([&] { return task_id == 0 ? TM_ERR_INVALID_TASK_ID : body(); });
}

result copy_cid(const content_id& cid, uint8_t* out) {
  std::ranges::copy(cid, out);
  return SUCCESS;
}

}  // namespace

uint32_t og_create_new_task_by_url(const char* url, uint32_t url_length, const char* referrer,
                                   uint32_t referrer_length, const char* cookie, uint32_t cookie_length,
                                   const char* path, uint32_t path_length, const char* name,
                                   uint32_t name_length, uint32_t* task_id) {
  return create_by_url({url, url_length, referrer, referrer_length, cookie, cookie_length, path, path_length,
                        name, name_length, task_id},
                       false, pt_create_new_task_by_url);
}

uint32_t og_create_continue_task_by_url(const char* url, uint32_t url_length, const char* referrer,
                                        uint32_t referrer_length, const char* cookie, uint32_t cookie_length,
                                        const char* path, uint32_t path_length, const char* name,
                                        uint32_t name_length, uint32_t* task_id) {
  return create_by_url({url, url_length, referrer, referrer_length, cookie, cookie_length, path, path_length,
                        name, name_length, task_id},
                       true, pt_create_continue_task_by_url);
}

uint32_t og_create_new_task_by_tcid(const uint8_t* cid, uint32_t size_low, uint32_t size_high,
                                    const char* name, uint32_t name_length, const char* path,
                                    uint32_t path_length, uint32_t* task_id) {
  return engine_call([&] {
    DRAVEX_TRY(check_cid_call(cid, name, name_length, path, path_length, task_id));
    return create_by_cid({.cid = cid_of(cid),
                          .file_size = join_words(size_low, size_high),
                          .path = view(path, path_length),
                          .name = view(name, name_length)},
                         pt_create_new_task_by_tcid, *task_id);
  });
}

uint32_t og_create_continue_task_by_tcid(const uint8_t* cid, const char* name, uint32_t name_length,
                                         const char* path, uint32_t path_length, uint32_t* task_id) {
  return engine_call([&] {
    DRAVEX_TRY(check_cid_call(cid, name, name_length, path, path_length, task_id));
    return create_by_cid(
        {.cid = cid_of(cid), .path = view(path, path_length), .name = view(name, name_length)},
        pt_create_continue_task_by_tcid, *task_id);
  });
}

uint32_t og_create_task_by_tcid_file_size_gcid(const uint8_t* cid, uint32_t size_low, uint32_t size_high,
                                               const uint8_t* gcid, const char* name, uint32_t name_length,
                                               const char* path, uint32_t path_length, uint32_t* task_id) {
  return engine_call([&] {
    const uint64_t size = join_words(size_low, size_high);
    if (cid == nullptr || gcid == nullptr || size == 0 || task_id == nullptr) return TM_ERR_INVALID_PARAMETER;
    if (!is_usable_text(name, name_length, OG_FILE_NAME_LIMIT) || !has_length(name, name_length))
      return TM_ERR_INVALID_PARAMETER;
    if (!is_usable_text(path, path_length, OG_PATH_LIMIT) || !has_length(path, path_length))
      return TM_ERR_INVALID_PARAMETER;
    return create_by_cid({.cid = cid_of(cid),
                          .file_size = size,
                          .gcid = cid_of(gcid),
                          .path = view(path, path_length),
                          .name = view(name, name_length)},
                         pt_create_task_by_tcid_file_size_gcid, *task_id);
  });
}

uint32_t og_create_new_bt_task(const char* torrent_path, uint32_t torrent_path_length, const char* path,
                               uint32_t path_length, const uint32_t* file_indexes, uint32_t file_count,
                               uint32_t* task_id) {
  return og_create_bt_task(torrent_path, torrent_path_length, path, path_length, file_indexes, file_count,
                           OG_NAMES_BY_DEFAULT, task_id);
}

uint32_t og_create_bt_task(const char* torrent_path, uint32_t torrent_path_length, const char* path,
                           uint32_t path_length, const uint32_t* file_indexes, uint32_t file_count,
                           uint32_t encoding_mode, uint32_t* task_id) {
  return engine_call([&] {
    DRAVEX_TRY(check_bt_call(torrent_path, torrent_path_length, path, path_length, file_indexes, file_count,
                             task_id));
    const std::string save_path = with_final_slash(view(path, path_length));
    const bt_task_param param{.torrent_path = view(torrent_path, torrent_path_length),
                              .save_path = save_path,
                              .file_indexes = {file_indexes, file_count},
                              .mode = encoding_mode};
    return create_task(
        [&](const task_lookup&, task_ptr& created) {
          return bt_create_task(param, tm_is_task_exist_by_info_hash, created);
        },
        *task_id);
  });
}

uint32_t og_create_bt_magnet_task(const char* url, uint32_t url_length, const char* path,
                                  uint32_t path_length, uint32_t encoding_mode, uint32_t* task_id) {
  return engine_call([&] {
    if (url == nullptr || url[0] == '\0' || url_length >= MAGNET_URL_LIMIT || !has_length(url, url_length))
      return TM_ERR_INVALID_PARAMETER;
    if (path == nullptr || path_length >= OG_PATH_LIMIT || path[0] == '\0' || !has_length(path, path_length))
      return TM_ERR_INVALID_PARAMETER;
    if (task_id == nullptr || ka_test_path_writable(view(path, path_length)) != SUCCESS)
      return TM_ERR_INVALID_PARAMETER;
    const std::string save_path = with_final_slash(view(path, path_length));
    const bt_magnet_param param{.url = view(url, url_length), .save_path = save_path, .mode = encoding_mode};
    return create_task(
        [&](const task_lookup&, task_ptr& created) { return bt_create_magnet_task(param, created); },
        *task_id);
  });
}

uint32_t og_create_emule_task(const char* link, uint32_t link_length, const char* path, uint32_t path_length,
                              const char* name, uint32_t name_length, uint32_t* task_id) {
  return engine_call([&] {
    if (link == nullptr || link_length >= ED2K_LINK_LIMIT || path == nullptr ||
        path_length >= EMULE_PATH_LIMIT || task_id == nullptr)
      return TM_ERR_INVALID_PARAMETER;
    if (name_length >= OG_FILE_NAME_LIMIT ||
        ((name != nullptr || name_length != 0) && !has_length(name, name_length)))
      return DT_ERR_INVALID_FILE_NAME;
    const create_emule_task_param param{
        .link = view(link, link_length), .path = view(path, path_length), .name = view(name, name_length)};
    return create_task(
        [&](const task_lookup&, task_ptr& created) { return emule_create_task(param, created); }, *task_id);
  });
}

uint32_t og_start_task(uint32_t task_id) {
  return engine_call([&] {
    if (task_id == 0) return TM_ERR_INVALID_TASK_ID;
    return tm_post_function([&] { return tm_start_task(task_id); });
  });
}

uint32_t og_stop_task(uint32_t task_id) {
  return cleanup_call(task_id, [&] { return tm_post_function([&] { return tm_stop_task(task_id); }); });
}

uint32_t og_delete_task(uint32_t task_id) {
  return cleanup_call(task_id, [&] {
    return tm_post_deferred([&](posted_call posted) { tm_delete_task(posted, task_id); });
  });
}

uint32_t og_stop_and_delete_task(uint32_t task_id) {
  return cleanup_call(task_id,
                      [&] { return tm_post_function([&] { return tm_stop_and_delete_task(task_id); }); });
}

uint32_t og_get_all_task_id(uint32_t* count, uint32_t* task_ids) {
  return started_call([&] {
    if (count == nullptr || *count == 0 || task_ids == nullptr) return TM_ERR_INVALID_PARAMETER;
    return tm_post_function([&] { return tm_get_all_task_id(*count, {task_ids, *count}); });
  });
}

uint32_t og_get_task_info(uint32_t task_id, og_task_info* info) {
  return started_call([&] {
    DRAVEX_TRY(get_critical_error(core_loop()));
    if (task_id == 0) return TM_ERR_INVALID_TASK_ID;
    if (info == nullptr) return TM_ERR_INVALID_PARAMETER;
    return tm_get_task_info(task_id, *info);
  });
}

uint32_t og_get_task_file_name(uint32_t task_id, char* buffer, uint32_t* size) {
  if (buffer == nullptr || size == nullptr || *size == 0) {
    return engine_call([&] { return task_id == 0 ? TM_ERR_INVALID_TASK_ID : TM_ERR_INVALID_PARAMETER; });
  }
  return with_task(task_id, [&](download_task& task) {
    if (task.kind() == task_kind::BITTORRENT || task.functions->get_file_name == nullptr)
      return TM_ERR_TASK_TYPE;
    if (is_p2sp_task(task) && task.state == download_task_state::IDLE) return TM_ERR_TASK_NOT_RUNNING;
    std::string name;
    DRAVEX_TRY(task.functions->get_file_name(task, name));
    if (name.size() >= *size) {
      *size = static_cast<uint32_t>(name.size() + 1);
      return DT_ERR_BUFFER_NOT_ENOUGH;
    }
    std::fill_n(buffer, *size, '\0');
    std::ranges::copy(name, buffer);
    // An eMule task's size then tells the name's length; a URL task leaves the host's size as it was.
    if (task.kind() == task_kind::EMULE) *size = static_cast<uint32_t>(name.size());
    return SUCCESS;
  });
}

uint32_t og_get_task_tcid(uint32_t task_id, uint8_t* cid) {
  if (cid == nullptr)
    return engine_call([&] { return task_id == 0 ? TM_ERR_INVALID_TASK_ID : TM_ERR_INVALID_PARAMETER; });
  return with_started_p2sp_task(task_id, [&](p2sp_task& task) {
    content_id own{};
    DRAVEX_TRY(pt_get_task_tcid(task, own));
    return copy_cid(own, cid);
  });
}

uint32_t og_get_task_gcid(uint32_t task_id, uint8_t* gcid) {
  if (gcid == nullptr)
    return engine_call([&] { return task_id == 0 ? TM_ERR_INVALID_TASK_ID : TM_ERR_INVALID_PARAMETER; });
  return with_started_p2sp_task(task_id, [&](p2sp_task& task) {
    content_id own{};
    DRAVEX_TRY(pt_get_task_gcid(task, own));
    return copy_cid(own, gcid);
  });
}

uint32_t og_create_task_file(uint32_t task_id, uint32_t size_low, uint32_t size_high) {
  const uint64_t size = join_words(size_low, size_high);
  if (size == 0)
    return engine_call([&] { return task_id == 0 ? TM_ERR_INVALID_TASK_ID : TM_ERR_INVALID_PARAMETER; });
  return with_started_p2sp_task(task_id, [&](p2sp_task& task) { return pt_create_task_file(task, size); });
}

uint32_t og_add_task_resource(uint32_t task_id, const task_resource_info* resource) {
  if (resource == nullptr) {
    return engine_call([&] { return task_id == 0 ? TM_ERR_INVALID_TASK_ID : TM_ERR_INVALID_PARAMETER; });
  }
  return with_task(task_id, [&](download_task& task) { return dt_add_task_res(task, *resource); });
}

uint32_t og_set_task_write_mode(uint32_t task_id, uint32_t mode) {
  return with_task(task_id, [&](download_task& task) {
    if (!is_p2sp_task(task)) return TM_ERR_TASK_TYPE;
    return file_info_set_write_mode(as_p2sp(task).data.file, mode);
  });
}

uint32_t og_get_task_write_mode(uint32_t task_id, uint32_t* mode) {
  if (mode == nullptr)
    return engine_call([&] { return task_id == 0 ? TM_ERR_INVALID_TASK_ID : TM_ERR_INVALID_PARAMETER; });
  return with_task(task_id, [&](download_task& task) {
    if (!is_p2sp_task(task)) return TM_ERR_TASK_TYPE;
    *mode = static_cast<uint32_t>(as_p2sp(task).data.file.mode);
    return SUCCESS;
  });
}

uint32_t og_remove_task_tmp_file(uint32_t task_id) {
  return engine_call([&] {
    if (task_id == 0) return TM_ERR_INVALID_TASK_ID;
    return tm_post_function([&] { return tm_remove_task_tmp_file(task_id); });
  });
}

uint32_t og_remove_tmp_file(const char* path, const char* name) {
  return guarded([&] {
    if (path == nullptr || name == nullptr || strnlen(path, OG_PATH_LIMIT) >= OG_PATH_LIMIT ||
        strnlen(name, OG_FILE_NAME_LIMIT) >= OG_FILE_NAME_LIMIT || !ka_file_exist(path) ||
        !ka_is_file_name_valid(name))
      return TM_ERR_INVALID_PARAMETER;
    const std::string file_path = ka_join_path(path, name);
    if (ka_delete_file(file_path) == SUCCESS) return SUCCESS;
    const std::string data_path = file_path + std::string{TEMP_FILE_SUFFIX};
    const result code = ka_delete_file(data_path);
    delete_download_files(data_path);
    ignore_result(ka_delete_file(file_path + std::string{FINISHED_SUFFIX}));
    return code;
  });
}

uint32_t og_get_bt_file_info(uint32_t task_id, uint32_t file_index, bt_file_info_for_user* info) {
  return engine_call([&] {
    if (task_id == 0) return TM_ERR_INVALID_TASK_ID;
    if (info == nullptr || file_index == OG_NO_FILE_INDEX) return TM_ERR_INVALID_PARAMETER;
    return tm_get_bt_file_info(task_id, file_index, *info);
  });
}

uint32_t og_get_bt_download_file_index(uint32_t task_id, uint32_t* count, uint32_t* file_indexes) {
  if (count == nullptr || *count == 0 || file_indexes == nullptr) {
    return engine_call([&] { return task_id == 0 ? TM_ERR_INVALID_TASK_ID : TM_ERR_INVALID_PARAMETER; });
  }
  return with_task(task_id, [&](download_task& task) {
    if (task.kind() != task_kind::BITTORRENT || task.functions->get_file_indexes == nullptr)
      return TM_ERR_TASK_TYPE;
    return task.functions->get_file_indexes(task, *count, file_indexes);
  });
}

uint32_t og_get_bt_file_path_and_name(uint32_t task_id, uint32_t file_index, char* path, uint32_t* path_size,
                                      char* name, uint32_t* name_size) {
  const bool bad = file_index == OG_NO_FILE_INDEX || path == nullptr || name == nullptr ||
                   path_size == nullptr || name_size == nullptr || *path_size == 0 || *name_size == 0;
  if (bad)
    return engine_call([&] { return task_id == 0 ? TM_ERR_INVALID_TASK_ID : TM_ERR_INVALID_PARAMETER; });
  return with_task(task_id, [&](download_task& task) {
    if (task.kind() != task_kind::BITTORRENT || task.functions->get_file_path_and_name == nullptr)
      return TM_ERR_TASK_TYPE;
    std::string file_path;
    std::string file_name;
    DRAVEX_TRY(task.functions->get_file_path_and_name(task, file_index, file_path, file_name));
    if (file_path.size() >= *path_size || file_name.size() >= *name_size) {
      *path_size = static_cast<uint32_t>(file_path.size() + 1);
      *name_size = static_cast<uint32_t>(file_name.size() + 1);
      return BUFFER_OVERFLOW;
    }
    std::ranges::copy(file_path + '\0', path);
    std::ranges::copy(file_name + '\0', name);
    *path_size = static_cast<uint32_t>(file_path.size());
    *name_size = static_cast<uint32_t>(file_name.size());
    return SUCCESS;
  });
}
