// The inside of a socket and its path to the reactor.
#include "transfer/socket_proxy/socket_state.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "transfer/socket_proxy/speed_limit.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr auto WHOLE_RECV_TIMEOUT = 10min;
constexpr auto PARTIAL_RECV_TIMEOUT = 1min;

using operation_entry = std::list<socket_operation>::iterator;

struct socket_layer {
  bool is_running = false;
  std::unordered_map<const socket_state*, std::unique_ptr<socket_state>> closing;
};

socket_layer g_layer;

void finish_operation(socket_state& socket, operation_entry entry, operation& parameter, result code) {
  // Taken out first, because the callback may close the socket.
  const socket_operation finished = std::move(*entry);
  socket.operations.erase(entry);
  if (!socket.is_closed) return finished.finish(parameter, code);

  if (const auto* accept = std::get_if<accept_param>(&parameter)) {
    const socket_handle unwanted{accept->accepted};
  }
  if (socket.operations.empty()) g_layer.closing.erase(&socket);
}

void post_entry(socket_state& socket, operation_entry entry) {
  const bool uses_socket = !std::holds_alternative<dns_param>(entry->parameter) &&
                           !std::holds_alternative<std::monostate>(entry->parameter);
  auto handler = [&socket, entry](msg_info& info, const completion& done) {
    finish_operation(socket, entry, info.parameter, done.code);
  };
  entry->message =
      post_message({uses_socket ? socket.handle.get() : NO_DESCRIPTOR, std::move(entry->parameter)}, handler,
                   1, entry->timeout);
  if (entry->message != NO_MESSAGE) return;
  // Nothing would ever call back, and there is no loop to defer the news to.
  socket_operation unposted = std::move(*entry);
  socket.operations.erase(entry);
  unposted.finish(unposted.parameter, FAILURE);
}

std::optional<size_t> length_to_receive(const operation& parameter) {
  if (const auto* stream = std::get_if<recv_param>(&parameter)) return stream->buffer.size();
  if (const auto* datagram = std::get_if<recvfrom_param>(&parameter)) return datagram->buffer.size();
  return std::nullopt;
}

std::optional<size_t> length_to_send(const operation& parameter) {
  if (const auto* stream = std::get_if<send_param>(&parameter)) return stream->data.size();
  if (const auto* datagram = std::get_if<sendto_param>(&parameter)) return datagram->data.size();
  return std::nullopt;
}

}  // namespace

proxy_socket::proxy_socket(socket_handle opened) : state_{new socket_state{std::move(opened)}} {}

void proxy_socket::closer::operator()(socket_state* socket) const {
  std::unique_ptr<socket_state> owned{socket};
  if (!g_layer.is_running) return;  // nothing will come back any more

  socket->is_closed = true;
  speed_limit_cancel_request(*socket);
  socket->operations.remove_if([](const socket_operation& waiting) { return waiting.message == NO_MESSAGE; });
  for (const socket_operation& posted : socket->operations) cancel_message_by_msgid(posted.message);
  if (!socket->operations.empty()) g_layer.closing.emplace(socket, std::move(owned));
}

result init_socket_proxy_module() {
  init_socket_proxy_speed_limit();
  g_layer.is_running = true;
  return SUCCESS;
}

void uninit_socket_proxy_module() {
  g_layer.is_running = false;
  uninit_socket_proxy_speed_limit();
  g_layer.closing.clear();
}

void start_operation(socket_state& socket, socket_operation request) {
  const auto to_receive = length_to_receive(request.parameter);
  const auto to_send = length_to_send(request.parameter);
  if (to_receive == 0U || to_send == 0U) {
    return defer_on_socket(
        socket, [request]() mutable { request.finish(request.parameter, SOCKET_PROXY_INVALID_ARGUMENT); });
  }

  const auto entry = socket.operations.insert(socket.operations.end(), std::move(request));
  auto post = [&socket, entry] { post_entry(socket, entry); };
  if (to_receive && !socket.is_browser) return speed_limit_add_recv_request({&socket, *to_receive, post});
  if (to_send && !socket.is_browser) return speed_limit_add_send_request({&socket, *to_send, post});
  post();
}

void defer_on_socket(socket_state& socket, std::function<void()> action) {
  auto finish = [action = std::move(action)](operation&, result) { action(); };
  socket.operations.push_back({.timeout = IMMEDIATELY, .finish = std::move(finish)});
  post_entry(socket, std::prev(socket.operations.end()));
}

void socket_proxy_send_function(socket_state& socket, std::vector<uint8_t> data, socket_callback callback) {
  const auto kept = std::make_shared<const std::vector<uint8_t>>(std::move(data));
  socket_proxy_send_shared_function(socket, kept, kept->size(), std::move(callback));
}

void socket_proxy_send_shared_function(socket_state& socket, std::shared_ptr<const std::vector<uint8_t>> data,
                                       size_t length, socket_callback callback) {
  const std::span<const uint8_t> bytes = std::span{*data}.first(std::min(length, data->size()));
  auto finish = [kept = std::move(data), callback = std::move(callback)](send_param&, result code) {
    callback(code);
  };
  start_operation(socket, make_operation(send_param{bytes}, NO_TIMEOUT, std::move(finish)));
}

void socket_proxy_recv_function(socket_state& socket, std::span<uint8_t> window, recv_mode mode,
                                recv_callback callback) {
  const bool is_partial = mode == recv_mode::PARTIAL;
  const auto timeout = is_partial ? PARTIAL_RECV_TIMEOUT : WHOLE_RECV_TIMEOUT;
  auto finish = [callback = std::move(callback)](recv_param& received, result code) {
    callback(code, received.buffer.first(received.done));
  };
  start_operation(socket, make_operation(recv_param{window, is_partial}, timeout, std::move(finish)));
}

}  // namespace dravex
