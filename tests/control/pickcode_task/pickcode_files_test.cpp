/*
 * Checks how pick-code files and folders get their names on disk and how small files are written,
 * mostly against real files in a scratch folder. A file first gets a download name that ends in
 * its pick code, and takes a free final name by a rename when its data is there. The rest covers
 * length limits, directories that meet files in their way, names fit for deletion, and the
 * arithmetic of free space.
 */
#include "control/pickcode_task/pickcode_files.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/os/directory.h"
#include "support/file_faults.h"
#include "support/files.h"

namespace dravex::test {
namespace {

TEST(PickcodeFiles, DownloadUnderTheCodeAndEndUnderAFreeName) {
  temp_dir dir;
  const std::string parent = dir.path() + "/";
  // Columns: the given name, the name while downloading, and the name at the end.
  const std::vector<std::tuple<const char*, std::string, std::string, std::string>> cases = {
      {"a plain name", "a.mkv", "a.mkv(c1)", "a.mkv"},
      {"no extension", "report", "report(c1)", "report"},
      {"a name that is taken", "taken.mkv", "taken.mkv(c1)", "taken (1).mkv"},
      {"a name that downloads elsewhere", "busy.mkv", "busy.mkv(c1)", "busy (1).mkv"},
  };
  write_file(dir / "taken.mkv", "x");
  // No busy.mkv exists, only its .tud file, and that alone makes the name count as taken.
  write_file(dir / "busy.mkv.tud", "x");
  for (const auto& [name, given, download, final_name] : cases) {
    SCOPED_TRACE(name);
    pickcode_item item{.pick_code = "c1", .name = given};
    ASSERT_EQ(pickcode_task_build_file_name(parent, item), SUCCESS);
    EXPECT_EQ(item.name, download);
    EXPECT_EQ(item.local_path, parent + download);
    // The rename takes the data from the download name with .tmp added, so the file must exist
    // under that name first.
    write_file(item.local_path + ".tmp", "data");
    std::string renamed;
    ASSERT_EQ(pickcode_task_rename_available_file_name(parent, item.name, renamed), SUCCESS);
    EXPECT_EQ(renamed, final_name);
    EXPECT_EQ(read_file(dir / final_name), "data");
  }
}

TEST(PickcodeFiles, CutLongNamesAtACharacter) {
  const std::string parent = "/" + std::string(198, 'p') + "/";  // 200 bytes
  std::string name;
  for (int index = 0; index < 100; ++index) name += "\xC3\xA9";  // 200 bytes of two-byte characters
  name += std::string(100, 'n') + ".txt";
  pickcode_item item{.pick_code = "c1", .name = name};
  ASSERT_EQ(pickcode_task_build_file_name(parent, item), SUCCESS);
  // 230 - 4 - 200 leaves 26 bytes, 13 characters.
  EXPECT_EQ(item.name, name.substr(0, 26) + ".txt(c1)");
  // The leading x shifts each two-byte character by one, so a cut at 26 bytes would halve the
  // 13th. The name keeps 25 bytes: the x and 12 characters.
  pickcode_item odd{.pick_code = "c1", .name = "x" + name};
  ASSERT_EQ(pickcode_task_build_file_name(parent, odd), SUCCESS);
  EXPECT_EQ(odd.name, odd.name.substr(0, 25) + ".txt(c1)") << "a character is never split";

  // The parent alone is 302 bytes, which leaves no room for even a shortened name.
  pickcode_item too_long{.pick_code = "c1", .name = std::string(400, 'n')};
  EXPECT_EQ(pickcode_task_build_file_name("/" + std::string(300, 'p') + "/", too_long), PICKCODE_BAD_NAME);
}

TEST(PickcodeFiles, FoldersTakeTheFirstFreeName) {
  temp_dir dir;
  ASSERT_EQ(pickcode_task_mkdir(dir / "Docs"), SUCCESS);
  // A plain file takes a folder's name as much as a directory does, so Docs(1) is passed over.
  write_file(dir / "Docs(1)", "file");
  pickcode_item item{.kind = item_kind::FOLDER, .name = "Docs"};
  ASSERT_EQ(pickcode_task_build_folder_name(dir.path() + "/", item), SUCCESS);
  EXPECT_EQ(item.name, "Docs(2)");
  EXPECT_EQ(pickcode_task_mkdir(dir / "a/b/c"), SUCCESS);
  EXPECT_EQ(pickcode_task_mkdir(dir / "Docs(1)/x"), PICKCODE_MKDIR_FAILED) << "a file stands in the way";
}

TEST(PickcodeFiles, AFileWhereADirectoryMustGoIsMovedAsideNotDeleted) {
  temp_dir dir;
  const std::string save = dir.path() + "/save/";
  write_file(save + "Docs", "docs");
  write_file(save + "Docs(1)", "first");
  write_file(save + "F/a.txt", "a");
  write_file(dir / "outside", "mine");
  // The number goes before the extension, so a.txt becomes a(1).txt. Docs skips to Docs(2) because
  // Docs(1) is taken.
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"the directory itself", save + "Docs/", save + "Docs(2)"},
      {"a directory above it, with an extension", save + "F/a.txt/deep/er", save + "F/a(1).txt"},
  };
  for (const auto& [name, wanted, aside] : cases) {
    SCOPED_TRACE(name);
    ASSERT_EQ(pickcode_task_make_dir(save, wanted), SUCCESS);
    EXPECT_TRUE(ka_dir_exist(wanted));
    // The second check tells the moved file from a directory made under its name.
    EXPECT_TRUE(ka_file_exist(aside) && !ka_dir_exist(aside));
  }
  EXPECT_EQ(read_file(save + "Docs(1)"), "first");
  EXPECT_EQ(read_file(save + "Docs(2)"), "docs");
  // Nothing above the save folder is the task's to move.
  EXPECT_EQ(pickcode_task_make_dir(save, dir / "outside/x"), PICKCODE_MKDIR_FAILED);
  EXPECT_EQ(read_file(dir / "outside"), "mine");
}

