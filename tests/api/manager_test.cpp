#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "api/host_calls.h"
#include "manager/control_hooks.h"
#include "manager/engine_binding.h"
#include "manager/manager_loop.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "stand_in_engine.h"
#include "support/files.h"
#include "support/waiting.h"

namespace dravex {
namespace {

using test::file_exists;
using test::read_file;
using test::temp_dir;
using test::wait_until;

// Holds its own copy of the name, so a report stays readable after the info behind it has changed
// or gone.
struct state_report {
  uint32_t task_id;
  uint32_t state;
  std::string name;
  bool rename_done;
};

// Guards g_reports, which the manager's callback fills while a test reads it.
std::mutex g_reports_lock;
std::vector<state_report> g_reports;

// Registered by start(). The rename flag is compared with zero because the manager sets it to
// 0xFFFFFFFF and not to 1.
int32_t record_state(uint32_t task_id, ogm_task_info* info) {
  const std::scoped_lock held{g_reports_lock};
  g_reports.push_back({task_id, info->state, info->file_name, info->rename_done != 0});
  return 0;
}

// Answers a copy in the order of arrival, so back() is the newest report and the lock is free
// again on return. Two calls in one condition see two copies; that is fine because the list only
// grows while a test runs, so one found non-empty stays so.
std::vector<state_report> reports_of(uint32_t task_id) {
  const std::scoped_lock held{g_reports_lock};
  std::vector<state_report> found;
  for (const auto& report : g_reports)
    if (report.task_id == task_id) found.push_back(report);
  return found;
}

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_stand_in_engine();
    {
      // The list outlives a single test, and a leftover report with the same identifier would pass
      // for one of this test's. The inner block gives the lock back before start(), because
      // record_state takes the same mutex and it is not recursive.
      const std::scoped_lock held{g_reports_lock};
      g_reports.clear();
    }
    start();
  }

  // Expects a running manager, so a test that stops the manager itself must start it again before
  // it ends.
  void TearDown() override {
    EXPECT_EQ(quib_uninit(), 0u);
    test::use_library_engine();
  }

  // Registers the callback first, so that reports made while the manager starts are not missed. A
  // failed ASSERT leaves only this function: GoogleTest skips the test body when that happens
  // within SetUp, but a test that calls start() itself goes on.
  void start() {
    ASSERT_EQ(quib_set_task_state_changed_callback(record_state), 0u);
    ASSERT_EQ(quib_init(state_.path().c_str(), static_cast<uint32_t>(state_.path().size())), 0u);
  }

  uint32_t create(const std::string& url, const std::string& name) {
    return test::create_url_task(downloads_.path(), url, name);
  }

  // Folds three answers into one number: the task's state, 5 for a deleted task, and 99 when the
  // manager refuses the call. A refusal thus matches none of the awaited states, and a wait goes
  // on polling.
  uint32_t state_of(uint32_t task_id) {
    ogm_task_info info{};
    return quib_get_task_info(task_id, &info) == 0 ? (info.is_deleted != 0 ? 5 : info.state) : 99;
  }

  // The engine task of a manager task, once it runs.
  uint32_t engine_task_of(const std::string& url) {
    // 0 means not found yet. If the wait runs out, the expectation fails, but the test goes on
    // with 0 as the identifier.
    uint32_t found = 0;
    EXPECT_TRUE(wait_until([&] {
      for (const auto& task : test::running_stand_in_tasks())
        if (task.url == url) found = task.id;
      return found != 0;
    }));
    return found;
  }

  // Holds the manager's store and its quib.cfg. It lives as long as the fixture, so tasks and
  // settings survive a stop and a new start within one test.
  temp_dir state_;
  temp_dir downloads_;
};

