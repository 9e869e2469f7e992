/*
 * Runs an HTTP server on a loopback port and builds the replies that its script can give. One
 * thread accepts connections and starts another for each, which reads requests in turn, has
 * answer() record them and call the script, and sends the replies. It stops when the client
 * closes, sending fails or a reply asks for the close. The script runs under script_lock_, while
 * requests_lock_ guards just the list, which can therefore be read while a script is busy.
 */
#include "support/scripted_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <sstream>
#include <system_error>

#include "platform/text/formatter.h"
#include "platform/text/strings.h"

namespace dravex::test {
namespace {

constexpr std::string_view BLANK_LINE = "\r\n\r\n";
constexpr std::string_view RANGE_UNIT = "bytes=";

bool receive_more(int socket, std::string& input) {
  std::array<char, 16384> bytes;
  const ssize_t count = recv(socket, bytes.data(), bytes.size(), 0);
  if (count > 0) input.append(bytes.data(), count);
  // An interrupted call counts as progress without bytes: the callers' loops check their condition
  // and call again. The client's close, a count of 0, does not.
  return count > 0 || (count < 0 && errno == EINTR);
}

std::optional<scripted_request> receive_request(int socket, std::string& input) {
  while (!contains(input, BLANK_LINE)) {
    if (!receive_more(socket, input)) return std::nullopt;
  }
  // The head includes its blank line, so its size is also the position where the body starts.
  scripted_request request{.head = input.substr(0, input.find(BLANK_LINE) + BLANK_LINE.size())};
  std::istringstream{request.head} >> request.method >> request.target;

  const size_t body_size = std::stoull(request.field("Content-Length").value_or("0"));
  while (input.size() < request.head.size() + body_size) {
    if (!receive_more(socket, input)) return std::nullopt;
  }
  request.body = input.substr(request.head.size(), body_size);
  // What follows the body is the start of the connection's next request.
  input.erase(0, request.head.size() + body_size);
  return request;
}

bool send_reply(int socket, const scripted_reply& reply) {
  for (std::string_view rest = reply.bytes; !rest.empty();) {
    const std::string_view piece = reply.piece_size == 0 ? rest : rest.substr(0, reply.piece_size);
    const ssize_t sent = send(socket, piece.data(), piece.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno != EINTR) return false;
    // After a short send the remainder goes out in the next round; an interrupted one, -1, removes
    // nothing.
    rest.remove_prefix(std::max<ssize_t>(sent, 0));
    if (reply.piece_size != 0) std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  return true;
}

}  // namespace

uint16_t listen_on_loopback(int socket) {
  // The port is left at 0, which lets the system choose one; getsockname then writes the choice
  // into this address.
  sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  auto* const generic = reinterpret_cast<sockaddr*>(&address);
  socklen_t length = sizeof address;
  if (bind(socket, generic, length) != 0 || listen(socket, SOMAXCONN) != 0 ||
      getsockname(socket, generic, &length) != 0) {
    throw std::system_error{errno, std::generic_category(), "scripted_server"};
  }
  return ntohs(address.sin_port);
}

std::optional<std::string> scripted_request::field(std::string_view name) const {
  // The line end in front keeps "Range" from matching inside "If-Range:". The head's first line,
  // the request line, is never matched.
  const std::string key = ka_format("\r\n%s:", name);
  const size_t line = head.find(key);
  if (line == std::string::npos) return std::nullopt;
  const std::string_view value = std::string_view{head}.substr(line + key.size());
  return std::string{trim_lws(value.substr(0, value.find('\r')))};
}

uint64_t scripted_request::range_start() const {
  const auto range = field("Range");
  // For "bytes=100-199" stoull gets "100-199" and stops at the '-', which gives 100.
  return range ? std::stoull(range->substr(RANGE_UNIT.size())) : 0;
}

// The acceptor is declared last, so its thread starts when the script, the port, the list and the
// locks are ready.
scripted_server::scripted_server(server_script script)
    : script_{std::move(script)},
      listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)},
      port_{listen_on_loopback(listener_)},
      acceptor_{[this] { accept_connections(); }} {}

scripted_server::~scripted_server() {
  shutdown(listener_, SHUT_RDWR);
  // Only the acceptor adds to connections_, so after this join the list can be walked without a
  // lock. Each socket is then shut down to wake its thread from recv, and closed once that thread
  // has ended.
  acceptor_.join();
  close(listener_);
  for (connection& each : connections_) {
    shutdown(each.socket, SHUT_RDWR);
    each.thread.join();
    close(each.socket);
  }
}

std::string scripted_server::url(std::string_view path) const {
  return ka_format("http://127.0.0.1:%u%s", port_, path);
}

std::vector<scripted_request> scripted_server::requests() const {
  const std::lock_guard lock{requests_lock_};
  return requests_;
}

