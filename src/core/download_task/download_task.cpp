#include "core/download_task/download_task.h"

namespace dravex {

bool dt_is_shub_ok(const download_task& task) {
  return task.functions->is_shub_ok == nullptr || task.functions->is_shub_ok(task);
}

void dt_set_origin_mode(download_task& task) {
  if (task.functions->set_origin_mode != nullptr) task.functions->set_origin_mode(task);
}

result dt_add_origin_resource(download_task& task, std::string_view url, std::string_view referrer) {
  if (task.functions->add_origin == nullptr) return DT_ERR_INVALID_DOWNLOAD_TASK;
  return task.functions->add_origin(task, url, referrer);
}

}  // namespace dravex