TEST_F(Manager, DownloadsToTheFinalNameAndReportsEachState) {
  const uint32_t id = create("http://127.0.0.1/files/movie.mkv", "movie.mkv");
  ASSERT_NE(id, 0u);
  const uint32_t engine_id = engine_task_of("http://127.0.0.1/files/movie.mkv");
  // A copy taken while the download is the only task, so back() is this one. It keeps the working
  // name for the checks after the end.
  const auto engine_task = test::stand_in_tasks().back();
  // States are reported every third run of the scheduler; this one waits to be seen.
  ASSERT_TRUE(wait_until(
      [&] { return !reports_of(id).empty() && reports_of(id).back().state == OGM_STATE_RUNNING; }));
  // While it downloads, a file carries a mark before its extension: movie.mkv is handed to the
  // engine as movie[_t, some more text, and _].mkv. The final name comes only once the engine is
  // done.
  EXPECT_TRUE(engine_task.name.starts_with("movie[_t")) << engine_task.name;
  EXPECT_TRUE(engine_task.name.ends_with("_].mkv")) << engine_task.name;

  test::finish_stand_in_task(engine_id, "the movie");
  // State and file are waited for separately, so the test does not count on the file having its
  // final name at the very moment the state turns to success.
  ASSERT_TRUE(wait_until([&] { return state_of(id) == OGM_STATE_SUCCESS; }));
  ASSERT_TRUE(wait_until([&] { return file_exists(downloads_ / "movie.mkv"); }));
  EXPECT_EQ(read_file(downloads_ / "movie.mkv"), "the movie");
  EXPECT_FALSE(file_exists(downloads_ / (engine_task.name + ".tmp")));

  ogm_task_info info{};
  ASSERT_EQ(quib_get_task_info(id, &info), 0u);
  EXPECT_STREQ(info.file_name, "movie.mkv");
  EXPECT_EQ(info.rename_done, 0xFFFFFFFFu);
  // The folder comes back with a slash at its end, though the task was created without one.
  EXPECT_EQ(std::string{info.file_path}, downloads_.path() + "/");

  ASSERT_TRUE(wait_until(
      [&] { return !reports_of(id).empty() && reports_of(id).back().state == OGM_STATE_SUCCESS; }));
  const auto reports = reports_of(id);
  std::vector<uint32_t> states;
  // A state may be reported many times over, so repeats next to each other are folded: RUNNING,
  // RUNNING, SUCCESS becomes RUNNING, SUCCESS. A state that came back later would still show. On
  // the way, each report is checked to hide the working name from the host.
  for (const auto& report : reports) {
    EXPECT_EQ(report.name.find("[_t"), std::string::npos) << report.name;
    if (states.empty() || states.back() != report.state) states.push_back(report.state);
  }
  EXPECT_EQ(states, (std::vector<uint32_t>{OGM_STATE_RUNNING, OGM_STATE_SUCCESS}));
  EXPECT_TRUE(reports.back().rename_done);
  EXPECT_EQ(reports.back().name, "movie.mkv");
}

TEST_F(Manager, HandsStoredResourcesToTheEngineFieldForField) {
  const std::string url = "http://127.0.0.1/files/disc.iso";
  const uint32_t id = create(url, "disc.iso");
  ASSERT_NE(id, 0u);
  // Paused first, so that the resources arrive while the engine is not running the task. The
  // manager has to keep them and hand them over when the task is resumed.
  ASSERT_EQ(quib_pause_task(id), 0u);
  ASSERT_TRUE(wait_until([&] { return state_of(id) == OGM_STATE_PAUSED; }));
  const std::string mirror = "http://127.0.0.2/mirror/disc.iso";
  // The cookie is given as bare a=1 and must reach the engine with the header name before it, as
  // Cookie:a=1.
  const ogm_server_resource server{.file_index = 7,
                                   .url = mirror.c_str(),
                                   .url_length = static_cast<uint32_t>(mirror.size()),
                                   .referrer = "http://r/",
                                   .referrer_length = 9,
                                   .cookie = "a=1",
                                   .cookie_length = 3};
  // The values show what happens to each field on its way. Capability 0x1F2 is cut to its low byte
  // 0xF2, which is 242; address 0x0100007F appears as 16777343 and port 0xBEEF as 48879, both
  // unchanged. File index 7 must not get through: the engine sees 4294967295.
  ogm_peer_resource peer{.file_index = 7,
                         .peer_id = {},
                         .capability = 0x1F2,
                         .level = 3,
                         .address = 0x0100007F,
                         .tcp_port = 6881,
                         .udp_port = 0xBEEF,
                         .reserved = 0xFFFFFFFF};
  // Copies exactly 16 characters and no terminator; the identifier is plain bytes, not a C string.
  std::ranges::copy(std::string_view{"0123456789ABCDEF"}, peer.peer_id);
  ASSERT_EQ(ogm_add_server_resource(id, &server), 0u);
  ASSERT_EQ(ogm_add_peer_resource(id, &peer), 0u);
  ASSERT_EQ(quib_resume_task(id), 0u);
  const uint32_t engine_id = engine_task_of(url);
  // The engine task may be running before its resources have been handed over, so the test waits
  // until both are there.
  ASSERT_TRUE(wait_until([&] {
    for (const auto& task : test::stand_in_tasks())
      if (task.id == engine_id) return task.resources.size() == 2;
    return false;
  }));
  // A named copy, because the iterator found next points into it.
  const auto tasks = test::stand_in_tasks();
  const auto task = std::ranges::find(tasks, engine_id, &test::stand_in_task::id);
  // Not a torrent's task: the file index is none; the engine's capability is one byte.
  EXPECT_EQ(task->resources,
            (std::vector<std::string>{
                "file 4294967295 server " + mirror + " referrer http://r/ cookie Cookie:a=1",
                "file 4294967295 peer 0123456789ABCDEF capability 242 level 3 address 16777343 "
                "ports 6881 48879"}));
}

