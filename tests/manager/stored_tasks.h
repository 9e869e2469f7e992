// Tasks for the store's tests, with texts that must never be found in the clear on disk.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "manager/store_records.h"

namespace dravex::test {

inline constexpr std::string_view SECRET_URL = "http://example.invalid/secret-file-name.iso";
inline constexpr std::string_view SECRET_COOKIE = "Cookie: session=very-secret-value";

// The low byte of the identifier opens the key, so tasks with small, different identifiers get
// different keys.
inline dt_task sample_task(uint32_t id, std::string_view name) {
  dt_task task;
  task.info.task_id = id;
  task.info.type = task_type::URL;
  task.info.state = dt_task_state::PAUSED;
  task.info.have_name = true;
  task.info.key = {static_cast<uint8_t>(id), 1, 2, 3};
  task.info.file_name = name;
  task.info.file_path = "/downloads";
  task.info.url = SECRET_URL;
  task.info.user_data = SECRET_COOKIE;
  task.info.have_user_data = true;
  // Above 4294967295, so a size cut to 32 bits anywhere on its way would not compare equal.
  task.info.file_size = 12345678901;
  return task;
}

// Needs an open store. A load that fails is recorded by EXPECT_EQ, since ASSERT_EQ cannot be used
// where a value is returned, and the names found so far still come back.
inline std::vector<std::string> stored_names() {
  std::vector<std::string> names;
  EXPECT_EQ(dt_load_tasks_from_store([&](std::unique_ptr<dt_task> task) {
              names.push_back(task->info.file_name);
              return SUCCESS;
            }),
            SUCCESS);
  return names;
}

}  // namespace dravex::test
