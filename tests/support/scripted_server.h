// An HTTP server inside the test process that answers with whatever bytes a function tells it to.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dravex::test {

struct scripted_request {
  size_t index = 0;       // among all requests, from 0
  size_t connection = 0;  // likewise
  std::string method;
  std::string target;
  std::string head;  // every byte up to and with the blank line
  std::string body;

  // Without the blanks around it. The name's letter case counts.
  [[nodiscard]] std::optional<std::string> field(std::string_view name) const;

  // 0 without a Range field.
  [[nodiscard]] uint64_t range_start() const;
};

// A reply that is incomplete and does not close leaves the client waiting.
struct scripted_reply {
  std::string bytes;
  bool then_close = false;
  size_t piece_size = 0;  // other than 0: sent in such pieces, a millisecond apart
};

// Binds the socket to a free port of 127.0.0.1 and listens on it. Answers the port.
uint16_t listen_on_loopback(int socket);

// Called for one request at a time, on the server's threads.
using server_script = std::function<scripted_reply(const scripted_request&)>;

class scripted_server {
 public:
  explicit scripted_server(server_script script);
  scripted_server(const scripted_server&) = delete;
  scripted_server& operator=(const scripted_server&) = delete;
  ~scripted_server();

  [[nodiscard]] uint16_t port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path = "/file.bin") const;

  // Each is listed before it is answered.
  [[nodiscard]] std::vector<scripted_request> requests() const;

 private:
  struct connection {
    int socket;
    std::jthread thread;
  };

  void accept_connections();
  void serve(int socket, size_t number);
  scripted_reply answer(scripted_request request);

  server_script script_;
  int listener_;
  uint16_t port_;
  std::list<connection> connections_;  // the acceptor's, until it has ended
  std::mutex script_lock_;
  mutable std::mutex requests_lock_;
  std::vector<scripted_request> requests_;
  std::jthread acceptor_;
};

// In all of these, `fields` are further header lines, each with its "\r\n".

// With no field but those given, not even a length.
scripted_reply raw_reply(int status, std::string_view fields, std::string_view body);

// With a Content-Length. A file sent as status 200 is the reply of a server that ignores ranges.
scripted_reply sized_reply(int status, std::string_view body = {}, std::string_view fields = {});

// What a good server answers: the requested range, or else the whole file.
scripted_reply honest_reply(const scripted_request& request, std::string_view file,
                            std::string_view fields = {});

// A 206 with the bytes from `start` up to, and without, `end`.
scripted_reply partial_reply(std::string_view file, uint64_t start, uint64_t end,
                             std::string_view fields = {});

scripted_reply chunked_reply(std::string_view file, size_t chunk_size, std::string_view fields = {});
scripted_reply close_delimited_reply(std::string_view file, std::string_view fields = {});
scripted_reply redirect_reply(std::string_view location, std::string_view fields = {});

// The reply up to so many bytes behind its header. Then the server closes, or falls silent.
scripted_reply break_off_after(size_t body_bytes, scripted_reply reply);
scripted_reply stall_after(size_t body_bytes, scripted_reply reply);

}  // namespace dravex::test
