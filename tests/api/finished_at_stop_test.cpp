// A download that the engine has finished, under "<name>.tmp", but that the task list has not yet named, when
// the host stops or the process is killed: the next start gives it its final name and fetches nothing again.
// The first run is a process of its own, stopped or killed at the moment by a hook on the file calls, or by
// a thread that watches the folder.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dravex/manager.h>
#include <dravex/manager_settings.h>
#include <dravex/manager_tasks.h>
#include <gtest/gtest.h>

#include "api/host_calls.h"
#include "support/child_process.h"
#include "support/file_faults.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

constexpr const char* STATE_VARIABLE = "FINISHED_AT_STOP_STATE";
constexpr const char* FOLDER_VARIABLE = "FINISHED_AT_STOP_FOLDER";
constexpr const char* URL_VARIABLE = "FINISHED_AT_STOP_URL";
constexpr const char* MOMENT_VARIABLE = "FINISHED_AT_STOP_MOMENT";
constexpr const char* STOP_VARIABLE = "FINISHED_AT_STOP_HOW";
constexpr const char* AUTO_START_VARIABLE = "FINISHED_AT_STOP_AUTO_START";
constexpr const char* HALF_VARIABLE = "FINISHED_AT_STOP_HALF";
constexpr int MISSED_THE_MOMENT = 3;  // the first run's exit when its watcher saw only the final name
constexpr int WATCHER_TRIES = 10;

// Where in the finish the first run ends.
enum class moment {
  became_tmp,      // the data file has just become "<name>.tmp"; its record is still beside it
  record_going,    // the record is about to be deleted, the new name synced into the folder
  naming,          // the task list is about to give "<name>.tmp" its final name
  half_written,    // long before the end: half the file is written
  seen_in_folder,  // a thread that watches the folder, as a host may, has seen "<name>.tmp"
};

enum class stop { uninit, kill };

