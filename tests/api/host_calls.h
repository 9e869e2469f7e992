// The manager's exports as the api tests call them most.
#pragma once

#include <cstdint>
#include <string>

#include <dravex/manager.h>
#include <gtest/gtest.h>

namespace dravex::test {

// A URL task that downloads into `folder` under the name the server gives. It points into both strings.
inline ogm_create_task_param url_task(const std::string& folder, const std::string& url) {
  ogm_create_task_param param{.type = OGM_TASK_URL};
  param.file_path = folder.c_str();
  param.file_path_length = static_cast<uint32_t>(folder.size());
  param.url = url.c_str();
  param.url_length = static_cast<uint32_t>(url.size());
  return param;
}

// Creates a URL task that downloads into `folder` under `name`, and answers its identifier (0 on a refusal).
inline uint32_t create_url_task(const std::string& folder, const std::string& url, const std::string& name) {
  ogm_create_task_param param = url_task(folder, url);
  param.file_name = name.c_str();
  param.file_name_length = static_cast<uint32_t>(name.size());
  uint32_t id = 0;
  EXPECT_EQ(quib_create_task(&param, &id), 0u);
  return id;
}

}  // namespace dravex::test