TEST(PickcodeFiles, ASmallFileIsWrittenWholeOrNotAtAll) {
  temp_dir dir;
  const std::string path = dir / "small";
  // Longer than anything written later, so bytes left over from it would show.
  write_file(path, std::string(1000, 'o'));
  // The last argument is the expected size: five bytes where ten were announced is a failed
  // transfer.
  EXPECT_EQ(write_small_file(path, "short", 10), PICKCODE_TRANSFER_FAILED);
  ASSERT_EQ(write_small_file(path, "exact", 5), SUCCESS);
  EXPECT_EQ(read_file(path), "exact") << "what was there is replaced, not extended";
  ASSERT_EQ(write_small_file(path, "", 0), SUCCESS);
  EXPECT_EQ(read_file(path), "");
  {
    // The fault is confined to this block, and a write that fails with ENOSPC has its own result.
    file_faults faults;
    faults.fail(file_op::WRITE, "small", ENOSPC);
    EXPECT_EQ(write_small_file(path, "exact", 5), PICKCODE_DISK_FULL);
  }
}

TEST(PickcodeFiles, OnlyOneComponentNamesAFileToDelete) {
  for (const char* name : {"a.bin", "a..b", ".hidden"}) EXPECT_TRUE(is_single_component(name)) << name;
  for (const char* name : {"", ".", "..", "../x", "a/b", "a\\b", "http://x.invalid/file/c1"}) {
    EXPECT_FALSE(is_single_component(name)) << name;
  }
}

// Free space is in KiB and the file size in bytes. One free KiB is not enough for 1024 bytes. 2^52
// bytes are 2^42 KiB, whose low 32 bits are all zero, so a wrapped value would seem to fit
// anywhere.
TEST(PickcodeFiles, FreeSpaceSaturatesInsteadOfWrapping) {
  EXPECT_TRUE(has_room_for(2, 1023));
  EXPECT_FALSE(has_room_for(1, 1024));
  EXPECT_FALSE(has_room_for(UINT32_MAX, uint64_t{1} << 52)) << "4 PiB does not fit 32-bit KiB";
}

}  // namespace
}  // namespace dravex::test
