// The listener and its pool of workers. The listener thread owns the listening socket and reads every request
// until it is whole; the workers only run commands and answer them. The host's close only wakes the listener,
// so that a descriptor is never closed twice.
#include "control/json_server/json_server.h"

#include <sys/eventfd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "control/json_server/json_reception.h"
#include "control/json_server/json_request.h"
#include "platform/os/clock.h"
#include "platform/os/file.h"
#include "platform/os/socket.h"
#include "platform/os/thread.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr size_t WORKER_COUNT = 2;
// Whole requests beyond these are closed unserved, so that no client can pile up descriptors.
constexpr size_t QUEUE_LIMIT = 32;
constexpr auto PORT_WAIT = 100ms;
constexpr uint32_t BIND_ATTEMPTS = 300;
// Connections that come together wait in the system's queue, where a shorter one drops them for the client to
// try again a second later.
constexpr int LISTEN_BACKLOG = 64;
constexpr uint32_t PORT_MODULUS = 65536;
constexpr uint32_t LOOPBACK_ADDRESS = 0x7F000001;  // 127.0.0.1

class worker_pool {
 public:
  result start(const json_server_hooks& hooks) {
    for (auto& worker : workers_) DRAVEX_TRY(ka_create_task([this, &hooks] { run(hooks); }, worker));
    return SUCCESS;
  }

  void add(socket_handle connection, json_request request) {
    {
      const std::lock_guard guard{lock_};
      if (shutdown_ || jobs_.size() >= QUEUE_LIMIT) return;  // the connection closes unserved
      jobs_.push_back({std::move(connection), std::move(request)});
    }
    wake_.notify_one();
  }

  // Waits for the connections being served; those still queued close unserved.
  void stop() {
    {
      const std::lock_guard guard{lock_};
      shutdown_ = true;
      jobs_.clear();
    }
    wake_.notify_all();
    for (auto& worker : workers_) ka_finish_task(worker);
  }

 private:
  struct job {
    socket_handle connection;
    json_request request;
  };

