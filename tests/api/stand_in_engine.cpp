/*
 * Keeps a list of tasks in memory and answers the manager's engine calls from it, moving no data.
 * The manager comes in through the functions that stand_in_port puts in the engine table, and a
 * test through the functions at the end, which read the same list or change it. Both sides share
 * g_engine and take its lock for each access. A task starts in state 0, goes to 1 when started,
 * and to 3, 4 or 5 when a test finishes it, a test fails it or the manager stops it. A test has to
 * call use_stand_in_engine before it starts the manager.
 */
#include "stand_in_engine.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "manager/engine_port.h"
#include "support/files.h"

namespace dravex::test {
namespace {

// Ids start at 1, so 0 never names a task. Deleted tasks stay in the vector with their flag set,
// which lets a test look at them afterwards.
struct engine_state {
  std::mutex lock;
  std::vector<stand_in_task> tasks;
  uint32_t next_id = 1;
  uint32_t critical_error = 0;
  uint32_t starts = 0;
  uint32_t polls = 0;
  uint32_t refuse_next_creation = 0;
  bool running = false;
} g_engine;

// The caller must hold the lock and drop the pointer before releasing it, since a later push_back
// may move the tasks. A deleted task counts as unknown.
stand_in_task* find(uint32_t id) {
  const auto found =
      std::ranges::find_if(g_engine.tasks, [&](const auto& task) { return task.id == id && !task.deleted; });
  return found == g_engine.tasks.end() ? nullptr : &*found;
}

uint32_t create(const char* url, uint32_t url_length, const char* path, uint32_t path_length,
                const char* name, uint32_t name_length, bool resumed, uint32_t* task_id) {
  const std::scoped_lock held{g_engine.lock};
  if (!g_engine.running) return 0xFFFFFFFF;
  if (g_engine.critical_error != 0) return g_engine.critical_error;
  // The exchange clears the code as it reads it, so one creation fails and the next goes through.
  // A stopped engine or a critical error answers earlier and leaves the refusal pending.
  if (const uint32_t refusal = std::exchange(g_engine.refuse_next_creation, 0); refusal != 0) return refusal;
  const std::string directory{path, path_length};
  const std::string file{name, name_length};
  const std::string full = directory + (directory.ends_with('/') ? "" : "/") + file;
  // The final name must be free for new and resumed tasks alike. A resumed one also needs the
  // ".tud.cfg" file that its first creation wrote.
  if (file_exists(full)) return 4222;
  if (resumed && !file_exists(full + ".tud.cfg")) return 4199;
  if (!resumed) write_file(full + ".tud.cfg", "progress");
  stand_in_task task{.id = g_engine.next_id++,
                     .url = std::string{url, url_length},
                     .path = directory,
                     .name = file,
                     .resumed = resumed};
  *task_id = task.id;
  g_engine.tasks.push_back(task);
  return 0;
}

uint32_t new_by_url(const char* url, uint32_t url_length, const char*, uint32_t, const char*, uint32_t,
                    const char* path, uint32_t path_length, const char* name, uint32_t name_length,
                    uint32_t* task_id) {
  return create(url, url_length, path, path_length, name, name_length, false, task_id);
}

uint32_t continue_by_url(const char* url, uint32_t url_length, const char*, uint32_t, const char*, uint32_t,
                         const char* path, uint32_t path_length, const char* name, uint32_t name_length,
                         uint32_t* task_id) {
  return create(url, url_length, path, path_length, name, name_length, true, task_id);
}

// A task known by its content ids, as video on demand makes them; it keeps no file here.
uint32_t by_cid(const uint8_t*, uint32_t size_low, uint32_t size_high, const uint8_t*, const char* name,
                uint32_t name_length, const char* path, uint32_t path_length, uint32_t* task_id) {
  // Neither the disk nor a pending refusal is looked at here, unlike in create.
  const std::scoped_lock held{g_engine.lock};
  if (!g_engine.running) return 0xFFFFFFFF;
  if (g_engine.critical_error != 0) return g_engine.critical_error;
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // A high half of 1 and a low half of 5 give 4294967301.
  stand_in_task task{.id = g_engine.next_id++,
                     .path = {path, path_length},
                     .name = {name, name_length},
                     .file_size = size_low | uint64_t{size_high} << 32};
  *task_id = task.id;
  g_engine.tasks.push_back(task);
  return 0;
}

// A magnet task: the torrent comes later, when a test writes it where the task expects it.
uint32_t new_magnet(const char* url, uint32_t url_length, const char* path, uint32_t path_length, uint32_t,
                    uint32_t* task_id) {
  const std::scoped_lock held{g_engine.lock};
  if (!g_engine.running) return 0xFFFFFFFF;
  if (g_engine.critical_error != 0) return g_engine.critical_error;
  stand_in_task task{
      .id = g_engine.next_id++, .url = std::string{url, url_length}, .path = {path, path_length}};
  *task_id = task.id;
  g_engine.tasks.push_back(task);
  return 0;
}

// Runs the change under the lock, so the callable must not take the lock itself: std::mutex is not
// recursive. An unknown or deleted id answers 4107 and the callable is not run.
template <typename Change>
uint32_t change(uint32_t id, Change change_task) {
  const std::scoped_lock held{g_engine.lock};
  stand_in_task* task = find(id);
  if (task == nullptr) return 4107;
  change_task(*task);
  return 0;
}

// The inner block releases the lock before change takes it again; holding it across the call would
// deadlock. A start of an unknown id is counted too, but one refused by a critical error is not.
uint32_t start(uint32_t id) {
  {
    const std::scoped_lock held{g_engine.lock};
    if (g_engine.critical_error != 0) return g_engine.critical_error;
    ++g_engine.starts;
  }
  return change(id, [](stand_in_task& task) { task.state = 1; });
}

// Only a running task turns to 5. A finished or failed one keeps its state, and the call still
// answers 0.
uint32_t stop(uint32_t id) {
  return change(id, [](stand_in_task& task) {
    if (task.state == 1) task.state = 5;
  });
}

uint32_t remove(uint32_t id) {
  return change(id, [](stand_in_task& task) { task.deleted = true; });
}

uint32_t info(uint32_t id, og_task_info* row) {
  const std::scoped_lock held{g_engine.lock};
  // Counted before the lookup, so a poll of an unknown id counts as well.
  ++g_engine.polls;
  const stand_in_task* task = find(id);
  if (task == nullptr) return 4107;
  *row = {.task_id = id,
          .speed = 1000,
          .file_size = task->file_size,
          .state = task->state,
          .error_code = task->error,
          .file_state = task->state == 3 ? 1u : 0u,
          .downloaded_size = task->downloaded};
  return 0;
}

// On entry the size is the room in the buffer, and on success it becomes the length without the
// terminator. "a.bin" has 5 characters and needs room for 6: a size of 5 answers 4115 and leaves
// buffer and size as they were.
uint32_t file_name(uint32_t id, char* buffer, uint32_t* size) {
  const std::scoped_lock held{g_engine.lock};
  const stand_in_task* task = find(id);
  if (task == nullptr) return 4107;
  if (*size <= task->name.size()) return 4115;
  task->name.copy(buffer, task->name.size());
  buffer[task->name.size()] = '\0';
  *size = static_cast<uint32_t>(task->name.size());
  return 0;
}

// Turns the resource into text at once, so the task keeps no pointer of the caller's. The strings
// are built from their lengths and need no terminator.
uint32_t add_resource(uint32_t id, const task_resource_info* resource) {
  std::string words = "file " + std::to_string(resource->file_index);
  if (resource->kind == OG_RESOURCE_SERVER) {
    const og_server_resource& server = resource->server;
    words += " server " + std::string{server.url, server.url_length} + " referrer " +
             std::string{server.referrer, server.referrer_length} + " cookie " +
             std::string{server.cookie, server.cookie_length};
  } else {
    const og_peer_resource& peer = resource->peer;
    words += " peer " + std::string{peer.peer_id, sizeof peer.peer_id} + " capability " +
             std::to_string(peer.capability) + " level " + std::to_string(peer.level) + " address " +
             std::to_string(peer.address) + " ports " + std::to_string(peer.tcp_port) + " " +
             std::to_string(peer.udp_port);
  }
  return change(id, [&](stand_in_task& task) { task.resources.push_back(words); });
}

engine_port stand_in_port() {
  engine_port port;
  port.init = [](uint32_t) -> uint32_t {
    const std::scoped_lock held{g_engine.lock};
    if (g_engine.running) return 3672;
    g_engine.running = true;
    // A new start clears a critical error, but tasks, counters and the next id carry on, so ids of
    // an earlier run are not given out again.
    g_engine.critical_error = 0;
    return 0;
  };
  port.uninit = []() -> uint32_t {
    const std::scoped_lock held{g_engine.lock};
    if (!g_engine.running) return 0xFFFFFFFF;
    g_engine.running = false;
    for (auto& task : g_engine.tasks) task.deleted = true;
    return 0;
  };
  port.check_critical_error = []() -> uint32_t {
    const std::scoped_lock held{g_engine.lock};
    // A stopped engine reports no critical error, even if a code is set.
    return g_engine.running ? g_engine.critical_error : 0;
  };
  port.check_running = []() -> uint32_t {
    const std::scoped_lock held{g_engine.lock};
    return g_engine.running ? 1 : 0;
  };
  port.get_version = []() -> const char* { return "5.0.0"; };
  port.get_max_tasks = []() -> uint32_t {
    const std::scoped_lock held{g_engine.lock};
    return g_engine.running ? 16 : 0xFFFFFFFF;
  };
  port.set_max_tasks = [](uint32_t) -> uint32_t { return 0; };
  port.set_limit_speed = [](uint32_t, uint32_t) -> uint32_t { return 0; };
  port.set_max_task_connection = [](uint32_t) -> uint32_t { return 0; };
  port.set_seed_switch_type = [](uint32_t) -> uint32_t { return 0; };
  port.create_new_task_by_url = new_by_url;
  port.create_continue_task_by_url = continue_by_url;
  port.create_bt_magnet_task = new_magnet;
  port.create_task_by_tcid_file_size_gcid = by_cid;
  // The empty change only checks the id: 0 for a live task, 4107 otherwise.
  port.set_task_no_disk = [](uint32_t id) -> uint32_t { return change(id, [](stand_in_task&) {}); };
  port.start_task = start;
  port.stop_task = stop;
  port.delete_task = remove;
  port.get_task_info = info;
  port.get_task_file_name = file_name;
  port.add_task_resource = add_resource;
  return port;
}

}  // namespace

// Resets field by field because the mutex in the struct cannot be assigned. The lock is released
// before the table is set.
void use_stand_in_engine() {
  {
    const std::scoped_lock held{g_engine.lock};
    g_engine.tasks.clear();
    g_engine.next_id = 1;
    g_engine.critical_error = 0;
    g_engine.starts = 0;
    g_engine.polls = 0;
    g_engine.refuse_next_creation = 0;
    g_engine.running = false;
  }
  set_engine_port(stand_in_port());
}

void use_library_engine() {
  set_engine_port(library_engine_port());
}

std::vector<stand_in_task> stand_in_tasks() {
  const std::scoped_lock held{g_engine.lock};
  return g_engine.tasks;
}

// Returns copies taken under the lock; later changes to a task do not show in them.
std::vector<stand_in_task> running_stand_in_tasks() {
  const std::scoped_lock held{g_engine.lock};
  std::vector<stand_in_task> running;
  for (const auto& task : g_engine.tasks)
    if (!task.deleted && task.state == 1) running.push_back(task);
  return running;
}

// Takes the engine's id, not the manager's. The file is written and the state set under one lock,
// so a poll that sees state 3 finds the ".tmp" file in place.
void finish_stand_in_task(uint32_t id, const std::string& content) {
  const std::scoped_lock held{g_engine.lock};
  stand_in_task* task = find(id);
  if (task == nullptr) return;
  const std::string full = task->path + (task->path.ends_with('/') ? "" : "/") + task->name;
  write_file(full + ".tmp", content);
  ::unlink((full + ".tud.cfg").c_str());
  task->file_size = task->downloaded = content.size();
  task->state = 3;
}

void grow_stand_in_task(uint32_t id, uint64_t file_size, uint64_t downloaded) {
  const std::scoped_lock held{g_engine.lock};
  if (stand_in_task* task = find(id)) {
    task->file_size = file_size;
    task->downloaded = downloaded;
  }
}

void fail_stand_in_task(uint32_t id, uint32_t error) {
  const std::scoped_lock held{g_engine.lock};
  if (stand_in_task* task = find(id)) {
    task->state = 4;
    task->error = error;
  }
}

// A code of 0 withdraws a refusal that is still pending.
void refuse_next_stand_in_creation(uint32_t code) {
  const std::scoped_lock held{g_engine.lock};
  g_engine.refuse_next_creation = code;
}

void set_stand_in_critical_error(uint32_t code) {
  const std::scoped_lock held{g_engine.lock};
  g_engine.critical_error = code;
}

uint32_t stand_in_starts() {
  const std::scoped_lock held{g_engine.lock};
  return g_engine.starts;
}

uint32_t stand_in_polls() {
  const std::scoped_lock held{g_engine.lock};
  return g_engine.polls;
}

}  // namespace dravex::test
