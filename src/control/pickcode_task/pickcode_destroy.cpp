// The removal of a destroyed pick-code task's file rows and, when asked, its data.
#include "control/pickcode_task/pickcode_destroy.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "control/pickcode_task/pickcode_files.h"
#include "control/pickcode_task/pickcode_rows.h"
#include "manager/engine_binding.h"
#include "manager/task_list.h"
#include "manager/task_store.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"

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

// The directories from the folder down to a row's file, the deepest last.
std::vector<std::string> row_directories(const std::string& folder, std::string_view relative_path) {
  std::vector<std::string> directories;
  std::string directory = folder;
  while (!relative_path.empty()) {
    const size_t end = relative_path.find_first_of("/\\");
    if (const std::string_view part = relative_path.substr(0, end); !part.empty())
      directories.push_back(directory.append("/").append(part));
    relative_path.remove_prefix(end == std::string_view::npos ? relative_path.size() : end + 1);
  }
  return directories;
}

// A file that is done carries its final name in its row; one that is not, its download name, beside which
// the engine keeps its data and record.
void delete_row_files(const std::string& directory, const pickcode_row& row) {
  if (!is_single_component(row.file_name)) return;
  const std::string path = directory + "/" + row.file_name;
  ignore_result(unlink_plain_file(path));
  if (!is_download_name(row.file_name, row.pickcode)) return;
  for (const std::string_view suffix : COMPANIONS)
    ignore_result(unlink_plain_file(path + std::string{suffix}));
}

// Only what the rows name, and then the directories on their way that are left empty: a folder holds more
// than the task's files when the user put some there, or when the path named another folder to begin with.
void delete_folder_files(std::string_view folder_path, const std::vector<pickcode_row>& rows) {
  std::string folder;
  if (ka_format_filepath(folder_path, folder) != SUCCESS) return;
  std::vector<std::string> directories;
  for (const pickcode_row& row : rows) {
    if (!stays_inside(row.file_path)) continue;
    const std::vector<std::string> below = row_directories(folder, row.file_path);
    delete_row_files(below.empty() ? folder : below.back(), row);
    directories.insert(directories.end(), below.begin(), below.end());
  }
  std::ranges::sort(directories);
  directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
  std::ranges::stable_sort(directories, std::ranges::greater{},
                           [](const std::string& path) { return path.size(); });
  for (const std::string& directory : directories) ignore_result(ka_rmdir(directory));
  ignore_result(ka_rmdir(folder));
}

}  // namespace

result dt_delete_pickcode_task(uint32_t store_id) {
  DRAVEX_TRY(store_statement{store_sql::DELETE_PICKCODE_TASK_INFO}.bind(store_id).run());
  dt_mgr().need_sync_db = true;
  return SUCCESS;
}

result pickcode_task_destory(uint32_t store_id, std::string_view path) {
  if (path.size() > DESTROY_PATH_LIMIT) return PICKCODE_BAD_NAME;
  std::vector<pickcode_row> rows;
  DRAVEX_TRY(dt_get_all_pickcode_rows(store_id, rows));
  DRAVEX_TRY(dt_delete_pickcode_task(store_id));
  if (!is_single_component(last_part(path))) return PICKCODE_BAD_NAME;
  if (ka_dir_exist(path)) {
    delete_folder_files(path, rows);
    return SUCCESS;
  }
  if (ka_delete_file(path) == SUCCESS) return SUCCESS;
  result outcome = SUCCESS;
  for (const std::string_view suffix : COMPANIONS) {
    const result deleted = ka_delete_file(std::string{path} + std::string{suffix});
    if (suffix == ".tud.cfg") outcome = deleted;
  }
  return outcome;
}

}  // namespace dravex
