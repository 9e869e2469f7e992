// A running manager with the library's engine, in a scratch folder, for tests of what runs on its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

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

  // A JSON command as the server's workers run it: its result and its reply.
  static std::pair<result, std::string> json_command(std::string_view request);
  // The integer at a position of a JSON reply, or -999 when there is none.
  static int64_t element(const std::string& reply, std::initializer_list<size_t> path);

  temp_dir state_;
  temp_dir downloads_;
};

}  // namespace dravex::test
