// The local JSON-over-HTTP server: a listener thread on 127.0.0.1 and two workers, which answer a probe
// with a small image and hand posted commands to the JSON command interface. It has no login: every program
// of this machine that reaches the port drives the manager. A request that names another host than this
// machine, as a page under a rebinding name does, is refused. Only the host starts and stops it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/os/address.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint32_t DEFAULT_JSON_PORT = 11500;

// How the server reaches the manager. An empty entry answers as a manager that is not up.
struct json_server_hooks {
  std::function<result(uint32_t& port)> get_port;
  std::function<result(uint32_t port)> set_port;
  std::function<result(std::string_view request, std::span<char> reply, uint32_t& length)> json_call;
};

void json_server_set_hooks(json_server_hooks hooks);

// SUCCESS once the listener listens, with the bound port in the setting; while the manager is not up, once
// the listener has found so. A start while it listens does nothing.
result json_server_start_impl();
// Ends the listener and its workers without waiting for them. FAILURE when no listener runs.
result json_server_close_impl();

// The address that the listener holds; port and address 0 before it binds and after it ends.
[[nodiscard]] ka_sockaddr json_server_bound_address();
[[nodiscard]] uint16_t json_server_bound_port();
// Waits until the listener and its workers are gone.
void json_server_join();

// One connection, read and served to its end on the calling thread, each receive waiting at most ten seconds.
void jsrv_work_thread(int connection, const json_server_hooks& hooks);

}  // namespace dravex
