// The socket reactor's thread: each operation tried at once, else polled.
#include "platform/asyn_frame/socket_reactor.h"

#include <deque>

#include "platform/asyn_frame/socket_operations.h"
#include "platform/os/socket.h"

namespace dravex {
namespace {

using side_queue = std::vector<asyn_msg*>;

// A socket has a node, and a channel, exactly while it has a queued operation.
struct socket_node {
  // Only the head of a side is tried; the others wait behind it, which keeps their order.
  side_queue reads;
  side_queue writes;

  side_queue& side_of(const asyn_msg& msg) { return is_read_side(msg.info.parameter) ? reads : writes; }
};

// What only the reactor's thread touches.
struct socket_thread {
  socket_reactor& reactor;
  std::map<int, socket_node> nodes;
  std::deque<asyn_msg*> backlog;  // new operations, which wait while every channel is in use
};

// Brings the polled events in line with the two queues. Call it after changing either; it may
// erase the node, so references to the node or its sides end here.
void update_channel(socket_thread& self, int socket) {
  const socket_node& node = self.nodes[socket];
  modify_a_channel(self.reactor.table, socket, !node.reads.empty(), !node.writes.empty());
  if (node.reads.empty() && node.writes.empty()) self.nodes.erase(socket);
}

result try_operation(asyn_msg& msg, attempt which) {
  msg.has_run = true;
  return run_socket_operation(msg.info, which);
}

void hand_back(socket_thread& self, asyn_msg& msg, result outcome) {
  // Stored before the push, because the loop's thread may take the message as soon as it is
  // queued.
  msg.outcome = outcome;
  notice_complete_event(self.reactor, msg);
}

void finish_head(socket_thread& self, side_queue& side, result outcome) {
  asyn_msg& msg = *side.front();
  // Taken out first, so that the queue does not keep a message the loop may already have finished.
  side.erase(side.begin());
  hand_back(self, msg, outcome);
}

void serve_channel(socket_thread& self, const ready_channel& channel) {
  socket_node& node = self.nodes[channel.socket];
  // The system tells a socket's error only once, but both sides fail of it.
  result error = SUCCESS;
  const auto socket_error = [&] {
    if (error == SUCCESS) error = get_socket_error(channel.socket);
    return error == SUCCESS ? SOCKET_CLOSED : error;
  };

  // Bytes that came before a hang-up are still delivered.
  if (!node.reads.empty() && (channel.readable || channel.failed)) {
    // WOULD_BLOCK also stands for a read that was not tried, and leaves the head in place.
    result outcome = channel.readable ? try_operation(*node.reads.front(), attempt::after_poll) : WOULD_BLOCK;
    if (outcome != WOULD_BLOCK) {
      // Kept for the write side: if the read ended with SOCKET_CLOSED, a failed write gets the
      // same code without asking the system. After a successful read this is still SUCCESS, and
      // the system is asked.
      error = outcome;
    } else if (channel.failed) {
      outcome = socket_error();
    }
    if (outcome != WOULD_BLOCK) finish_head(self, node.reads, outcome);
  }
  if (!node.writes.empty() && (channel.writable || channel.failed)) {
    const result outcome =
        channel.failed ? socket_error() : try_operation(*node.writes.front(), attempt::after_poll);
    if (outcome != WOULD_BLOCK) finish_head(self, node.writes, outcome);
  }
  update_channel(self, channel.socket);
}

void start_operation(socket_thread& self, asyn_msg& msg) {
  // It may have been cancelled while it waited in the backlog.
  if (!msg.is_wanted()) return hand_back(self, msg, CANCELLED);
  const int socket = msg.info.device_id;
  side_queue& side = self.nodes[socket].side_of(msg);
  // Tried at once only with nothing ahead of it; otherwise it would overtake earlier operations of
  // its side.
  const result outcome = side.empty() ? try_operation(msg, attempt::first) : WOULD_BLOCK;
  if (outcome == WOULD_BLOCK) {
    side.push_back(&msg);
  } else {
    hand_back(self, msg, outcome);
  }
  update_channel(self, socket);
}

void take_cancel_notice(socket_thread& self, asyn_msg& msg) {
  const int socket = msg.info.device_id;
  // The operation may be in the backlog, in its side, or in neither when it was already handed
  // back; its real outcome then stands.
  if (std::erase(self.backlog, &msg) + std::erase(self.nodes[socket].side_of(msg), &msg) > 0) {
    hand_back(self, msg, CANCELLED);
  }
  // Looking up the node may have created an empty one, which this erases.
  update_channel(self, socket);
  // The notice is handed back as well, for the reference that unregister_socket added. That
  // reference also keeps the message in use after the hand-back above.
  notice_complete_event(self.reactor, msg);
}

void take_requests(socket_thread& self) {
  while (const auto request = self.reactor.requests.pop()) {
    if (request->is_cancel_notice) {
      take_cancel_notice(self, *request->msg);
    } else {
      self.backlog.push_back(request->msg);
    }
  }
  // Begun only after all requests are read, so a cancel notice can still remove its operation from
  // the backlog.
  while (!self.backlog.empty() && !is_channel_full(self.reactor.table)) {
    asyn_msg& msg = *self.backlog.front();
    self.backlog.pop_front();
    start_operation(self, msg);
  }
}

result socket_handler(socket_reactor& reactor) {
  socket_thread self{reactor};
  const std::function<bool()> has_work = [&] { return reactor.stopping || !reactor.requests.empty(); };
  while (!reactor.stopping) {
    // Works on a copy of the ready channels, so serving one may change the table. Finished sockets
    // free their channels before new operations are taken.
    for (const ready_channel& channel : selector_wait(reactor.table, has_work)) serve_channel(self, channel);
    take_requests(self);
  }
  return SUCCESS;
}

void send_request(socket_reactor& reactor, socket_request request) {
  // Pushed before the wake, so that has_work holds when the thread looks.
  reactor.requests.push(request);
  reactor.requests.adapt_reserve();
  selector_wake(reactor.table);
}

}  // namespace

socket_reactor::~socket_reactor() {
  stop_socket_reactor(*this);
}

result start_socket_reactor(socket_reactor& reactor) {
  // The thread polls this table from its first pass, so it must exist before the thread starts.
  DRAVEX_TRY(create_selector(reactor.table));
  return start_reactor_thread(reactor, [&reactor] { return socket_handler(reactor); });
}

void stop_socket_reactor(socket_reactor& reactor) {
  stop_reactor_threads(reactor, [&] { selector_wake(reactor.table); });
}

void register_socket_event(socket_reactor& reactor, asyn_msg& msg) {
  // The loop's own list, apart from the thread's nodes: it still holds operations that were handed
  // back but not yet taken by the loop.
  reactor.operations[msg.info.device_id].push_back(&msg);
  send_request(reactor, {.msg = &msg});
}

void unregister_socket(socket_reactor& reactor, asyn_msg& msg) {
  // Counted before the notice is sent. The count goes from 1 to 2, then down to 0 as the operation
  // and the notice come back, in two pops.
  ++msg.reactor_refs;
  send_request(reactor, {.msg = &msg, .is_cancel_notice = true});
}

asyn_msg* get_complete_socket_msg(socket_reactor& reactor) {
  asyn_msg* msg = pop_complete_event(reactor);
  // With a reference left, the message stays listed, and the caller must not treat it as finished.
  if (msg && msg->reactor_refs == 0) {
    const auto listed = reactor.operations.find(msg->info.device_id);
    std::erase(listed->second, msg);
    // Counts the socket's other operations: with three listed, the first to finish gets 2.
    msg->pending = listed->second.size();
    if (listed->second.empty()) reactor.operations.erase(listed);
  }
  return msg;
}

// The span views the list itself, so it holds only until an operation of that socket is added or
// removed.
std::span<asyn_msg* const> operations_of_socket(const socket_reactor& reactor, int socket) {
  const auto listed = reactor.operations.find(socket);
  if (listed == reactor.operations.end()) return {};
  return listed->second;
}

}  // namespace dravex
