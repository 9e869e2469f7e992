/*
 * Plays the server's side of FTP on a loopback port, with one thread that accepts a client, serves
 * it to its end and then accepts the next. PASV opens a data listener, REST sets an offset, and
 * RETR asks the script how many bytes to send and what to reply afterwards. The thread publishes
 * its control connection in client_, under client_lock_, so that the destructor can shut it down
 * before joining the thread.
 */
#include "support/scripted_ftp_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "platform/text/formatter.h"
#include "support/loopback_listener.h"
#include "support/scripted_server.h"

namespace dravex::test {
namespace {

constexpr std::string_view LINE_END = "\r\n";
constexpr uint16_t PORT_BYTE = 256;

// The next command line without its end, or none once the client has closed.
std::optional<std::string> receive_line(int socket, std::string& input) {
  for (size_t end = 0; (end = input.find(LINE_END)) == std::string::npos;) {
    std::array<char, 1024> bytes{};
    const ssize_t count = recv(socket, bytes.data(), bytes.size(), 0);
    if (count <= 0 && !(count < 0 && errno == EINTR)) return std::nullopt;
    // An interrupted recv answers -1, which counts as 0 bytes here, and the loop tries again.
    input.append(bytes.data(), std::max<ssize_t>(count, 0));
  }
  const size_t end = input.find(LINE_END);
  std::string line = input.substr(0, end);
  // Bytes behind the line stay in the input, so commands that arrive together are still answered
  // one by one.
  input.erase(0, end + LINE_END.size());
  return line;
}

void send_reply(int socket, std::string_view reply) {
  const std::string line = std::string{reply} + std::string{LINE_END};
  // Without MSG_NOSIGNAL, writing to a client that has gone could end the whole test process by
  // SIGPIPE.
  [[maybe_unused]] const ssize_t sent = send(socket, line.data(), line.size(), MSG_NOSIGNAL);
}

std::string verb_of(std::string_view line) {
  std::string verb{line.substr(0, line.find(' '))};
  std::ranges::transform(verb, verb.begin(), [](unsigned char letter) { return std::toupper(letter); });
  return verb;
}

// The commands that need no more than a fixed reply. SIZE, MDTM and FEAT are among those it does not know.
std::string_view fixed_reply(std::string_view verb) {
  if (verb == "USER") return "331 Password, please.";
  if (verb == "PASS") return "230 Logged in.";
  if (verb == "CWD") return "250 Directory changed.";
  if (verb == "TYPE") return "200 Binary it is.";
  if (verb == "ABOR") return "225 No transfer to abort.";
  return "502 Not implemented.";
}

}  // namespace

ftp_transfer_end whole_file(size_t /*transfer*/) {
  // The substr in serve() cuts SIZE_MAX down to what is left of the file.
  return {.bytes = SIZE_MAX, .reply = "226 Transfer complete."};
}

// Members are initialized in the order of their declaration: the port needs the socket, and the
// thread, declared last, finds all the others ready.
scripted_ftp_server::scripted_ftp_server(std::string file, ftp_transfer_script script)
    : file_{std::move(file)},
      script_{std::move(script)},
      listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)},
      port_{listen_on_loopback(listener_)},
      server_{[this] { serve_clients(); }} {}

scripted_ftp_server::~scripted_ftp_server() {
  // On Linux this wakes a blocked accept4 with an error that ends the loop in serve_clients(). The
  // descriptor is closed after the join, so that its number cannot be reused while the thread
  // still accepts on it.
  shutdown(listener_, SHUT_RDWR);
  {
    const std::lock_guard lock{client_lock_};
    if (client_ >= 0) shutdown(client_, SHUT_RDWR);
  }
  server_.join();
  close(listener_);
}

std::string scripted_ftp_server::url() const {
  return ka_format("ftp://127.0.0.1:%u/file.bin", port_);
}

void scripted_ftp_server::serve_clients() {
  for (;;) {
    const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
    if (socket < 0) return;
    {
      const std::lock_guard lock{client_lock_};
      client_ = socket;
    }
    serve(socket);
    const std::lock_guard lock{client_lock_};
    // Closed and cleared under one lock, or the destructor could shut down a number that by then
    // belongs to another descriptor.
    close(std::exchange(client_, -1));
  }
}

void scripted_ftp_server::serve(int socket) {
  send_reply(socket, "220 Scripted server ready.");
  std::string input;
  std::optional<loopback_listener> data;
  uint64_t offset = 0;
  while (const auto line = receive_line(socket, input)) {
    const std::string verb = verb_of(*line);
    if (verb == "QUIT") {
      send_reply(socket, "221 Goodbye.");
      break;
    }
    if (verb == "PASV") {
      // A further PASV replaces the listener of the one before. The port is told as two bytes:
      // 50000 becomes 195,80, as 195 * 256 + 80 = 50000.
      const uint16_t port = data.emplace().port();
      send_reply(socket, ka_format("227 Entering Passive Mode (127,0,0,1,%u,%u).", port / PORT_BYTE,
                                   port % PORT_BYTE));
    } else if (verb == "REST") {
      offset = std::stoull(line->substr(verb.size() + 1));
      send_reply(socket, "350 Restarting.");
    } else if (verb == "RETR" && data) {
      send_reply(socket, "150 Opening BINARY mode data connection.");
      const ftp_transfer_end end = script_(transfers_++);
      // An offset behind the file's end gives an empty transfer; unclamped, it would make substr
      // throw.
      const size_t start = std::min<uint64_t>(offset, file_.size());
      data->send(std::string_view{file_}.substr(start, end.bytes));
      // A listener serves one transfer. Another RETR without its own PASV falls through to the
      // fixed 502.
      data.reset();
      offset = 0;
      if (!end.reply) break;
      send_reply(socket, *end.reply);
    } else {
      send_reply(socket, fixed_reply(verb));
    }
  }
  shutdown(socket, SHUT_RDWR);
}

}  // namespace dravex::test
