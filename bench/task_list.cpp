// The time to create 1,000 tasks one by one through the manager and list them; of the first and the last 200
// of 3,000 creates one after another; to have 200 URLs created at once, each answered only once it is in the
// store's file, by 200 host threads and in one call; to start the manager on a store of 10,000 tasks
// until the host can list them; the longest wait of a host's query while a list of 3,000 tasks is written
// whole; and the longest wait of a host's query while 200 host threads create tasks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <dravex/manager.h>

#include "api/host_calls.h"
#include "figures.h"
#include "manager/manager_loop.h"
#include "manager/settings.h"
#include "manager/store_records.h"
#include "manager/task_manager.h"
#include "manager/task_store.h"
#include "support/files.h"

namespace dravex {
namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

bool start_manager(const test::temp_dir& state) {
  return quib_init(state.path().c_str(), static_cast<uint32_t>(state.path().size())) == 0;
}

uint32_t listed_tasks() {
  std::vector<uint32_t> ids(20'000);
  uint32_t count = static_cast<uint32_t>(ids.size());
  if (quib_get_all_task_ids(ids.data(), &count) != 0) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    ogm_task_info info{};
    if (quib_get_task_info(ids[i], &info) != 0) return 0;
  }
  return count;
}

double create_and_list(uint32_t count) {
  test::temp_dir state;
  test::temp_dir downloads;
  if (!start_manager(state)) return -1;
  quib_set_max_tasks(1);
  const auto start = clock_type::now();
  for (uint32_t i = 0; i < count; ++i) {
    const std::string url = "http://127.0.0.1:9/file" + std::to_string(i) + ".bin";
    const ogm_create_task_param param = test::url_task(downloads.path(), url);
    uint32_t id = 0;
    if (quib_create_task(&param, &id) != 0) return -1;
  }
  const bool listed = listed_tasks() == count;
  const double elapsed = seconds_since(start);
  quib_uninit();
  return listed ? elapsed : -1;
}

struct first_and_last {
  double first = -1;
  double last = -1;
};

// The time of the first and of the last `window` of `count` creates one after another: what a create costs
// on a short list and on a long one.
first_and_last creates_on_a_growing_list(uint32_t count, uint32_t window) {
  test::temp_dir state;
  test::temp_dir downloads;
  if (!start_manager(state)) return {};
  quib_set_max_tasks(1);
  first_and_last times;
  auto window_start = clock_type::now();
  for (uint32_t i = 0; i < count; ++i) {
    if (i == count - window) window_start = clock_type::now();
    const std::string url = "http://127.0.0.1:9/growing" + std::to_string(i) + ".bin";
    const ogm_create_task_param param = test::url_task(downloads.path(), url);
    uint32_t id = 0;
    if (quib_create_task(&param, &id) != 0) {
      quib_uninit();
      return {};
    }
    if (i + 1 == window) times.first = seconds_since(window_start);
  }
  times.last = seconds_since(window_start);
  quib_uninit();
  return times;
}

// Until the last of them has answered; -1 when one was refused.
double create_at_once(uint32_t count, bool in_one_call) {
  test::temp_dir state;
  test::temp_dir downloads;
  if (!start_manager(state)) return -1;
  quib_set_max_tasks(1);
  std::vector<std::string> urls;
  urls.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
    urls.push_back("http://127.0.0.1:9/at-once" + std::to_string(i) + ".bin");
  std::vector<ogm_create_task_param> params;
  params.reserve(count);
  for (const std::string& url : urls) params.push_back(test::url_task(downloads.path(), url));
  std::vector<uint32_t> ids(count);
  std::vector<uint32_t> results(count, 1);
  const auto start = clock_type::now();
  if (in_one_call) {
    std::vector<ogm_multi_task_entry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) entries.push_back({&params[i], &ids[i], &results[i]});
    if (quib_create_multi_task(entries.data(), count) != 0) return -1;
  } else {
    std::vector<std::jthread> hosts;
    for (uint32_t i = 0; i < count; ++i)
      hosts.emplace_back([&, i] { results[i] = quib_create_task(&params[i], &ids[i]); });
  }
  const double elapsed = seconds_since(start);
  quib_uninit();
  for (const uint32_t code : results)
    if (code != 0) return -1;
  return elapsed;
}

bool store_tasks(const test::temp_dir& state, uint32_t count) {
  if (dt_create_task_file(state.path(), DEFAULT_STORE_KEY) != SUCCESS) return false;
  ignore_result(dt_begin_transaction());
  for (uint32_t id = 1; id <= count; ++id) {
    dt_task task;
    task.info = {.task_id = id,
                 .state = dt_task_state::PAUSED,
                 .have_name = true,
                 .key = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 7}};
    task.info.file_name = "stored file " + std::to_string(id) + ".bin";
    task.info.file_path = state.path();
    task.info.url = "http://127.0.0.1:9/stored" + std::to_string(id) + ".bin";
    if (dt_add_task_to_file(task) != SUCCESS) return false;
  }
  ignore_result(dt_end_transaction());
  return dt_close_task_file(true) == SUCCESS;
}