void scripted_server::accept_connections() {
  for (;;) {
    const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
    if (socket < 0) return;
    const int on = 1;
    // Without this, Nagle's algorithm could hold small pieces back and join them.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The size is taken before the insertion, so the first connection gets number 0.
    connections_.push_back(
        {socket, std::jthread{&scripted_server::serve, this, socket, connections_.size()}});
  }
}

void scripted_server::serve(int socket, size_t number) {
  std::string input;
  while (auto request = receive_request(socket, input)) {
    request->connection = number;
    const scripted_reply reply = answer(std::move(*request));
    if (!send_reply(socket, reply) || reply.then_close) break;
  }
  // This ends the connection for the client, but the descriptor stays open until the destructor
  // closes it, which also shuts it down once more.
  shutdown(socket, SHUT_RDWR);
}

scripted_reply scripted_server::answer(scripted_request request) {
  // Held from the numbering to the script's end, so the script sees the requests in the order of
  // their index. The inner lock is released before the call, so a script may itself call
  // requests().
  const std::lock_guard one_at_a_time{script_lock_};
  {
    const std::lock_guard lock{requests_lock_};
    request.index = requests_.size();
    requests_.push_back(request);
  }
  return script_(request);
}

scripted_reply raw_reply(int status, std::string_view fields, std::string_view body) {
  // Each field brings its own line end, so the one after them makes the blank line. The body is
  // appended, not formatted, and may hold zero bytes.
  return {.bytes = ka_format("HTTP/1.1 %d Scripted\r\n%s\r\n", status, fields).append(body)};
}

scripted_reply sized_reply(int status, std::string_view body, std::string_view fields) {
  return raw_reply(status, ka_format("Content-Length: %llu\r\n%s", body.size(), fields), body);
}

scripted_reply honest_reply(const scripted_request& request, std::string_view file, std::string_view fields) {
  const auto range = request.field("Range");
  if (!range) return sized_reply(200, file, fields);
  if (request.range_start() >= file.size()) return sized_reply(416);

  const std::string last = range->substr(range->find('-') + 1);
  // The last position in a Range is inclusive, `end` is not: "bytes=0-99" gives 100, or 50 for a
  // file of 50 bytes. "bytes=100-" names no last position and runs to the file's end.
  const uint64_t end = last.empty() ? file.size() : std::min<uint64_t>(std::stoull(last) + 1, file.size());
  return partial_reply(file, request.range_start(), end, fields);
}

// `start` must lie below `end`, as Content-Range names the last byte: 0 and 100 of a 1000-byte
// file become "bytes 0-99/1000".
scripted_reply partial_reply(std::string_view file, uint64_t start, uint64_t end, std::string_view fields) {
  return sized_reply(
      206, file.substr(start, end - start),
      ka_format("Content-Range: bytes %llu-%llu/%llu\r\n%s", start, end - 1, file.size(), fields));
}

// The chunk size must not be 0, or the loop would never advance. Sizes are written in hexadecimal:
// 40 bytes in chunks of 16 go out as 10, 10 and 8.
scripted_reply chunked_reply(std::string_view file, size_t chunk_size, std::string_view fields) {
  scripted_reply reply = raw_reply(200, ka_format("Transfer-Encoding: chunked\r\n%s", fields), {});
  for (size_t start = 0; start < file.size(); start += chunk_size) {
    const std::string_view chunk = file.substr(start, chunk_size);
    reply.bytes.append(ka_format("%x\r\n", chunk.size())).append(chunk).append("\r\n");
  }
  // The chunk of size 0 ends the body; an empty file consists of it alone.
  reply.bytes += "0\r\n\r\n";
  return reply;
}

scripted_reply close_delimited_reply(std::string_view file, std::string_view fields) {
  return {.bytes = raw_reply(200, fields, file).bytes, .then_close = true};
}

scripted_reply redirect_reply(std::string_view location, std::string_view fields) {
  return sized_reply(302, {}, ka_format("Location: %s\r\n%s", location, fields));
}

scripted_reply break_off_after(size_t body_bytes, scripted_reply reply) {
  return {.bytes = stall_after(body_bytes, std::move(reply)).bytes, .then_close = true};
}

// The header stays whole and still promises the full length. With a header of 60 bytes and a body
// of 1000, stalling after 100 leaves 160 bytes. In a chunked reply the size lines count as body
// bytes too. The min keeps a short reply from being padded with zeros.
scripted_reply stall_after(size_t body_bytes, scripted_reply reply) {
  const size_t header_size = reply.bytes.find(BLANK_LINE) + BLANK_LINE.size();
  reply.bytes.resize(std::min(reply.bytes.size(), header_size + body_bytes));
  reply.then_close = false;
  return reply;
}

}  // namespace dravex::test