TEST_F(Manager, NeverReplacesAFileOfTheFinalName) {
  // Both report.pdf and report (1).pdf are taken, so the first free name is report (2).pdf. A
  // numbered name has to be checked like the plain one, or the second file would be lost.
  test::write_file(downloads_ / "report.pdf", "the user's own");
  test::write_file(downloads_ / "report (1).pdf", "another of the user's");
  const uint32_t id = create("http://127.0.0.1/report.pdf", "report.pdf");
  test::finish_stand_in_task(engine_task_of("http://127.0.0.1/report.pdf"), "downloaded");
  ASSERT_TRUE(wait_until([&] { return file_exists(downloads_ / "report (2).pdf"); }));
  EXPECT_EQ(read_file(downloads_ / "report.pdf"), "the user's own");
  EXPECT_EQ(read_file(downloads_ / "report (1).pdf"), "another of the user's");
  EXPECT_EQ(read_file(downloads_ / "report (2).pdf"), "downloaded");
  // The task's own name follows the file, so a host that asks is led to report (2).pdf and not to
  // the user's file.
  ogm_task_info info{};
  ASSERT_EQ(quib_get_task_info(id, &info), 0u);
  EXPECT_STREQ(info.file_name, "report (2).pdf");
}

TEST_F(Manager, ResumesAfterARestartOnlyWithAutomaticStart) {
  const uint32_t id = create("http://127.0.0.1/big.iso", "big.iso");
  // Called only for its wait: the task must have been running when the manager stops, or the
  // restart would have nothing to resume.
  engine_task_of("http://127.0.0.1/big.iso");
  EXPECT_EQ(quib_uninit(), 0u);
  test::use_stand_in_engine();
  start();
  // Without automatic start, a task that was running comes back paused, and the engine is given
  // nothing.
  EXPECT_TRUE(wait_until([&] { return state_of(id) == OGM_STATE_PAUSED; }));
  EXPECT_TRUE(test::running_stand_in_tasks().empty());

  // Set while the manager runs and kept in its folder, so it takes effect at the next start.
  ASSERT_EQ(quib_set_task_auto_start(1), 0u);
  EXPECT_EQ(quib_uninit(), 0u);
  test::use_stand_in_engine();
  start();
  // It was running when the engine last ran it, so it runs again, from where it was.
  ASSERT_TRUE(wait_until([&] { return state_of(id) == OGM_STATE_RUNNING; }));
  const auto resumed = test::running_stand_in_tasks();
  ASSERT_EQ(resumed.size(), 1u);
  // The engine must be told to go on with the earlier download and not to begin a new one.
  EXPECT_TRUE(resumed[0].resumed);
}