double start_with_stored(uint32_t count) {
  test::temp_dir state;
  if (!store_tasks(state, count)) return -1;
  const auto start = clock_type::now();
  if (!start_manager(state)) return -1;
  std::vector<uint32_t> ids(count + 1);
  for (;;) {
    uint32_t room = static_cast<uint32_t>(ids.size());
    if (quib_get_all_task_ids(ids.data(), &room) == 0 && room == count) break;
    if (seconds_since(start) > 60) return -1;
  }
  const double elapsed = seconds_since(start);
  quib_uninit();
  return elapsed;
}

// A host thread asks for a task's record over and over while the manager is made to write the store whole
// `writes` times, one every 200 ms; the longest answer, in seconds.
double longest_query_during_whole_writes(uint32_t count, uint32_t writes) {
  test::temp_dir state;
  if (!store_tasks(state, count) || !start_manager(state)) return -1;
  std::vector<uint32_t> ids(count + 1);
  uint32_t listed = 0;
  for (const auto start = clock_type::now(); listed != count && seconds_since(start) < 60;) {
    listed = static_cast<uint32_t>(ids.size());
    if (quib_get_all_task_ids(ids.data(), &listed) != 0) listed = 0;
  }
  std::atomic<bool> done = false;
  std::atomic<bool> failed = listed != count;
  double longest = 0;
  std::jthread host([&] {
    for (uint32_t i = 0; !done; ++i) {
      ogm_task_info info{};
      const auto asked = clock_type::now();
      if (quib_get_task_info(ids[i % count], &info) != 0) failed = true;
      longest = std::max(longest, seconds_since(asked));
      std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
  });
  for (uint32_t i = 0; i < writes && !failed; ++i) {
    if (zo_post_function([] { return dt_force_save_now(); }) != SUCCESS) failed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds{200});
  }
  done = true;
  host.join();
  quib_uninit();
  return failed ? -1 : longest;
}

// A host thread asks for a task's record over and over while `hosts` threads create `each` tasks apiece,
// every create answered once it is on disk; the longest answer, in seconds.
double longest_query_during_creates(uint32_t hosts, uint32_t each) {
  test::temp_dir state;
  test::temp_dir downloads;
  if (!start_manager(state)) return -1;
  quib_set_max_tasks(1);
  const std::string asked_url = "http://127.0.0.1:9/asked.bin";
  const ogm_create_task_param asked_param = test::url_task(downloads.path(), asked_url);
  uint32_t asked_id = 0;
  if (quib_create_task(&asked_param, &asked_id) != 0) {
    quib_uninit();
    return -1;
  }
  std::atomic<bool> done = false;
  std::atomic<bool> failed = false;
  double longest = 0;
  std::jthread asker([&] {
    while (!done) {
      ogm_task_info info{};
      const auto asked = clock_type::now();
      if (quib_get_task_info(asked_id, &info) != 0) failed = true;
      longest = std::max(longest, seconds_since(asked));
      std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
  });
  {
    std::vector<std::jthread> creators;
    for (uint32_t host = 0; host < hosts; ++host)
      creators.emplace_back([&, host] {
        for (uint32_t i = 0; i < each; ++i) {
          // One number to a URL: URLs that differ in two places may share their duplicate key.
          const std::string url = "http://127.0.0.1:9/created" + std::to_string(host * each + i) + ".bin";
          const ogm_create_task_param param = test::url_task(downloads.path(), url);
          uint32_t id = 0;
          if (quib_create_task(&param, &id) != 0) failed = true;
        }
      });
  }
  done = true;
  asker.join();
  quib_uninit();
  return failed ? -1 : longest;
}

}  // namespace
}  // namespace dravex

int main() {
  using dravex::bench::report_figure;
  bool failed = false;
  const auto print = [&](const char* what, double seconds) {
    std::printf("%s: %.3f s\n", what, seconds);
    report_figure(what, seconds, "s");
    failed = failed || seconds < 0;
  };
  print("1,000 tasks created one after another, each saved before it answers, then listed",
        dravex::create_and_list(1000));
  const auto growing = dravex::creates_on_a_growing_list(3000, 200);
  print("of 3,000 tasks created one after another, the first 200", growing.first);
  print("of 3,000 tasks created one after another, the last 200", growing.last);
  std::printf("the last 200 take %.2f times what the first 200 take\n", growing.last / growing.first);
  print("200 URLs created at once by 200 host threads, each answered once the task list's file holds it",
        dravex::create_at_once(200, false));
  print("the same 200 URLs in one quib_create_multi_task", dravex::create_at_once(200, true));
  print("starting the manager on 10,000 stored tasks until the host can list them",
        dravex::start_with_stored(10'000));
  print("the longest wait of a host's query for a task while a list of 3,000 tasks is written whole",
        dravex::longest_query_during_whole_writes(3000, 10));
  print("the longest wait of a host's query for a task while 200 host threads create 5 tasks each",
        dravex::longest_query_during_creates(200, 5));
  return failed ? 1 : 0;
}
