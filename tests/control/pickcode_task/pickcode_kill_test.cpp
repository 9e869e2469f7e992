// A pick-code task whose process is killed in the middle of a folder, and that a new process finishes.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include <dravex/pickcode.h>
#include <dravex/platform.h>
#include <gtest/gtest.h>

#include "control/manager_fixture.h"
#include "control/pickcode_task/pickcode_request.h"
#include "control/pickcode_task/pickcode_service.h"
#include "manager/manager_loop.h"
#include "manager/manager_start.h"
#include "manager/settings.h"
#include "support/child_process.h"
#include "support/file_faults.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// What the killed process is told by its parent.
constexpr const char* STATE_VARIABLE = "PICKCODE_KILL_STATE";
constexpr const char* SAVE_VARIABLE = "PICKCODE_KILL_SAVE";
constexpr const char* PORT_VARIABLE = "PICKCODE_KILL_PORT";
constexpr const char* ID_VARIABLE = "PICKCODE_KILL_ID_FILE";
constexpr const char* RENAME_VARIABLE = "PICKCODE_KILL_AT_RENAME";

// Spaces, a semicolon and an equals sign inside: the service must see every character of it.
constexpr std::string_view COOKIE = "UID=42_a1; CID=x9=z; SEID=end";

class PickcodeKill : public manager_test {
 public:
  // The manager's helpers, for the process that runs without the fixture.
  using manager_test::element;
  using manager_test::json_command;
  using manager_test::on_manager;

  static result configure(uint16_t port) {
    return on_manager(
        [port] { return zo_settings_set_str(PICKCODE_API_HOST, "127.0.0.1:" + std::to_string(port)); });
  }

 protected:
  // Kills the process that runs the task when 40 files are done, or, given a file's download name, when that
  // file is to take its final name; then finishes the task here.
  void kill_midway_and_resume(const std::string& killed_at_rename);
};

// The files of a folder that are under their final names; those still downloading carry "(code)".
std::set<std::string> done_files(const std::string& folder) {
  std::set<std::string> done;
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator{folder, failed}) {
    const std::string name = entry.path().filename();
    if (name.find("(c") == std::string::npos) done.insert(name);
  }
  return done;
}

// Run by the test below in a process of its own, which it kills: a manager with its state where it is told,
// and the task made in it. Without its parent it has nothing to do.
TEST(PickcodeKillChild, RunTheTaskUntilKilled) {
  const char* state = std::getenv(STATE_VARIABLE);
  if (state == nullptr) GTEST_SKIP() << "run only by the test that kills it";
  std::optional<file_faults> faults;
  if (const char* renamed = std::getenv(RENAME_VARIABLE); renamed != nullptr && *renamed != '\0') {
    const std::string download_name = renamed;
    faults.emplace([download_name](file_call& call) {
      if (call.op == file_op::RENAME && call.path.ends_with("/" + download_name)) raise(SIGKILL);
      return 0;
    });
  }
  ASSERT_EQ(og_os_init((std::string{state} + "/log.conf").c_str()), 0U);
  const std::string directory = state;
  ASSERT_EQ(zo_start_asyn_frame([directory] { return zo_init(directory); }, [] { zo_uninit(); }), SUCCESS);
  ASSERT_EQ(PickcodeKill::configure(static_cast<uint16_t>(std::stoi(std::getenv(PORT_VARIABLE)))), SUCCESS);
  const auto [code, created] =
      PickcodeKill::json_command(R"({"0":["QUIB_PICKCODE",")" + std::string{std::getenv(SAVE_VARIABLE)} +
                                 R"(","","http://share.pickcode.invalid/folder/BIG","","",0,0,"Cookie:)" +
                                 std::string{COOKIE} + R"("]})");
  ASSERT_EQ(PickcodeKill::element(created, {0}), 0) << created;
  write_file(std::getenv(ID_VARIABLE), std::to_string(PickcodeKill::element(created, {1})));
  for (;;) pause();
}

