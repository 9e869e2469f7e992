#include "control/pickcode_task/pickcode_destroy.h"

#include <string>

#include <gtest/gtest.h>

#include "control/manager_fixture.h"
#include "manager/task_store.h"

namespace dravex::test {
namespace {

using PickcodeDestroy = manager_test;

result insert_row(uint32_t store_id, uint32_t file_index) {
  return store_statement{store_sql::INSERT_PICKCODE_TASK}
      .bind(store_id)
      .bind(file_index)
      .bind_text("code")
      .bind_text("")
      .bind(5)
      .bind(0)
      .bind(0)
      .bind_text("name")
      .run();
}

bool has_rows(uint32_t store_id) {
  store_statement rows{store_sql::GET_PICKCODE_TASK};
  rows.bind(store_id);
  bool row = false;
  return rows.step(row) == SUCCESS && row;
}

TEST_F(PickcodeDestroy, DeletesTheRowsAndOnlyWhatTheTaskNamed) {
  write_file(downloads_ / "Folder/a/b.bin", "b");
  write_file(downloads_ / "file.bin.tud", "partial");
  write_file(downloads_ / "file.bin.tud.cfg", "cfg");
  write_file(downloads_ / "keep.bin", "keep");
  const std::vector<std::tuple<const char*, std::string, result>> cases = {
      {"a folder", downloads_ / "Folder", SUCCESS},
      {"a file that is still downloading", downloads_ / "file.bin", SUCCESS},
      {"the save folder itself", downloads_.path() + "/", PICKCODE_BAD_NAME},
      {"a name that climbs out", downloads_ / "..", PICKCODE_BAD_NAME},
      {"a path too long", downloads_ / std::string(600, 'x'), PICKCODE_BAD_NAME},
  };
  uint32_t store_id = 1;
  for (const auto& [name, path, code] : cases) {
    SCOPED_TRACE(name);
    ++store_id;
    ASSERT_EQ(on_manager([&] { return insert_row(store_id, 0); }), SUCCESS);
    EXPECT_EQ(on_manager([&, &path = path] { return pickcode_task_destory(store_id, path); }), code);
    if (code == SUCCESS) {
      EXPECT_FALSE(on_manager([&] { return has_rows(store_id) ? FAILURE : SUCCESS; }) != SUCCESS);
    }
  }
  EXPECT_FALSE(file_exists(downloads_ / "Folder/a/b.bin"));
  EXPECT_FALSE(file_exists(downloads_ / "file.bin.tud"));
  EXPECT_FALSE(file_exists(downloads_ / "file.bin.tud.cfg"));
  EXPECT_EQ(read_file(downloads_ / "keep.bin"), "keep") << "nothing else in the save folder went";
}

}  // namespace
}  // namespace dravex::test