bool ends_with(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The first of the calls that mark the moment.
bool is_moment(moment when, const file_call& call, uint64_t half) {
  static std::atomic<bool> finished = false;
  if (call.op == file_op::RENAME && ends_with(call.path, ".tud") && ends_with(call.target, ".tmp"))
    finished = true;
  switch (when) {
    case moment::became_tmp:
      return call.op == file_op::RENAME && ends_with(call.path, ".tud") && ends_with(call.target, ".tmp");
    case moment::record_going:
      return finished && call.op == file_op::REMOVE && ends_with(call.path, ".tud.cfg");
    case moment::naming: return call.op == file_op::RENAME && ends_with(call.path, ".tmp");
    case moment::seen_in_folder: return false;
    case moment::half_written:
      return call.op == file_op::WRITE && ends_with(call.path, ".tud") && call.offset >= half;
  }
  return false;
}

// The host's stop, on a thread of its own, while the hook holds the engine's file worker: the stop reaches
// the task list while the task still runs in it, and the engine's deletion of the task then waits for the
// held call. The hold only gives the stop its time to arrive.
class stopper {
 public:
  void stop_and_hold() {
    thread_ = std::thread{[this] {
      EXPECT_EQ(quib_uninit(), 0u);
      stopped_ = true;
    }};
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
  }

  void join() {
    ASSERT_TRUE(wait_until([this] { return stopped_.load(); }));
    thread_.join();
  }

 private:
  std::thread thread_;
  std::atomic<bool> stopped_ = false;
};

// The first run: downloads until the moment, and stops there or dies there.
TEST(FinishedAtStopChild, DownloadUntilTheMoment) {
  const char* state = std::getenv(STATE_VARIABLE);
  if (state == nullptr) GTEST_SKIP() << "run only by the tests below";
  const std::string folder = std::getenv(FOLDER_VARIABLE);
  const std::string url = std::getenv(URL_VARIABLE);
  const auto when = static_cast<moment>(std::stoi(std::getenv(MOMENT_VARIABLE)));
  const auto how = static_cast<stop>(std::stoi(std::getenv(STOP_VARIABLE)));
  const uint64_t half = std::stoull(std::getenv(HALF_VARIABLE));

  stopper host;
  std::atomic<bool> fired = false;
  std::atomic<bool> reached = false;
  file_faults faults{[&](file_call& call) {
    if (!is_moment(when, call, half) || fired.exchange(true)) return 0;
    if (how == stop::kill) {
      // The call itself done first, so that the kill lands just after it.
      if (when == moment::became_tmp) std::filesystem::rename(call.path, call.target);
      ::kill(::getpid(), SIGKILL);
    }
    host.stop_and_hold();
    reached = true;
    return 0;
  }};
  ASSERT_EQ(quib_init(state, static_cast<uint32_t>(std::string_view{state}.size())), 0u);
  ASSERT_EQ(quib_set_task_auto_start(std::getenv(AUTO_START_VARIABLE)[0] == '1' ? 1 : 0), 0u);
  const ogm_create_task_param param = url_task(folder, url);
  uint32_t id = 0;
  ASSERT_EQ(quib_create_task(&param, &id), 0u);
  if (when == moment::seen_in_folder) {
    // Looks without pause: the file has that name for a few milliseconds. A busy machine may let the watcher
    // miss them, and then the file has its final name: this run tells so, and is made again.
    for (bool seen = false, missed = false; !seen && !missed;) {
      for (const auto& entry : std::filesystem::directory_iterator{folder}) {
        const std::string name = entry.path().filename().string();
        seen = seen || ends_with(name, ".tmp");
        missed = missed || name == "c.bin";
      }
      if (missed && !seen) {
        EXPECT_EQ(quib_uninit(), 0u);
        std::_Exit(MISSED_THE_MOMENT);
      }
    }
    EXPECT_EQ(quib_uninit(), 0u);
    return;
  }
  ASSERT_TRUE(wait_until([&] { return reached.load(); }));
  if (how == stop::uninit) host.join();
}

class FinishedAtStop : public testing::Test {
 protected:
  // The first run, in a process of its own, up to the moment. False when its watcher missed the moment.
  bool first_run(const std::string& url, moment when, stop how, bool auto_start, uint64_t size) {
    child_process child{{"/proc/self/exe", "--gtest_filter=FinishedAtStopChild.DownloadUntilTheMoment"},
                        {.environment = {std::string{STATE_VARIABLE} + "=" + state.path(),
                                         std::string{FOLDER_VARIABLE} + "=" + folder.path(),
                                         std::string{URL_VARIABLE} + "=" + url,
                                         std::string{MOMENT_VARIABLE} + "=" + std::to_string(int(when)),
                                         std::string{STOP_VARIABLE} + "=" + std::to_string(int(how)),
                                         std::string{AUTO_START_VARIABLE} + "=" + (auto_start ? "1" : "0"),
                                         std::string{HALF_VARIABLE} + "=" + std::to_string(size / 2)},
                         .output_path = scratch / "child.log"}};
    const int code = child.wait();
    const auto tmp_files = [&] {
      return std::ranges::count_if(folder.entries(),
                                   [](const std::string& name) { return ends_with(name, ".tmp"); });
    };
    // The watcher's stop may also arrive only after the final name, which is no stop at the moment.
    if (when == moment::seen_in_folder && (code == MISSED_THE_MOMENT || tmp_files() == 0)) return false;
    EXPECT_EQ(code, how == stop::kill ? 128 + SIGKILL : 0) << read_file(scratch / "child.log");
    if (when == moment::half_written) return true;
    // It ended between the two names.
    EXPECT_EQ(tmp_files(), 1);
    return true;
  }

  // The second run: the manager again, on the same folders. Answers the task, as the load left it.
  ogm_task_info restart() {
    EXPECT_EQ(quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())), 0u);
    std::vector<uint32_t> ids(8);
    uint32_t count = static_cast<uint32_t>(ids.size());
    EXPECT_EQ(quib_get_all_task_ids(ids.data(), &count), 0u);
    EXPECT_EQ(count, 1u);
    ogm_task_info info{};
    EXPECT_EQ(quib_get_task_info(ids[0], &info), 0u);
    return info;
  }

  // Resumes a task that the load left paused, and waits until it has its final name.
  static ogm_task_info finish(const ogm_task_info& loaded) {
    if (loaded.state == OGM_STATE_PAUSED) {
      EXPECT_EQ(quib_resume_task(loaded.task_id), 0u);
    }
    ogm_task_info info{};
    EXPECT_TRUE(wait_until([&] {
      EXPECT_EQ(quib_get_task_info(loaded.task_id, &info), 0u);
      return (info.state == OGM_STATE_SUCCESS && info.rename_done != 0) || info.state == OGM_STATE_FAILED;
    }));
    return info;
  }

  // Each case begins with empty folders.
  void clear_folders() {
    for (const temp_dir* each : {&state, &folder})
      for (const std::string& entry : each->entries()) std::filesystem::remove_all(*each / entry);
  }

  temp_dir state;
  temp_dir folder;
  temp_dir scratch;
};

struct stop_case {
  const char* name;
  moment when;
  stop how;
  bool auto_start;
};

constexpr stop_case STOPS_AT_THE_END[] = {
    {"stop as the host sees .tmp, automatic start off", moment::seen_in_folder, stop::uninit, false},
    {"stop as the host sees .tmp, automatic start on", moment::seen_in_folder, stop::uninit, true},
    {"stop, automatic start off", moment::record_going, stop::uninit, false},
    {"stop, automatic start on", moment::record_going, stop::uninit, true},
    {"kill as it becomes .tmp", moment::became_tmp, stop::kill, false},
    {"kill before its record goes", moment::record_going, stop::kill, false},
    {"kill before it is named", moment::naming, stop::kill, true},
};