  void run(const json_server_hooks& hooks) {
    while (true) {
      job next;
      {
        std::unique_lock guard{lock_};
        wake_.wait(guard, [this] { return shutdown_ || !jobs_.empty(); });
        if (shutdown_) return;
        next = std::move(jobs_.front());
        jobs_.pop_front();
      }
      jsrv_serve_request(next.connection.get(), next.request, hooks);
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<job> jobs_;
  bool shutdown_ = false;
  std::array<task_thread, WORKER_COUNT> workers_;
};

// What a start waits for: the listener listens, has found the manager not up, or has ended.
enum class listener_phase { STARTING, AWAITING_MANAGER, LISTENING, ENDED };

struct server_state {
  std::mutex control;  // one start or close at a time
  task_thread listener;
  std::atomic<bool> running{false};
  std::atomic<bool> closing{false};
  std::mutex socket_lock;  // the wake-up is not closed while a close writes to it
  int wake_up = NO_DESCRIPTOR;
  std::atomic<ka_sockaddr> bound{};
  json_server_hooks hooks;
  std::mutex phase_lock;
  std::condition_variable phase_changed;
  listener_phase phase = listener_phase::ENDED;
  uint64_t looks = 0;           // the listener's questions to the manager for the port, counted as they begin
  uint64_t failed_look = 0;     // the last of them that the manager did not answer
  result ended_with = SUCCESS;  // why a listener that never listened ended
};

// Built on first use: the control hooks reach it while the library loads.
server_state& server() {
  static server_state state;
  return state;
}

void publish(int wake_up) {
  const std::lock_guard guard{server().socket_lock};
  server().wake_up = wake_up;
}

void enter_phase(listener_phase phase) {
  {
    const std::lock_guard guard{server().phase_lock};
    server().phase = phase;
  }
  server().phase_changed.notify_all();
}

bool wait_for_port(uint32_t& port) {
  while (!server().closing.load()) {
    uint64_t look = 0;
    {
      const std::lock_guard guard{server().phase_lock};
      look = ++server().looks;
    }
    if (server().hooks.get_port && server().hooks.get_port(port) == SUCCESS) return true;
    {
      const std::lock_guard guard{server().phase_lock};
      server().phase = listener_phase::AWAITING_MANAGER;
      server().failed_look = look;
    }
    server().phase_changed.notify_all();
    ka_sleep(PORT_WAIT);
  }
  return false;
}

// Until the listener listens or ends, or the manager has failed a look that began after the call.
result wait_for_listener() {
  std::unique_lock guard{server().phase_lock};
  const uint64_t asked = server().looks;
  server().phase_changed.wait(guard, [asked] {
    const listener_phase phase = server().phase;
    return phase == listener_phase::LISTENING || phase == listener_phase::ENDED ||
           (phase == listener_phase::AWAITING_MANAGER && server().failed_look > asked);
  });
  return server().phase == listener_phase::ENDED ? server().ended_with : SUCCESS;
}

// The port and the next 299 numbers; the address keeps the port that was bound.
result json_socket_bind(int socket, ka_sockaddr& address) {
  result bound = FAILURE;
  for (uint32_t attempt = 0; attempt < BIND_ATTEMPTS; ++attempt) {
    bound = ka_socket_bind(socket, address);
    if (bound == SUCCESS) return SUCCESS;
    address.port = ka_htons(static_cast<uint16_t>(ka_ntohs(address.port) + 1));
  }
  return bound;
}

// The port of the setting, one of the next 299, else the system's choice; the setting is told the port taken,
// so that a host reads where the server is.
result bind_port(int listening, uint32_t setting, ka_sockaddr& address) {
  const auto wanted = static_cast<uint16_t>(setting % PORT_MODULUS);
  // This machine alone: the server has no login, and what it obeys writes and deletes files.
  address = {.port = ka_htons(wanted), .address = ka_htonl(LOOPBACK_ADDRESS)};
  if (json_socket_bind(listening, address) != SUCCESS) {
    address.port = 0;
    DRAVEX_TRY(json_socket_bind(listening, address));
  }
  DRAVEX_TRY(ka_getsockname(listening, address));
  if (ka_ntohs(address.port) != setting && server().hooks.set_port) {
    ignore_result(server().hooks.set_port(ka_ntohs(address.port)));
  }
  return SUCCESS;
}

result serve(socket_handle& listening, worker_pool& pool) {
  uint32_t setting = DEFAULT_JSON_PORT;
  if (!wait_for_port(setting)) return SUCCESS;
  ka_sockaddr address{};
  DRAVEX_TRY(bind_port(listening.get(), setting, address));
  DRAVEX_TRY(ka_socket_listen(listening.get(), LISTEN_BACKLOG));
  server().bound.store(address);
  const int made = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (made < 0) return from_errno();
  const file_handle wake_up{made};
  publish(wake_up.get());
  enter_phase(listener_phase::LISTENING);
  receive_requests(listening.get(), wake_up.get(), server().closing,
                   [&pool](socket_handle connection, json_request request) {
                     pool.add(std::move(connection), std::move(request));
                   });
  publish(NO_DESCRIPTOR);
  return SUCCESS;
}

result listen_and_serve(worker_pool& pool) {
  DRAVEX_TRY(pool.start(server().hooks));
  socket_handle listening;
  DRAVEX_TRY(json_ka_create_socket(socket_type::STREAM, listening));
  return serve(listening, pool);
}

void json_server_thread() {
  worker_pool pool;
  const result ended = listen_and_serve(pool);
  publish(NO_DESCRIPTOR);
  server().bound.store({});
  pool.stop();
  server().running.store(false);
  {
    const std::lock_guard guard{server().phase_lock};
    server().ended_with = ended;
  }
  enter_phase(listener_phase::ENDED);
}

}  // namespace

void json_server_set_hooks(json_server_hooks hooks) {
  const std::lock_guard guard{server().control};
  server().hooks = std::move(hooks);
}

result json_server_start_impl() {
  const std::lock_guard guard{server().control};
  if (!server().running.load()) {
    ka_finish_task(server().listener);
    server().closing.store(false);
    server().running.store(true);
    enter_phase(listener_phase::STARTING);
    const result created = ka_create_task(json_server_thread, server().listener);
    if (created != SUCCESS) {
      server().running.store(false);
      enter_phase(listener_phase::ENDED);
      return created;
    }
  }
  return wait_for_listener();
}

result json_server_close_impl() {
  const std::lock_guard guard{server().control};
  server().closing.store(true);
  const std::lock_guard socket_guard{server().socket_lock};
  // A listener that has not listened yet sees the flag and ends on its own.
  if (server().wake_up == NO_DESCRIPTOR) return server().running.load() ? SUCCESS : FAILURE;
  // The listener closes its sockets when it leaves.
  return eventfd_write(server().wake_up, 1) == 0 ? SUCCESS : FAILURE;
}

ka_sockaddr json_server_bound_address() {
  return server().bound.load();
}

uint16_t json_server_bound_port() {
  return ka_ntohs(json_server_bound_address().port);
}

void json_server_join() {
  const std::lock_guard guard{server().control};
  ka_finish_task(server().listener);
}

}  // namespace dravex