// Twenty tasks, three at a time, while host threads keep reading: the limit and the order hold.
TEST_F(Manager, KeepsTheLimitAndTheOrderUnderPollingThreads) {
  ASSERT_EQ(quib_set_max_tasks(3), 0u);
  std::atomic<bool> done = false;
  constexpr int POLLERS = 8;
  std::vector<std::thread> pollers;
  pollers.reserve(POLLERS);
  for (int i = 0; i < POLLERS; ++i) {
    pollers.emplace_back([&] {
      // The pollers only read, over and over, to get in the way of the scheduler. Identifiers 1 to
      // 39 are tried whether or not a task has them, so refused calls are part of the load and the
      // answer is dropped.
      while (!done) {
        ogm_running_status status{};
        for (uint32_t id = 1; id < 40; ++id) (void)quib_get_task_running_status(id, &status);
        EXPECT_LE(quib_get_current_running_task_num(), 3);
      }
    });
  }
  std::vector<std::string> urls;
  for (int i = 0; i < 20; ++i) {
    urls.push_back("http://127.0.0.1/file" + std::to_string(i) + ".bin");
    create(urls.back(), "file" + std::to_string(i) + ".bin");
  }
  std::vector<std::string> started;
  // Each round notes the tasks now running, finishes them and waits for the next. With at most 3 a
  // round, the 20 tasks need at least 7 rounds.
  while (started.size() < urls.size()) {
    ASSERT_TRUE(wait_until([&] { return !test::running_stand_in_tasks().empty(); }));
    const auto running = test::running_stand_in_tasks();
    EXPECT_LE(running.size(), 3u);
    for (const auto& task : running) {
      // Noted once only, in the order first seen; this list is compared with the order of creation
      // at the end.
      if (std::ranges::count(started, task.url) == 0) started.push_back(task.url);
      test::finish_stand_in_task(task.id, "x");
    }
    // Waits until none of the finished tasks is still listed as running, or the next round would
    // finish it a second time. New tasks may already have taken their places.
    ASSERT_TRUE(wait_until([&] {
      const auto now = test::running_stand_in_tasks();
      return std::ranges::none_of(now, [&](const auto& task) {
        return std::ranges::count(running, task.id, &test::stand_in_task::id) > 0;
      });
    }));
  }
  // Must come before the joins, because the pollers loop until they see it.
  done = true;
  for (auto& poller : pollers) poller.join();
  EXPECT_EQ(started, urls);
}

TEST_F(Manager, ResumesDownloadsAfterACriticalErrorOfTheEngine) {
  const uint32_t id = create("http://127.0.0.1/long.bin", "long.bin");
  const uint32_t first = engine_task_of("http://127.0.0.1/long.bin");
  test::set_stand_in_critical_error(2151);
  ASSERT_TRUE(wait_until([&] {
    // Recovery gives the download a new engine task while the manager's own identifier stays the
    // same. Exactly one running task with another number shows that the old one is gone and was
    // not doubled.
    const auto running = test::running_stand_in_tasks();
    return running.size() == 1 && running[0].id != first;
  }));
  EXPECT_TRUE(test::running_stand_in_tasks()[0].resumed);
  EXPECT_EQ(state_of(id), OGM_STATE_RUNNING);
}

TEST_F(Manager, ChecksArgumentsBeforeAnythingElse) {
  uint32_t id = 0;
  EXPECT_EQ(quib_create_task(nullptr, &id), 1624u);
  // 16 and 0 lie just outside what is accepted. The limit still reads 5 further down, so a refused
  // value leaves the setting as it was.
  EXPECT_EQ(quib_set_max_tasks(16), 1624u);
  EXPECT_EQ(quib_set_max_tasks(0), 1624u);
  EXPECT_EQ(ogm_set_max_task_connection(201), 1624u);
  EXPECT_EQ(quib_get_bt_file_info(1, 65535, nullptr), 1624u);
  // The fixture has already started the manager; a second start gets an answer of its own and
  // leaves the first running.
  EXPECT_EQ(quib_init(state_.path().c_str(), static_cast<uint32_t>(state_.path().size())), 3672u);
  // The key contains a line break followed by a whole other setting. Settings are stored as lines
  // of key=value, so writing it unchanged would add a second line.
  EXPECT_EQ(ogm_settings_set_bool_item("quib.x\nquib.task_auto_start=1", 1), 1624u);
  // A running limit of 0 is refused however it comes, and a path's text before its folder is looked for.
  EXPECT_EQ(ogm_settings_set_bool_item("quib.max_running_task_num", 0), 1624u);
  EXPECT_EQ(quib_get_max_tasks(), 5u);
  for (const auto& [path, answer] :
       {std::pair{std::string{"/no/such/folder"}, 102438u}, std::pair{std::string{"/no/such\nfolder"}, 1624u},
        std::pair{downloads_.path() + "\r", 1624u}})
    EXPECT_EQ(quib_set_download_path(path.c_str(), static_cast<uint32_t>(path.size())), answer) << path;
  // A limit of 0 reads back as 0xFFFFFFFF, and the settings file shows the same 32 bits as a
  // signed number, -1.
  EXPECT_EQ(quib_set_download_limit_speed(0), 0u);
  EXPECT_EQ(quib_get_download_limit_speed(), 0xFFFFFFFFu);
  EXPECT_EQ(ogm_remote_control_start(), 0);
  EXPECT_EQ(ogm_remote_control_stop(), 0);
  // The store's key is a setting that the manager reads but never writes out.
  EXPECT_EQ(read_file(state_ / "quib.cfg").find("store_key"), std::string::npos);
  EXPECT_NE(read_file(state_ / "quib.cfg").find("quib.download_speed_limit=-1"), std::string::npos);
}

