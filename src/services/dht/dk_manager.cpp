// The node-network managers: their life, their tick and the queries of each kind.
#include "services/dht/dk_manager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <list>
#include <memory>
#include <vector>

#include "platform/asyn_frame/scoped_timer.h"
#include "services/dht/dk_protocol.h"
#include "services/dht/dk_searches.h"
#include "services/dht/dk_socket.h"
#include "services/dht/node_file_save.h"
#include "services/dht/routing_table.h"

namespace dravex {
namespace {

enum class query_status : uint32_t { IDLE = 0, RUNNING = 1, FINISHED = 2 };

struct dk_task {
  dk_kind kind = dk_kind::DHT;
  std::vector<uint8_t> target;
  download_task* user = nullptr;
  query_status status = query_status::IDLE;
  uint32_t rest_count = 0;
  uint64_t file_size = 0;
  std::unique_ptr<get_peers_search> peers;      // DHT
  std::unique_ptr<find_source_search> sources;  // KAD
};

struct dk_manager {
  dk_kind kind = dk_kind::DHT;
  // Queries before the timer: its destruction must not find them half gone.
  std::list<std::unique_ptr<dk_task>> tasks;
  scoped_timer timer;
  uint32_t idle_count = 0;
};

struct dk_module {
  std::array<std::unique_ptr<dk_manager>, DK_KINDS> managers;
  dht_res_handler dht_handler;
  kad_res_handler kad_handler;
};

dk_module g_dk;

dk_manager* manager_of(dk_kind kind) {
  return g_dk.managers[kind_index(kind)].get();
}

result task_init(dk_task& task) {
  if (task.kind == dk_kind::DHT) return task.peers->start(task.target, *task.user);
  DRAVEX_TRY(task.sources->start(task.target, *task.user));
  task.sources->set_file_size(task.file_size);
  return SUCCESS;
}

void task_uninit(dk_task& task) {
  if (task.kind == dk_kind::DHT) {
    task.peers->stop();
  } else {
    task.sources->stop();
  }
}

// Runs one tick of the search; true when it has finished.
bool task_update(dk_task& task) {
  if (task.kind == dk_kind::DHT) {
    task.peers->update();
    return task.peers->status() == search_status::FINISHED;
  }
  task.sources->tick();
  return task.sources->status() == search_status::FINISHED;
}

void task_start(dk_task& task) {
  if (task.status == query_status::RUNNING) return;
  if (task_init(task) == SUCCESS) task.status = query_status::RUNNING;
}

void task_destroy(dk_task& task) {
  if (task.status == query_status::RUNNING) task_uninit(task);
  task.status = query_status::IDLE;
}

void task_timeout(dk_task& task) {
  if (task.status == query_status::RUNNING) {
    if (task_update(task)) task.status = query_status::FINISHED;
    return;
  }
  if (task.status != query_status::FINISHED) return;
  if (task.rest_count == 0) task_uninit(task);
  if (++task.rest_count > dk_settings().res_query_interval) {
    task.rest_count = 0;
    if (task_init(task) == SUCCESS) task.status = query_status::RUNNING;
  }
}

std::unique_ptr<dk_task> make_task(dk_kind kind, std::span<const uint8_t> target, download_task& user,
                                   uint64_t file_size) {
  auto task = std::make_unique<dk_task>();
  task->kind = kind;
  task->target.assign(target.begin(), target.end());
  task->user = &user;
  task->file_size = file_size;
  if (kind == dk_kind::DHT) {
    task->peers = std::make_unique<get_peers_search>();
  } else {
    task->sources = std::make_unique<find_source_search>();
  }
  return task;
}

void dk_manager_free(std::unique_ptr<dk_manager> manager) {
  // Queries first: their searches still wait on the socket and the routing table.
  for (const auto& task : manager->tasks) task_destroy(*task);
  manager->tasks.clear();
  dk_routing_table_destory(manager->kind);
  sh_try_destory(manager->kind);
  manager->timer.cancel();
}

}  // namespace

result dk_init_module() {
  dk_uninit_module();
  return SUCCESS;
}

void dk_uninit_module() {
  dk_manager_destroy(dk_kind::DHT);
  dk_manager_destroy(dk_kind::KAD);
  dk_finish_node_file_saves();
  g_dk.dht_handler = nullptr;
  g_dk.kad_handler = nullptr;
}

void dht_register_res_handler(dht_res_handler handler) {
  g_dk.dht_handler = std::move(handler);
}

void kad_register_res_handler(kad_res_handler handler) {
  g_dk.kad_handler = std::move(handler);
}

void dht_res_nofity(download_task& user, uint32_t ip, uint16_t port) {
  if (g_dk.dht_handler) g_dk.dht_handler(user, ip, port);
}

void kad_res_nofity(download_task& user, const kad_id& answer_id, const emule_tag_list& tags) {
  if (g_dk.kad_handler) g_dk.kad_handler(user, answer_id, tags);
}

result dk_manager_create(dk_kind kind) {
  if (manager_of(kind) != nullptr) return FAILURE;
  auto manager = std::make_unique<dk_manager>();
  manager->kind = kind;
  DRAVEX_TRY(
      sh_create(kind, kind == dk_kind::DHT ? dht_recv_handle_recv_packet : kad_recv_handle_recv_packet));
  if (const result code = dk_routing_table_create(kind); code != SUCCESS) {
    sh_try_destory(kind);
    return code;
  }
  manager->timer.start_repeating(std::chrono::milliseconds{dk_settings().time_out_interval_ms},
                                 [kind] { dk_manager_time_out(kind); });
  g_dk.managers[kind_index(kind)] = std::move(manager);
  return SUCCESS;
}

void dk_manager_destroy(dk_kind kind) {
  std::unique_ptr<dk_manager> manager = std::move(g_dk.managers[kind_index(kind)]);
  if (manager) dk_manager_free(std::move(manager));
}

bool dk_manager_exists(dk_kind kind) {
  return manager_of(kind) != nullptr;
}

size_t dk_query_count(dk_kind kind) {
  const dk_manager* manager = manager_of(kind);
  return manager != nullptr ? manager->tasks.size() : 0;
}

void dk_manager_time_out(dk_kind kind) {
  dk_manager* manager = manager_of(kind);
  if (manager == nullptr) return;
  if (manager->idle_count == 0) {
    if (routing_table* table = rt_ptr(kind)) rt_update(*table);
  }
  for (const auto& task : manager->tasks) task_timeout(*task);
  if (!manager->tasks.empty()) {
    manager->idle_count = 0;
    return;
  }
  if (++manager->idle_count > dk_settings().manager_idle_count) dk_manager_destroy(kind);
}

result dk_register_qeury(std::span<const uint8_t> target, download_task& user, uint64_t file_size,
                         dk_kind kind) {
  if (kind_index(kind) >= DK_KINDS) return FAILURE;
  if (target.size() != dk_kind_settings(kind).id_length) return INVALID_ARGUMENT;
  if (manager_of(kind) == nullptr) DRAVEX_TRY(dk_manager_create(kind));
  dk_manager& manager = *manager_of(kind);
  const bool taken = std::ranges::any_of(manager.tasks, [&](const auto& task) {
    return task->user == &user || std::ranges::equal(task->target, target);
  });
  if (taken) return DK_ERR_QUERY_EXISTS;
  manager.tasks.push_back(make_task(kind, target, user, file_size));
  task_start(*manager.tasks.back());
  return SUCCESS;
}

result dk_unregister_qeury(const download_task& user, dk_kind kind) {
  dk_manager* manager = manager_of(kind);
  if (manager == nullptr) return SUCCESS;
  const auto found =
      std::ranges::find_if(manager->tasks, [&user](const auto& task) { return task->user == &user; });
  if (found == manager->tasks.end()) return SUCCESS;
  task_destroy(**found);
  manager->tasks.erase(found);
  return SUCCESS;
}

result dht_add_routing_nodes(const download_task& user, std::span<const ka_sockaddr> nodes) {
  dk_manager* manager = manager_of(dk_kind::DHT);
  if (manager == nullptr) return SUCCESS;
  const auto found =
      std::ranges::find_if(manager->tasks, [&user](const auto& task) { return task->user == &user; });
  if (found == manager->tasks.end()) return SUCCESS;
  for (const ka_sockaddr& node : nodes) {
    const uint16_t port = ka_ntohs(node.port);
    ignore_result(rt_ping_node(dk_kind::DHT, node.address, port, 0, true));
    (*found)->peers->add_address(node.address, port);
  }
  return SUCCESS;
}

result kad_add_routing_node(uint32_t ip, uint16_t port, uint8_t version) {
  return rt_ping_node(dk_kind::KAD, ip, port, version, true);
}

}  // namespace dravex