TEST_F(FinishedAtStop, AFileThatTheEngineFinishedIsNamedAndNeverFetchedAgain) {
  for (const uint64_t size : {uint64_t{30'000'000}, uint64_t{8} << 20}) {
    for (const auto& [name, when, how, auto_start] : STOPS_AT_THE_END) {
      SCOPED_TRACE(testing::Message() << name << ", " << size << " bytes");
      const std::string content = random_bytes(size, size);
      std::optional<nginx> server;
      for (int tries = 0; !server; ++tries) {
        ASSERT_LT(tries, WATCHER_TRIES) << "the watcher never saw the moment";
        clear_folders();
        server.emplace();
        if (!first_run(server->put("c.bin", content), when, how, auto_start, size)) server.reset();
      }
      const uint64_t before = server->body_bytes_sent();
      const ogm_task_info loaded = restart();
      EXPECT_EQ(loaded.state, OGM_STATE_SUCCESS);
      const ogm_task_info info = finish(loaded);
      EXPECT_EQ(std::string{info.file_name}, "c.bin");
      EXPECT_EQ(quib_uninit(), 0u);
      EXPECT_EQ(folder.entries(), std::vector<std::string>{"c.bin"});
      EXPECT_TRUE(read_file(folder / "c.bin") == content);
      const uint64_t fetched = server->body_bytes_sent();
      std::cout << name << ", " << size << " bytes: " << before << " fetched before, " << fetched
                << " in all\n";
      EXPECT_LE(fetched, size + size / 4);
    }
  }
}

TEST_F(FinishedAtStop, AUsersFileOfTheFinalNameStaysAndTheDownloadTakesTheNextName) {
  const uint64_t size = uint64_t{8} << 20;
  nginx server;
  const std::string content = random_bytes(size, 5);
  write_file(folder / "c.bin", "the user's own");
  first_run(server.put("c.bin", content), moment::record_going, stop::uninit, false, size);
  const ogm_task_info info = finish(restart());
  EXPECT_EQ(std::string{info.file_name}, "c (1).bin");
  EXPECT_EQ(quib_uninit(), 0u);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"c (1).bin", "c.bin"}));
  EXPECT_EQ(read_file(folder / "c.bin"), "the user's own");
  EXPECT_TRUE(read_file(folder / "c (1).bin") == content);
  EXPECT_LE(server.body_bytes_sent(), size + size / 4);
}

std::string tmp_file_in(const temp_dir& folder) {
  for (const std::string& name : folder.entries())
    if (ends_with(name, ".tmp")) return folder / name;
  return {};
}

// A "<name>.tmp" that is not the file that the engine finished is never taken for the download, which then
// goes on from what it had.
TEST_F(FinishedAtStop, ATmpFileThatNothingProvesWholeIsNotTaken) {
  const uint64_t size = uint64_t{8} << 20;
  {
    SCOPED_TRACE("the finished file, a byte short");
    nginx server;
    const std::string content = random_bytes(size, 6);
    first_run(server.put("c.bin", content), moment::record_going, stop::uninit, false, size);
    const std::string cut = tmp_file_in(folder);
    std::filesystem::resize_file(cut, size - 1);
    const ogm_task_info loaded = restart();
    EXPECT_NE(loaded.state, OGM_STATE_SUCCESS);
    const ogm_task_info info = finish(loaded);
    EXPECT_EQ(info.state, OGM_STATE_SUCCESS);
    EXPECT_TRUE(read_file(folder / info.file_name) == content);
    EXPECT_EQ(quib_uninit(), 0u);
    // Nothing shows that it is the download's: it stays as it is.
    EXPECT_EQ(std::filesystem::file_size(cut), size - 1);
  }
  clear_folders();
  {
    SCOPED_TRACE("a file of the size beside a download that goes on");
    const uint64_t larger = 30'000'000;
    nginx server;
    const std::string content = random_bytes(larger, 7);
    first_run(server.put("c.bin", content), moment::half_written, stop::uninit, false, larger);
    std::string planted;
    for (const std::string& name : folder.entries())
      if (ends_with(name, ".tud")) planted = folder / name.substr(0, name.size() - 4) + ".tmp";
    ASSERT_FALSE(planted.empty());
    write_file(planted, random_bytes(larger, 8));
    const uint64_t before = server.body_bytes_sent();
    const ogm_task_info loaded = restart();
    EXPECT_EQ(loaded.state, OGM_STATE_PAUSED);
    EXPECT_EQ(quib_uninit(), 0u);
    std::filesystem::remove(planted);
    // With the way free, it goes on from its record.
    const ogm_task_info info = finish(restart());
    EXPECT_EQ(std::string{info.file_name}, "c.bin");
    EXPECT_EQ(quib_uninit(), 0u);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"c.bin"});
    EXPECT_TRUE(read_file(folder / "c.bin") == content);
    // It went on from what its record holds, not from the start.
    std::cout << "stopped at half: " << before << " fetched before, " << server.body_bytes_sent()
              << " in all\n";
    EXPECT_LT(server.body_bytes_sent() - before, larger);
  }
}

}  // namespace
}  // namespace dravex::test
