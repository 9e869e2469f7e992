// A running manager with the library's engine, in a scratch folder, for tests of what runs on its thread.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include "platform/result.h"
#include "support/files.h"

namespace dravex::test {

class manager_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs on the manager's thread and waits for the result.
  static result on_manager(const std::function<result()>& handler);

  temp_dir state_;
  temp_dir downloads_;
};

}  // namespace dravex::test
