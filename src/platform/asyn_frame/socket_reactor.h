// The reactor for sockets: one thread that tries each operation at once and otherwise polls. Operations of
// one socket and one direction run in the order of their posting. Private to the frame; called on the loop
// thread.
#pragma once

#include <map>
#include <span>
#include <vector>

#include "platform/asyn_frame/reactor.h"
#include "platform/asyn_frame/selector.h"

namespace dravex {

struct socket_request {
  asyn_msg* msg = nullptr;
  bool is_cancel_notice = false;
};

struct socket_reactor : device_reactor {
  using device_reactor::device_reactor;
  ~socket_reactor();

  queue<socket_request> requests{REACTOR_QUEUE_NODES};
  selector table;
  std::map<int, std::vector<asyn_msg*>>
      operations;  // by socket, until their last hand-back; loop thread only
};

result start_socket_reactor(socket_reactor& reactor);
void stop_socket_reactor(socket_reactor& reactor);

void register_socket_event(socket_reactor& reactor, asyn_msg& msg);

// Sends a cancel notice, for which the message is handed back once more.
void unregister_socket(socket_reactor& reactor, asyn_msg& msg);

[[nodiscard]] asyn_msg* get_complete_socket_msg(socket_reactor& reactor);
[[nodiscard]] std::span<asyn_msg* const> operations_of_socket(const socket_reactor& reactor, int socket);

}  // namespace dravex
