// The five ways to create a P2SP task, and the look at the save directory that decides between a fresh
// download and a continued one.
#include <string>

#include "core/connect_manager/admission.h"
#include "p2sp/p2sp_task_internal.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"
#include "platform/text/url.h"
#include "platform/text/url_coding.h"
#include "platform/text/vod_url.h"

namespace dravex {
namespace {

constexpr size_t MAX_URL_TEXT_LENGTH = 4095;
// URLs of this scheme name a service's own objects, which no pipe can fetch.
constexpr std::string_view REFUSED_SCHEME = "brondel://";

// Every creation's arguments, as far as the checks and the creation need them.
struct creation {
  // Not final: the checks may turn one type into another before the task is filled.
  creation_type type;
  // The views refer to the caller's text and hold only during the creation call.
  std::string_view url;
  std::string_view referrer;
  std::string_view cookie;
  std::string_view path;
  // An owned copy, unlike the views, because it may be replaced by a name from a parsed URL, whose
  // storage is gone before the task is filled.
  std::string name;
  content_id cid{};
  content_id gcid{};
  uint64_t file_size = 0;
  // Set when a fresh creation by cid, size and gcid is made, or when the ids came from a service
  // URL; copied to the task at the end.
  bool cid_creation = false;
};

// Judged by the configuration file alone: resumable does not say that the data file is there.
enum class old_download { none, resumable };

std::string directory_of(std::string_view path) {
  std::string directory{path};
  if (!directory.ends_with('/')) directory += '/';
  return directory;
}

// directory_of adds a '/' where it is missing, and this keeps room for it: a path of OG_PATH_LIMIT
// - 1 characters passes only if it already ends in one. A path with a '/' at its end passes at any
// length, so check_parameters tests the bare length first.
bool fits_directory(std::string_view path) {
  return path.ends_with('/') || path.size() + 1 < OG_PATH_LIMIT;
}

// The configuration file lies beside the data file and has the same name with CFG_SUFFIX added, so
// both must be built from the same directory and name.
std::string cfg_path_of(const std::string& directory, std::string_view name) {
  return directory + std::string{name} + std::string{TEMP_FILE_SUFFIX} + std::string{CFG_SUFFIX};
}

result check_name(std::string_view name) {
  return name.size() > MAX_FILE_NAME_LENGTH || !ka_is_file_name_valid(name) ? DT_ERR_INVALID_FILE_NAME
                                                                            : SUCCESS;
}

// A data file without its configuration file cannot be continued, and is deleted: unless a task of ours has
// just chosen it, and has yet to save its first configuration.
result check_if_old_file_exist(std::string_view path, std::string_view name, old_download& found) {
  if (!fits_directory(path)) return DT_ERR_INVALID_FILE_PATH;
  const std::string directory = directory_of(path);
  // A file under the final name refuses every type, continuations included, and does so before
  // anything is deleted.
  if (ka_file_exist(directory + std::string{name})) return DT_ERR_FILE_EXIST;
  const std::string cfg_path = cfg_path_of(directory, name);
  found = ka_file_exist(cfg_path) ? old_download::resumable : old_download::none;
  const std::string data_name = std::string{name} + std::string{TEMP_FILE_SUFFIX};
  if (found == old_download::none && !file_info_is_name_taken(directory, data_name)) {
    ignore_result(ka_delete_file(directory + data_name));
  }
  return SUCCESS;
}

// The URL must not be empty, while the referrer may be. Both may have 4095 characters, not 4096.
// Line breaks are refused because in an HTTP request they would end the header line and begin
// another.
result check_url(const creation& made) {
  const bool bad = made.url.empty() || made.url.size() > MAX_URL_TEXT_LENGTH ||
                   made.referrer.size() > MAX_URL_TEXT_LENGTH || has_line_break_or_nul(made.url) ||
                   has_line_break_or_nul(made.referrer);
  return bad ? DT_ERR_INVALID_URL : SUCCESS;
}

// Only new_by_url passes without a name, since a service URL can still supply one. A
// continue_by_url gets here only when its name is empty: with a name, check_parameters has already
// answered. The gcid is not checked, because it is optional for both types that need a valid cid.
result check_by_type(const creation& made) {
  switch (made.type) {
    case creation_type::new_by_url: return check_url(made);
    case creation_type::continue_by_url:
    case creation_type::continue_by_cid: return made.name.empty() ? DT_ERR_INVALID_FILE_NAME : SUCCESS;
    case creation_type::new_by_cid:
    case creation_type::by_cid_size_gcid:
      if (!ka_is_cid_valid(made.cid)) return DT_ERR_INVALID_TCID;
      return made.name.empty() ? DT_ERR_INVALID_FILE_NAME : SUCCESS;
  }
  return DT_ERR_INVALID_DOWNLOAD_TASK;
}

// A download that a task of ours holds, stopped or not, is that task's: a second task would write the other
// file's bytes into its data file, and its deletion would record them as the first one's.
result check_not_held(std::string_view path, std::string_view name) {
  // Names are looked up with the temporary suffix, as the data file is called while the download
  // is unfinished.
  const std::string data_name = std::string{name} + std::string{TEMP_FILE_SUFFIX};
  return file_info_is_name_taken(directory_of(path), data_name) ? DT_ERR_ORIGIN_RESOURCE_EXIST : SUCCESS;
}

// May turn a creation with a gcid into the continuation of the download that its name leads to.
result check_parameters(creation& made) {
  if (made.path.size() >= OG_PATH_LIMIT) return DT_ERR_INVALID_FILE_PATH;
  // Without a name there is nothing to look for in the directory, and check_by_type decides
  // whether that is allowed.
  if (!made.name.empty()) {
    DRAVEX_TRY(check_name(made.name));
    old_download found = old_download::none;
    // This look can change the disk: a data file left without its configuration is deleted here,
    // even if the creation is refused afterwards.
    DRAVEX_TRY(check_if_old_file_exist(made.path, made.name, found));
    const bool continues =
        made.type == creation_type::continue_by_url || made.type == creation_type::continue_by_cid;
    if (found == old_download::resumable) {
      if (continues || made.type == creation_type::by_cid_size_gcid)
        DRAVEX_TRY(check_not_held(made.path, made.name));
      if (made.type == creation_type::continue_by_url) return check_url(made);
      if (made.type == creation_type::by_cid_size_gcid) {
        // Returns without check_by_type, so the cid has not been validated. create_continue_by_cid
        // makes up for it: it accepts only a cid equal to the valid one stored in the
        // configuration.
        made.type = creation_type::continue_by_cid;
        return SUCCESS;
      }
    } else if (continues) {
      return DT_ERR_CFG_FILE_NOT_EXIST;
    }
  }
  return check_by_type(made);
}

// Two tasks must not download the same content, so a cid or gcid that another task has is refused.
// A gcid that is not valid counts as not given and is not looked up.
result check_ids_are_new(creation& made, const task_lookup& others) {
  if (made.type == creation_type::by_cid_size_gcid) {
    if (ka_is_cid_valid(made.gcid) && others.has_gcid(made.gcid)) return DT_ERR_ORIGIN_RESOURCE_EXIST;
    made.cid_creation = true;
  }
  return others.has_cid(made.cid) ? DT_ERR_ORIGIN_RESOURCE_EXIST : SUCCESS;
}

// A URL of the video service names its file by ids, and loses its origin.
result read_service_url(creation& made, const task_lookup& others) {
  if (made.url.starts_with(REFUSED_SCHEME)) return DT_ERR_INVALID_URL;
  mirvo_vod_url parsed;
  // A URL that does not parse as one of the video service is an ordinary one: the creation keeps
  // its type, and the URL becomes the origin.
  if (ka_parse_mirvo_vod_url(made.url, parsed) != SUCCESS) return SUCCESS;
  if (made.type == creation_type::new_by_url) {
    made.type = creation_type::by_cid_size_gcid;
    made.gcid = parsed.gcid;
    made.cid = parsed.cid;
    made.file_size = parsed.file_size;
    // The parsed name comes from outside, and must pass the check that the caller's passed.
    if (made.name.empty()) made.name = parsed.file_name;
    DRAVEX_TRY(check_name(made.name));
  } else {
    if (made.name.empty()) return DT_ERR_INVALID_FILE_NAME;
    made.type = creation_type::continue_by_cid;
    made.cid = parsed.cid;
    // Set by hand, because check_ids_are_new sets it only for by_cid_size_gcid. The parsed gcid
    // and size are not taken over: a continuation relies on what its configuration holds.
    made.cid_creation = true;
  }
  return check_ids_are_new(made, others);
}

// Runs after check_parameters and sees the type as that left it. Only creations by URL are parsed
// for ids; the others already carry theirs.
result check_creation(creation& made, const task_lookup& others) {
  // Needed here as well, since check_parameters makes this test only when there is a name.
  if (!fits_directory(made.path)) return DT_ERR_INVALID_FILE_PATH;
  switch (made.type) {
    case creation_type::by_cid_size_gcid:
    case creation_type::new_by_cid:
    case creation_type::continue_by_cid: return check_ids_are_new(made, others);
    case creation_type::new_by_url:
    case creation_type::continue_by_url: return read_service_url(made, others);
  }
  return DT_ERR_INVALID_DOWNLOAD_TASK;
}

// A cookie without COOKIE_PREFIX is dropped without an error. The referrer comes separately,
// because a continued download passes the stored one instead of the caller's.
result add_origin(p2sp_task& task, const creation& made, std::string_view referrer) {
  const std::string_view cookie = made.cookie.starts_with(COOKIE_PREFIX) ? made.cookie : std::string_view{};
  resource* origin = nullptr;
  DRAVEX_TRY(cm_add_origin_server_resource(
      task.connections, NO_FILE_INDEX,
      {.url = made.url, .referrer = referrer, .cookie = cookie, .is_origin = true}, origin));
  dm_set_origin_resource(task.data, origin);
  return SUCCESS;
}

// The order matters: the file's data first, then the origin server, and the origin mode only once
// there is an origin. A failing step ends the creation with its code.
result create_new_by_url(p2sp_task& task, const creation& made, const std::string& directory) {
  DRAVEX_TRY(dm_set_file_info(task.data, made.name, directory, made.url, made.referrer));
  DRAVEX_TRY(add_origin(task, made, made.referrer));
  pt_set_origin_mode(task);
  return SUCCESS;
}

// The caller's URL is the origin, not the stored one: the server may want a fresh one.
result create_continue_by_url(p2sp_task& task, const creation& made, const std::string& directory) {
  DRAVEX_TRY(dm_set_file_info(task.data, made.name, directory, made.url, made.referrer));
  DRAVEX_TRY(dm_open_old_file(task.data, cfg_path_of(directory, made.name)));
  const file_info& file = task.data.file;
  if (!file.origin_url.empty() && file.origin_url != NO_ORIGIN_URL) {
    // Copied before the next call, which is given an empty referrer and may overwrite the one that
    // file refers to.
    const std::string stored_referrer = file.referrer;
    DRAVEX_TRY(dm_set_origin_url_info(task.data, made.url, {}));
    return add_origin(task, made, stored_referrer);
  }
  // The configuration names no origin, so the download was made by its ids. It goes on as a
  // continuation by cid, without the caller's URL, and fails if no valid cid is stored.
  if (!file.cid || !ka_is_cid_valid(*file.cid)) return DT_ERR_GETTING_ORIGIN_URL;
  task.cid_known = true;
  task.type = creation_type::continue_by_cid;
  return SUCCESS;
}

// Serves both by_cid_size_gcid and new_by_cid, and the task ends up as new_by_cid in either case.
// NO_ORIGIN_URL is what create_continue_by_url later recognises as a download without an origin.
result create_new_by_cid(p2sp_task& task, const creation& made, const std::string& directory) {
  task.type = creation_type::new_by_cid;
  DRAVEX_TRY(dm_set_file_info(task.data, made.name, directory, NO_ORIGIN_URL, {}));
  task.data.file.cid = made.cid;
  task.cid_known = true;
  if (ka_is_cid_valid(made.gcid)) {
    task.data.file.gcid = made.gcid;
    task.gcid_known = true;
  }
  // A size of 0 means that it is not known, and is not recorded.
  return made.file_size != 0 ? dm_set_file_size(task.data, made.file_size) : SUCCESS;
}

result create_continue_by_cid(p2sp_task& task, const creation& made, const std::string& directory,
                              const task_lookup& others) {
  DRAVEX_TRY(dm_set_file_info(task.data, made.name, directory, NO_ORIGIN_URL, {}));
  DRAVEX_TRY(dm_open_old_file(task.data, cfg_path_of(directory, made.name)));
  file_info& file = task.data.file;
  // The stored cid must exist, belong to no other task and equal the caller's, or bytes of one
  // file would be added to the download of another that merely shares its name. A duplicate is
  // reported before a mismatch.
  if (!file.cid || !ka_is_cid_valid(*file.cid)) return DT_ERR_GETTING_CID;
  if (others.has_cid(*file.cid)) return DT_ERR_ORIGIN_RESOURCE_EXIST;
  if (*file.cid != made.cid) return DT_ERR_GETTING_CID;
  task.cid_known = true;
  // A valid stored gcid wins over the caller's, which only fills the gap when none is stored.
  if (file.gcid && ka_is_cid_valid(*file.gcid)) {
    if (others.has_gcid(*file.gcid)) return DT_ERR_ORIGIN_RESOURCE_EXIST;
    task.gcid_known = true;
  } else if (ka_is_cid_valid(made.gcid)) {
    file.gcid = made.gcid;
    task.gcid_known = true;
  }
  return SUCCESS;
}

result fill_task(p2sp_task& task, const creation& made, const task_lookup& others) {
  const std::string directory = directory_of(made.path);
  // Set before the switch, because the functions called there may replace it with the type that
  // the download really has.
  task.type = made.type;
  switch (made.type) {
    case creation_type::new_by_url: return create_new_by_url(task, made, directory);
    case creation_type::continue_by_url: return create_continue_by_url(task, made, directory);
    case creation_type::new_by_cid:
    case creation_type::by_cid_size_gcid: return create_new_by_cid(task, made, directory);
    case creation_type::continue_by_cid: return create_continue_by_cid(task, made, directory, others);
  }
  return DT_ERR_INVALID_DOWNLOAD_TASK;
}

// Takes the creation by value, since both checks rewrite it. The task is made only after they
// pass, so a refused creation leaves created untouched.
result pt_create_task(creation made, const task_lookup& others, task_ptr& created) {
  DRAVEX_TRY(check_parameters(made));
  DRAVEX_TRY(check_creation(made, others));
  auto task = pt_new_task();
  const result code = fill_task(*task, made, others);
  task->cid_creation = made.cid_creation;
  // Handed over even when fill_task failed, so the caller must look at the code and still has the
  // half-filled task to dispose of.
  created = std::move(task);
  return code;
}

// The ids and the size keep their empty defaults; only a service URL fills them in later.
creation from_url(const url_task_param& param, creation_type type) {
  return {.type = type,
          .url = param.url,
          .referrer = param.referrer,
          .cookie = param.cookie,
          .path = param.path,
          .name = std::string{param.name}};
}

// Leaves URL, referrer and cookie empty: such a task starts without an origin. The size is used
// only by a fresh creation, not by a continuation.
creation from_cid(const cid_task_param& param, creation_type type) {
  return {.type = type,
          .path = param.path,
          .name = std::string{param.name},
          .cid = param.cid,
          .gcid = param.gcid,
          .file_size = param.file_size};
}

}  // namespace

result pt_create_new_task_by_url(const url_task_param& param, const task_lookup& others, task_ptr& created) {
  return pt_create_task(from_url(param, creation_type::new_by_url), others, created);
}

// Needs a name whose configuration file exists. The task may come out as continue_by_cid, either
// because the URL is one of the video service or because no origin was stored.
result pt_create_continue_task_by_url(const url_task_param& param, const task_lookup& others,
                                      task_ptr& created) {
  return pt_create_task(from_url(param, creation_type::continue_by_url), others, created);
}

// The gcid may be missing or invalid: the task is then created with its cid alone.
result pt_create_new_task_by_tcid(const cid_task_param& param, const task_lookup& others, task_ptr& created) {
  return pt_create_task(from_cid(param, creation_type::new_by_cid), others, created);
}

result pt_create_continue_task_by_tcid(const cid_task_param& param, const task_lookup& others,
                                       task_ptr& created) {
  return pt_create_task(from_cid(param, creation_type::continue_by_cid), others, created);
}

// Continues the download instead when a configuration file for the name exists, and then the given
// cid must match the stored one.
result pt_create_task_by_tcid_file_size_gcid(const cid_task_param& param, const task_lookup& others,
                                             task_ptr& created) {
  return pt_create_task(from_cid(param, creation_type::by_cid_size_gcid), others, created);
}

}  // namespace dravex