// What a host reads behind a text getter's earlier pointer once a call with no task is refused: nothing,
// never the text of the task before.
TEST_F(Manager, ATextGetterClearsItsTextAlsoWhenItRefusesTheCall) {
  const std::string url = "http://127.0.0.1:1/file.bin";
  const std::string referrer = "http://127.0.0.1:1/page.html";
  ogm_create_task_param param = test::url_task(downloads_.path(), url);
  param.referrer = referrer.c_str();
  param.referrer_length = static_cast<uint32_t>(referrer.size());
  uint32_t id = 0;
  ASSERT_EQ(quib_create_task(&param, &id), 0u);
  const std::pair<const char* (*)(uint32_t), std::string> getters[] = {{quib_get_task_url, url},
                                                                       {ogm_get_task_ref_url, referrer}};
  for (const auto& [get, text] : getters) {
    SCOPED_TRACE(text);
    // The pointer is kept across the next call on purpose. The refused call returns null and also
    // empties the text behind the earlier pointer, which must therefore still be readable.
    const char* shown = get(id);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(std::string{shown}, text);
    EXPECT_EQ(get(0), nullptr);
    EXPECT_STREQ(shown, "");
  }
}

// One start that fails ends the pass of the scheduler; the task behind it starts at the next one.
// Under the manager's critical error the totals answer as they do without a manager, and never the error,
// which a host would read as a count.
TEST_F(Manager, TotalsAnswerMinusOneUnderACriticalError) {
  zo_set_critical_error(INVALID_FILE_PATH);
  // Starting at 7 makes a write visible: a sum of 14 afterwards means that the refused call left
  // the outputs alone.
  uint64_t done = 7;
  uint64_t total = 7;
  EXPECT_EQ(quib_get_current_download_size_info(&done, &total), 0xFFFFFFFFu);
  EXPECT_EQ(done + total, 14u);
  EXPECT_EQ(quib_get_current_running_task_num(), -1);
  EXPECT_EQ(quib_get_current_download_speed(), 0u);
  // With the error cleared the same call works again, and with no tasks both totals are written as
  // 0.
  zo_set_critical_error(SUCCESS);
  EXPECT_EQ(quib_get_current_download_size_info(&done, &total), 0u);
  EXPECT_EQ(done + total, 0u);
}

