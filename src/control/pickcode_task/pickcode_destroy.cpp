// The removal of a destroyed pick-code task's file rows and, when asked, its data.
#include "control/pickcode_task/pickcode_destroy.h"

#include <array>
#include <string>

#include "control/pickcode_task/pickcode_files.h"
#include "manager/task_list.h"
#include "manager/task_store.h"
#include "platform/os/directory.h"

namespace dravex {
namespace {

// 511 less the room of ".tud" and ".cfg".
constexpr size_t DESTROY_PATH_LIMIT = 503;
constexpr std::array<std::string_view, 3> COMPANIONS = {".tud", ".tud.cfg", ".tmp"};

// Empty for a path that ends in a separator, which names the folder, not an entry of it.
std::string_view last_part(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

result dt_delete_pickcode_task(uint32_t store_id) {
  DRAVEX_TRY(store_statement{store_sql::DELETE_PICKCODE_TASK_INFO}.bind(store_id).run());
  dt_mgr().need_sync_db = true;
  return SUCCESS;
}

result pickcode_task_destory(uint32_t store_id, std::string_view path) {
  if (path.size() > DESTROY_PATH_LIMIT) return PICKCODE_BAD_NAME;
  DRAVEX_TRY(dt_delete_pickcode_task(store_id));
  if (!is_single_component(last_part(path))) return PICKCODE_BAD_NAME;
  if (ka_dir_exist(path)) return ka_delete_dir(path);
  if (ka_delete_file(path) == SUCCESS) return SUCCESS;
  result outcome = SUCCESS;
  for (const std::string_view suffix : COMPANIONS) {
    const result deleted = ka_delete_file(std::string{path} + std::string{suffix});
    if (suffix == ".tud.cfg") outcome = deleted;
  }
  return outcome;
}

}  // namespace dravex
