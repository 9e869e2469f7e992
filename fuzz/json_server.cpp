// What a client of the JSON server sends on one connection, which anyone who reaches the port may. The bytes
// arrive on a socket pair and end with the client's close; the command hook only answers, so that no task is
// touched. Whatever comes, the worker returns, and an answer is a whole HTTP response: a reply, or the
// refusal of a request that names another host.
#include "control/json_server/json_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fuzz_input.h"

using namespace dravex;

namespace {

constexpr std::string_view REPLY = "[0]";

result answer(std::string_view /*request*/, std::span<char> reply, uint32_t& length) {
  if (reply.size() <= REPLY.size() || length <= REPLY.size()) return FAILURE;
  std::memcpy(reply.data(), REPLY.data(), REPLY.size());
  reply[REPLY.size()] = '\0';
  length = static_cast<uint32_t>(REPLY.size() + 1);
  return SUCCESS;
}

std::string read_all(int descriptor) {
  std::string received;
  char buffer[4096];
  for (ssize_t done = 0; (done = read(descriptor, buffer, sizeof buffer)) > 0;) received.append(buffer, done);
  return received;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  const int client = ends[0];
  const int server = ends[1];
  // The socket's buffer holds an input of a fuzzer's size; one larger is cut, as a client may do.
  const ssize_t written = write(client, data, size);
  if (written < 0 || shutdown(client, SHUT_WR) != 0) std::abort();

  const json_server_hooks hooks{.json_call = answer};
  jsrv_work_thread(server, hooks);
  close(server);
  const std::string response = read_all(client);
  close(client);
  DRAVEX_FUZZ_EXPECT(response.empty() || response.starts_with("HTTP/1.1 200 OK\r\n") ||
                     response == "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  return 0;
}