TEST_F(Manager, AFailedStartEndsThePassOverTheWaitingTasks) {
  test::refuse_next_stand_in_creation(4103);
  const std::string folder = downloads_.path();
  ogm_create_task_param param{.type = OGM_TASK_URL};
  param.file_path = folder.c_str();
  param.file_path_length = static_cast<uint32_t>(folder.size());
  uint32_t first = 0;
  uint32_t second = 0;
  // Posted as one function, so the manager's own scheduler cannot get in between and start a task
  // before both exist. DRAVEX_TRY leaves the function with the error when a creation fails, which
  // then fails the assertion.
  ASSERT_EQ(zo_post_function([&] {
              for (const auto& [url, id] : {std::pair{"http://127.0.0.1/a.bin", &first},
                                            std::pair{"http://127.0.0.1/b.bin", &second}}) {
                param.url = url;
                param.url_length = static_cast<uint32_t>(std::strlen(url));
                DRAVEX_TRY(dt_create_task(param, *id));
              }
              // A single pass by hand: the engine refuses the first task, which ends the pass, so
              // the second is still waiting although slots are free.
              dt_scheduler();
              const bool first_failed = dt_get_task_from_map(first)->info.state == dt_task_state::FAILED;
              const bool second_waits = dt_get_task_from_map(second)->info.state == dt_task_state::WAITING;
              return first_failed && second_waits ? SUCCESS : FAILURE;
            }),
            SUCCESS);
  EXPECT_TRUE(wait_until([&] { return state_of(second) == OGM_STATE_RUNNING; }));
  EXPECT_EQ(state_of(first), OGM_STATE_FAILED);
}

// A video task that the engine runs alone counts against the limit, so the next task waits for its slot.
TEST_F(Manager, AVideoTaskOfTheEngineAloneTakesARunningSlot) {
  ASSERT_EQ(quib_set_max_tasks(2), 0u);
  create("http://127.0.0.1/a.bin", "a.bin");
  engine_task_of("http://127.0.0.1/a.bin");
  const std::string cid(40, '1');
  const std::string gcid(40, '2');
  const ogm_vod_task_param vod{.type = OGM_TASK_CID, .cid = cid.c_str(), .gcid = gcid.c_str(), .no_disk = 1};
  uint32_t vod_id = 0;
  ASSERT_EQ(ogm_create_vod_task(&vod, &vod_id), 0u);
  // Identifiers of these video tasks have bits 31 and 29 set, so 0xA0000001 would pass and
  // 0x80000001 would not.
  EXPECT_EQ(vod_id & 0xA0000000u, 0xA0000000u);
  const uint32_t waiting = create("http://127.0.0.1/b.bin", "b.bin");
  // Forces a pass of the scheduler, so that WAITING means the task was passed over and not merely
  // that no pass had come yet.
  ASSERT_EQ(zo_post_function([] {
              dt_scheduler();
              return SUCCESS;
            }),
            SUCCESS);
  EXPECT_EQ(state_of(waiting), OGM_STATE_WAITING);
  ASSERT_EQ(ogm_stop_vod_task(vod_id), 0u);
  EXPECT_TRUE(wait_until([&] { return state_of(waiting) == OGM_STATE_RUNNING; }));
}

// A video task started by force while every slot is taken makes room by sending the task started last back
// to wait.
TEST_F(Manager, AForcedVideoStartMakesRoomWhenEverySlotIsTaken) {
  ASSERT_EQ(quib_set_max_tasks(1), 0u);
  const uint32_t first = create("http://127.0.0.1/first.bin", "first.bin");
  engine_task_of("http://127.0.0.1/first.bin");
  // A video task's files go to a folder relative to where the host runs.
  struct working_folder {
    // Initialised before the constructor's body runs, so it holds the old folder. The destructor
    // goes back there when the test body ends, before the fixture removes the downloads folder.
    std::filesystem::path before = std::filesystem::current_path();
    explicit working_folder(const std::string& path) { std::filesystem::current_path(path); }
    ~working_folder() { std::filesystem::current_path(before); }
  } const here{downloads_.path()};
  const std::string url = "http://127.0.0.1/clip.mp4";
  const ogm_vod_task_param vod{.type = OGM_TASK_URL,
                               .url = url.c_str(),
                               .url_length = static_cast<uint32_t>(url.size()),
                               .no_disk = 2};
  uint32_t vod_id = 0;
  EXPECT_EQ(ogm_create_vod_task(&vod, &vod_id), 0u);
  // Read without waiting: room must have been made by the time the creating call returns.
  EXPECT_EQ(state_of(first), OGM_STATE_WAITING);
  const auto running = test::running_stand_in_tasks();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].url, url);
}

