/*
 * Checks what destroying a pick-code task removes from disk and from the store. Each test puts
 * files in the save folder, makes rows or a stored task on the manager's thread, destroys the task
 * there, and then compares what is left. The first two tests call pickcode_task_destory directly
 * with rows they inserted; the last goes through a JSON command with a task that is in the map,
 * the order list and the store's file.
 */
#include "control/pickcode_task/pickcode_destroy.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "control/manager_fixture.h"
#include "control/pickcode_task/pickcode_rows.h"
#include "manager/store_records.h"
#include "manager/task_list.h"
#include "manager/task_store.h"

namespace dravex::test {
namespace {

using PickcodeDestroy = manager_test;

constexpr uint32_t FINISHED = 3;

// Saves one file of a task. The path is the directory below the task's folder and the name is the
// download name, so "a" with "b.bin(code)" stands for a/b.bin(code). The pick code and the size
// are the same for all rows, as the tests tell rows apart by place and status.
result insert_row(uint32_t store_id, uint32_t file_index, const std::string& path = "",
                  const std::string& name = "name", uint32_t status = 0) {
  return dt_save_pickcode_task(store_id, {.file_index = file_index,
                                          .pickcode = "code",
                                          .file_path = path,
                                          .file_size = 5,
                                          .status = status,
                                          .file_name = name});
}

// One step is enough, since the first row found already answers the question. The tests call this
// through on_manager, as they do insert_row.
bool has_rows(uint32_t store_id) {
  store_statement rows{store_sql::GET_PICKCODE_TASK};
  rows.bind(store_id);
  bool row = false;
  return rows.step(row) == SUCCESS && row;
}

TEST_F(PickcodeDestroy, DeletesTheRowsAndOnlyWhatTheTaskNamed) {
  write_file(downloads_ / "Folder/a/b.bin(code).tud", "b");
  write_file(downloads_ / "file.bin.tud", "partial");
  write_file(downloads_ / "file.bin.tud.cfg", "cfg");
  write_file(downloads_ / "keep.bin", "keep");
  // The same row, a/b.bin(code), is stored for each case, so only the path handed to the destroy
  // call differs. The three refused paths end in an empty name, in "..", and in a name of 600
  // bytes.
  const std::vector<std::tuple<const char*, std::string, result>> cases = {
      {"a folder", downloads_ / "Folder", SUCCESS},
      {"a file that is still downloading", downloads_ / "file.bin", SUCCESS},
      {"the save folder itself", downloads_.path() + "/", PICKCODE_BAD_NAME},
      {"a name that climbs out", downloads_ / "..", PICKCODE_BAD_NAME},
      {"a path too long", downloads_ / std::string(600, 'x'), PICKCODE_BAD_NAME},
  };
  // Raised before use, so the cases take ids 2 to 6 and rows kept by a refused case do not mix
  // with those of the next.
  uint32_t store_id = 1;
  for (const auto& [name, path, code] : cases) {
    SCOPED_TRACE(name);
    ++store_id;
    // Capturing locals by reference works here because on_manager waits for the handler to finish.
    ASSERT_EQ(on_manager([&] { return insert_row(store_id, 0, "a", "b.bin(code)"); }), SUCCESS);
    EXPECT_EQ(on_manager([&, &path = path] { return pickcode_task_destory(store_id, path); }), code);
    if (code == SUCCESS) {
      // on_manager hands back only a result, so the answer travels as one: FAILURE means that rows
      // are left.
      EXPECT_FALSE(on_manager([&] { return has_rows(store_id) ? FAILURE : SUCCESS; }) != SUCCESS);
    }
  }
  EXPECT_FALSE(file_exists(downloads_ / "Folder"));
  EXPECT_FALSE(file_exists(downloads_ / "file.bin.tud"));
  EXPECT_FALSE(file_exists(downloads_ / "file.bin.tud.cfg"));
  EXPECT_EQ(read_file(downloads_ / "keep.bin"), "keep") << "nothing else in the save folder went";
}

// A folder goes only with the files that the rows name and the directories that are empty then: what else
// is there is the user's, and so is the whole folder when the rows name nothing in it.
TEST_F(PickcodeDestroy, LeavesWhatTheRowsDoNotNameInAFolder) {
  // The arguments of insert_row that differ between the rows of a case.
  struct row {
    std::string path;
    std::string name;
    uint32_t status;
  };
  struct folder_case {
    const char* name;
    std::vector<row> rows;
    std::vector<std::string> ours;    // files of the task, below the folder
    std::vector<std::string> theirs;  // files beside them
  };
  // The second case climbs out of the folder once through the path and once through the name; the
  // call still succeeds and the files stay. In the third, a finished row may have its file under
  // the plain name or still under the download name with .tmp, while an unfinished one has .tud
  // and .tud.cfg. Folder/done.bin shares a name with the row's a/done.bin but lies in another
  // directory, so it is the user's.
  const std::vector<folder_case> cases = {
      {"a folder that no row names a file of", {}, {}, {"report.txt", "sub/deep.txt"}},
      {"rows that name files of another folder",
       {{"../Other", "report.txt", FINISHED}, {"", "../Other/deep.txt", FINISHED}},
       {},
       {"report.txt", "sub/deep.txt"}},
      {"the task's own files beside the user's",
       {{"a", "done.bin", FINISHED}, {"a/b", "cut.bin(code)", FINISHED}, {"", "going.bin(code)", 1}},
       {"a/done.bin", "a/b/cut.bin(code).tmp", "going.bin(code).tud", "going.bin(code).tud.cfg"},
       {"a/notes.txt", "done.bin"}},
  };
  uint32_t store_id = 100;
  for (const auto& [name, rows, ours, theirs] : cases) {
    SCOPED_TRACE(name);
    ++store_id;
    // The cases share one save folder, and what the last case left on purpose would otherwise show
    // up in this one.
    std::filesystem::remove_all(downloads_ / "Folder");
    std::filesystem::create_directories(downloads_ / "Folder/empty");
    for (const std::string& file : ours) write_file(downloads_ / ("Folder/" + file), "ours");
    for (const std::string& file : theirs) write_file(downloads_ / ("Folder/" + file), "theirs");
    // The targets of the rows that climb out, written anew for each case so that a deletion or a
    // change shows below.
    write_file(downloads_ / "Other/report.txt", "other");
    write_file(downloads_ / "Other/deep.txt", "other");
    // Rows and destruction go in one handler, so the rows are in the store when the destroy call
    // reads them.
    ASSERT_EQ(
        on_manager([&, &rows = rows] {
          for (uint32_t index = 0; index < rows.size(); ++index) {
            DRAVEX_TRY(insert_row(store_id, index, rows[index].path, rows[index].name, rows[index].status));
          }
          return pickcode_task_destory(store_id, downloads_ / "Folder");
        }),
        SUCCESS);
    for (const std::string& file : ours) EXPECT_FALSE(file_exists(downloads_ / ("Folder/" + file))) << file;
    for (const std::string& file : theirs) EXPECT_EQ(read_file(downloads_ / ("Folder/" + file)), "theirs");
    EXPECT_EQ(read_file(downloads_ / "Other/report.txt"), "other");
    EXPECT_EQ(read_file(downloads_ / "Other/deep.txt"), "other");
    EXPECT_TRUE(std::filesystem::is_directory(downloads_ / "Folder/empty"))
        << "a directory the task never made";
    // Only the third case makes a/b. It goes once cut.bin(code).tmp is deleted, while its parent a
    // stays because notes.txt is in it.
    EXPECT_FALSE(file_exists(downloads_ / "Folder/a/b")) << "one that it made and left empty";
  }
}

// A pick-code task of the store's file that names a folder of the user's, which is destroyed with its files.
TEST_F(PickcodeDestroy, KeepsAFolderThatAStoredTaskNames) {
  // No pick-code rows are inserted for this task, so nothing in the store claims these two files,
  // although the task's own name is the folder's.
  write_file(downloads_ / "Documents/report.txt", "report");
  write_file(downloads_ / "Documents/sub/deep.txt", "deep");
  constexpr uint32_t TASK_ID = 4242;
  ASSERT_EQ(on_manager([&] {
              auto task = std::make_unique<dt_task>();
              task->info = {.task_id = TASK_ID,
                            .type = task_type::PICKCODE,
                            .state = dt_task_state::PAUSED,
                            .have_name = true};
              task->info.file_path = downloads_.path();
              task->info.file_name = "Documents";
              task->info.url = "http://share.pickcode.invalid/folder/F1";
              // Taken before the move, after which the pointer can no longer be used to reach the
              // task; the list and the file need the same object that the map holds.
              dt_task& added = *task;
              DRAVEX_TRY(dt_add_task_to_map(std::move(task)));
              DRAVEX_TRY(dt_add_task_to_order_list(added));
              return dt_add_task_to_file(added);
            }),
            SUCCESS);
  // The request reads {"4":[[4242,1]]}.
  const auto [code, reply] = json_command(R"({"4":[[)" + std::to_string(TASK_ID) + ",1]]}");
  EXPECT_EQ(element(reply, {1}), 0) << reply;
  EXPECT_EQ(on_manager([] { return dt_get_task_from_map(TASK_ID) == nullptr ? SUCCESS : FAILURE; }), SUCCESS)
      << "the task is gone";
  EXPECT_EQ(read_file(downloads_ / "Documents/report.txt"), "report");
  EXPECT_EQ(read_file(downloads_ / "Documents/sub/deep.txt"), "deep");
}

}  // namespace
}  // namespace dravex::test
