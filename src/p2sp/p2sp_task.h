// The P2SP task: one file from a URL or from a content id. It decides whether it starts afresh or continues a
// download that lies in its directory, names its origin to its connect manager, asks the hubs about its file,
// and maps its data manager's status onto its state once a second. Its record lives until its file is
// closed. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/data_manager/data_manager.h"
#include "core/download_task/download_task.h"
#include "p2sp/p2sp_query.h"
#include "platform/codecs/content_id.h"

namespace dravex {

enum class creation_type : uint32_t {
  new_by_url = 0,
  continue_by_url = 1,
  new_by_cid = 2,
  continue_by_cid = 3,
  by_cid_size_gcid = 4,  // stored as new_by_cid
};

// The origin of a task by content id, which has none.
inline constexpr std::string_view NO_ORIGIN_URL = "http://127.0.0.1";

struct p2sp_task : download_task {
  data_manager data;
  p2sp_queries queries;
  creation_type type = creation_type::new_by_url;
  bool cid_known = false;
  bool gcid_known = false;    // from the creator or the hub
  bool cid_creation = false;  // made with a gcid, or from a video service URL
  uint32_t report_level = 0;  // what the statistics reports name as the gcid's level; 0 for none
};

// What the task must know of the other tasks, which the task manager holds.
struct task_lookup {
  std::function<bool(const content_id& gcid)> has_gcid;  // a task of any kind
  std::function<bool(const content_id& cid)> has_cid;    // a P2SP task
};

// Empty texts are absent ones. The referrer is decoded already.
struct url_task_param {
  std::string_view url;
  std::string_view referrer;
  std::string_view cookie;
  std::string_view path;
  std::string_view name;
};

struct cid_task_param {
  content_id cid{};
  uint64_t file_size = 0;  // 0 while unknown
  content_id gcid{};       // all zero when not given
  std::string_view path;
  std::string_view name;
};

result init_p2sp_task_module();
void uninit_p2sp_task_module();

// Each answers a code and may hand back a record: always on success, and after a failure whose record holds
// files that must be closed first (dt_close_task), which the caller then waits for.
result pt_create_new_task_by_url(const url_task_param& param, const task_lookup& others, task_ptr& created);
result pt_create_continue_task_by_url(const url_task_param& param, const task_lookup& others,
                                      task_ptr& created);
result pt_create_new_task_by_tcid(const cid_task_param& param, const task_lookup& others, task_ptr& created);
result pt_create_continue_task_by_tcid(const cid_task_param& param, const task_lookup& others,
                                       task_ptr& created);
result pt_create_task_by_tcid_file_size_gcid(const cid_task_param& param, const task_lookup& others,
                                             task_ptr& created);

[[nodiscard]] bool is_p2sp_task(const download_task& task);
[[nodiscard]] p2sp_task& as_p2sp(download_task& task);

// Reads. An idle task answers TM_ERR_TASK_NOT_RUNNING, through the caller.
result pt_get_task_file_name(p2sp_task& task, std::string& name);
result pt_get_task_tcid(p2sp_task& task, content_id& cid);
result pt_get_task_gcid(p2sp_task& task, content_id& gcid);

// Only a task new by URL creates its file before data comes; the others answer SUCCESS.
result pt_create_task_file(p2sp_task& task, uint64_t size);

}  // namespace dravex