// The host's default for the names of a torrent holds for the manager's own parser, before any engine runs.
TEST_F(Manager, ReadsTorrentsWithTheHostsDefaultCharacterSet) {
  const std::string seed = downloads_ / "named.torrent";
  // A minimal single-file torrent with two different names, so the title shows which field was
  // read. Its 10 bytes fit in one piece of 16384, hence a single 20-byte hash.
  test::write_file(seed,
                   "d4:infod6:lengthi10e4:name5:plain10:name.utf-88:utf8name12:piece lengthi16384e"
                   "6:pieces20:xxxxxxxxxxxxxxxxxxxxee");
  // Asks with the default mode each time, so only the host's setting can change the answer. The
  // title is copied by its length before the info is released; a failed call gives a question
  // mark, which equals neither name.
  const auto title_by_default = [&] {
    torrent_seed_info* info = nullptr;
    if (quib_get_torrent_seed_info(seed.c_str(), OG_NAMES_BY_DEFAULT, &info) != 0) return std::string{"?"};
    std::string title{info->title, info->title_length};
    EXPECT_EQ(quib_release_torrent_seed_info(info), 0u);
    return title;
  };
  // Converting prefers the UTF-8 field; names as written take the plain one.
  EXPECT_EQ(title_by_default(), "utf8name");
  ASSERT_EQ(ogm_set_default_encoding_mode(OG_NAMES_AS_WRITTEN), 0u);
  EXPECT_EQ(title_by_default(), "plain");
  EXPECT_EQ(ogm_is_og_running(), 0u);
}

// Global because the hook that fills it is a lambda without captures.
std::vector<uint32_t> g_pickcode_stops;  // manager thread

// Lowering the limit stops a pick-code task where it runs, and leaves the engine task that happens to
// share its number alone.
TEST_F(Manager, LoweringTheLimitStopsAPickCodeTaskInItsOwnMachinery) {
  ASSERT_EQ(quib_set_max_tasks(3), 0u);
  create("http://127.0.0.1/a.bin", "a.bin");
  const uint32_t engine_id = engine_task_of("http://127.0.0.1/a.bin");
  control_hooks saved;
  constexpr uint32_t PICKCODE_ID = 900;
  ASSERT_EQ(zo_post_function([&] {
              control_hooks& hooks = manager_control_hooks();
              saved = hooks;
              g_pickcode_stops.clear();
              hooks.pickcode_task_stop = [](uint32_t id) {
                g_pickcode_stops.push_back(id);
                return SUCCESS;
              };
              hooks.pickcode_task_get_info = [](uint32_t, og_task_info& row) {
                row = {.state = OG_TASK_RUNNING};
                return SUCCESS;
              };
              auto task = std::make_unique<dt_task>();
              task->info = {.task_id = PICKCODE_ID, .type = task_type::PICKCODE, .have_name = true};
              task->info.file_path = downloads_.path();
              task->info.file_name = "shared";
              // The pick-code machinery numbers its tasks itself, from 1 like the engine.
              task->inner_id = engine_id;
              // Moving the pointer into the map does not move the task itself, so this reference
              // stays good for the steps that follow.
              dt_task& added = *task;
              DRAVEX_TRY(dt_add_task_to_map(std::move(task)));
              DRAVEX_TRY(dt_add_task_to_order_list(added));
              DRAVEX_TRY(dt_add_running_task(added));
              dt_set_task_state(added, dt_task_state::RUNNING);
              return SUCCESS;
            }),
            SUCCESS);
  ASSERT_EQ(quib_set_max_tasks(2), 0u);
  std::vector<uint32_t> stops;
  // Read in a posted function because the hook writes the list on the manager's thread. The
  // made-up task is destroyed while the replaced hooks are still in place, since only they know
  // it; the saved ones go back after that.
  ASSERT_EQ(zo_post_function([&] {
              stops = g_pickcode_stops;
              ignore_result(dt_destroy_task_impl(PICKCODE_ID, false));
              manager_control_hooks() = saved;
              return SUCCESS;
            }),
            SUCCESS);
  // The stop carries the machinery's own number and not 900. As that number equals the engine
  // task's, a stop sent to the wrong side would have ended a.bin.
  EXPECT_EQ(stops, std::vector<uint32_t>{engine_id});
  const auto running = test::running_stand_in_tasks();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].id, engine_id);
}

}  // namespace
}  // namespace dravex