void PickcodeKill::kill_midway_and_resume(const std::string& killed_at_rename) {
  // The process that is killed uses the state folder alone.
  TearDown();
  // The file host is another host, and the cookie is for the service alone.
  pickcode_folder_service service{"Big", 300, R"(location / { if ($http_cookie) { return 403; } })"};
  const std::string folder = downloads_ / "Big";
  const temp_dir scratch;
  service.set_delay(std::chrono::milliseconds{20});
  std::set<std::string> done_at_kill;
  size_t asked_before = 0;
  size_t fetched_before = 0;
  {
    child_process killed{{"/proc/self/exe", "--gtest_filter=PickcodeKillChild.RunTheTaskUntilKilled"},
                         {.environment = {std::string{STATE_VARIABLE} + "=" + state_.path(),
                                          std::string{SAVE_VARIABLE} + "=" + downloads_.path(),
                                          std::string{PORT_VARIABLE} + "=" + std::to_string(service.port()),
                                          std::string{ID_VARIABLE} + "=" + (scratch / "id"),
                                          std::string{RENAME_VARIABLE} + "=" + killed_at_rename},
                          .output_path = scratch / "child.log"}};
    if (killed_at_rename.empty()) {
      ASSERT_TRUE(wait_until([&] { return done_files(folder).size() >= 40 || !killed.running(); }))
          << read_file(scratch / "child.log");
      ASSERT_TRUE(killed.running()) << read_file(scratch / "child.log");
      killed.kill();
    } else {
      EXPECT_EQ(killed.wait(), 128 + SIGKILL) << read_file(scratch / "child.log");
    }
    done_at_kill = done_files(folder);
    asked_before = service.requests().size();
    fetched_before = service.files().accesses().size();
  }
  ASSERT_LT(done_at_kill.size(), 300U) << "the kill came in the middle";
  const std::string id = read_file(scratch / "id");
  ASSERT_FALSE(id.empty()) << read_file(scratch / "child.log");
  std::cout << done_at_kill.size() << " of 300 files were done at the kill\n";

  // A new process, with the same state, takes it up from where the old one was cut.
  service.set_delay(std::chrono::milliseconds{0});
  SetUp();
  ASSERT_EQ(configure(service.port()), SUCCESS);
  const std::string info = R"({"9":[)" + id + "]}";
  json_command(R"({"3":[)" + id + "]}");
  ASSERT_TRUE(wait_until([&] {
    const int64_t state = element(json_command(info).second, {1, 1});
    return state == 3 || state == 4;
  })) << json_command(info).second;
  EXPECT_EQ(element(json_command(info).second, {1, 1}), 3) << json_command(info).second;
  const auto compared = run_command({"diff", "-r", service.source(), folder});
  EXPECT_EQ(compared.exit_code, 0) << compared.output;

  const std::vector<scripted_request> requests = service.requests();
  std::set<std::string> asked_again;
  for (size_t index = asked_before; index < requests.size(); ++index) {
    const std::string code = pickcode_folder_service::code_of(requests[index]);
    if (!code.empty()) asked_again.insert("file" + code.substr(1) + ".bin");
  }
  for (const std::string& name : done_at_kill) {
    EXPECT_FALSE(asked_again.contains(name)) << name << " was done before the kill, and fetched again";
  }
  if (!killed_at_rename.empty()) {
    const std::string name = killed_at_rename.substr(0, killed_at_rename.find('('));
    EXPECT_FALSE(asked_again.contains(name)) << name << " was finished but for its name, and fetched again";
  }
  std::cout << "the resumed run looked up " << asked_again.size() << " files in "
            << requests.size() - asked_before << " requests and fetched "
            << service.files().accesses().size() - fetched_before << " bodies; " << fetched_before
            << " before the kill\n";
  for (const scripted_request& request : requests) {
    EXPECT_EQ(request.field("Cookie"), std::string{COOKIE}) << request.target;
  }
  for (const nginx_access& access : service.files().accesses())
    EXPECT_EQ(access.status, 200) << access.target;
}

TEST_F(PickcodeKill, FinishAFolderOf300FilesAfterTheProcessWasKilled) {
  kill_midway_and_resume("");
}

TEST_F(PickcodeKill, NameAFinishedFileWhoseProcessWasKilledAtItsRename) {
  kill_midway_and_resume("file20.bin(c20)");
}

}  // namespace
}  // namespace dravex::test
