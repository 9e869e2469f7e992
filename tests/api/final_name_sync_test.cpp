// The order in which a finished download reaches the disk, as the host program of examples/ makes it: the
// file's final name is synced into its folder before the task list says that the file has it, so that a power
// cut between the two can never leave a finished task under a name that no file has.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/files.h"
#include "support/nginx.h"

namespace dravex::test {
namespace {

std::string host_program() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "dravex-get").string();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in{text};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FinalNameSync, TheFinalNameIsOnDiskBeforeTheTaskListSaysSo) {
  nginx server;
  const std::string content = random_bytes(300000, 7);
  const std::string url = server.put("file.bin", content);
  temp_dir home;
  const std::string saved = home / "saved";
  // -y names each descriptor's file, so that the folder's sync and the journal's can be told apart.
  const auto traced =
      run_command({find_program("strace"), "-f", "-y", "-e", "trace=rename,renameat2,fsync,fdatasync", "-o",
                   home / "calls.txt", host_program(), "--dir", saved, "--state", home / "state", url},
                  {.environment = {"ASAN_OPTIONS=detect_leaks=0"}});
  ASSERT_EQ(traced.exit_code, 0) << traced.output;
  EXPECT_EQ(read_file(saved + "/file.bin"), content);

  const std::vector<std::string> calls = lines_of(read_file(home / "calls.txt"));
  const std::string final_name = "\"" + saved + "/file.bin\"";
  size_t renamed = calls.size();
  for (size_t at = 0; at < calls.size() && renamed == calls.size(); ++at)
    if (calls[at].find("rename") != std::string::npos && calls[at].find(final_name) != std::string::npos)
      renamed = at;
  ASSERT_LT(renamed, calls.size()) << read_file(home / "calls.txt");

  const std::string folder = "<" + std::filesystem::canonical(saved).string() + ">";
  bool folder_synced = false;
  bool journal_synced = false;
  for (size_t at = renamed + 1; at < calls.size() && !journal_synced; ++at) {
    const std::string& call = calls[at];
    if (call.find("fsync(") != std::string::npos && call.find(folder) != std::string::npos)
      folder_synced = true;
    if (call.find("fdatasync(") != std::string::npos && call.find("quib_store.journal") != std::string::npos)
      journal_synced = true;
  }
  EXPECT_TRUE(journal_synced) << read_file(home / "calls.txt");
  EXPECT_TRUE(folder_synced) << "the journal was synced before the folder that holds the new name\n"
                             << read_file(home / "calls.txt");
}

}  // namespace
}  // namespace dravex::test
