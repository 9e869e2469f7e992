/*
 * Writes a Python script into a scratch home, runs it as a child process and returns from the
 * constructor once the port accepts connections. What put() writes below "files" is what the
 * server offers, and commands() reads the log that the script keeps beside that folder.
 */
#include "support/ftp_server.h"

#include <filesystem>
#include <stdexcept>

#include "platform/text/formatter.h"
#include "support/network.h"

namespace dravex::test {
namespace {

// Debian's module needs Debian's interpreter.
constexpr std::string_view PYTHON = "/usr/bin/python3";

// Filled in by the constructor: the two ends of the passive range, then the caller's statements.
// The port, the served folder and the log file come as arguments 1 to 3, in that order.
constexpr std::string_view SERVER_SCRIPT = R"(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(filename=sys.argv[3], level=logging.DEBUG)
authorizer = DummyAuthorizer()
authorizer.add_user('user', 'secret', sys.argv[2], perm='elr')
authorizer.add_anonymous(sys.argv[2])
handler = FTPHandler
handler.authorizer = authorizer
handler.passive_ports = range(%u, %u)
%s
FTPServer(('127.0.0.1', int(sys.argv[1])), handler).serve_forever()
)";

// Python's range leaves out its end: from 12100 the server uses 12100 to 12149.
constexpr uint16_t PASSIVE_PORTS = 50;

}  // namespace

ftp_server::ftp_server(std::string_view handler_settings) : port_{free_port()} {
  std::filesystem::create_directory(home_ / "files");
  const uint16_t first_passive = free_port();
  write_file(home_ / "server.py",
             ka_format(SERVER_SCRIPT, first_passive, first_passive + PASSIVE_PORTS, handler_settings));
  process_.emplace(std::vector<std::string>{std::string{PYTHON}, home_ / "server.py", std::to_string(port_),
                                            home_ / "files", home_ / "log"},
                   process_options{.output_path = home_ / "output"});
  // The child's output tells why it did not start, such as a missing module.
  if (!wait_until_listening(port_)) throw std::runtime_error{"ftp server: " + read_file(home_ / "output")};
}

std::string ftp_server::url(std::string_view name, std::string_view login) const {
  // The '@' appears only with a login, so an empty one gives a plain anonymous URL.
  return ka_format("ftp://%s%s127.0.0.1:%u/%s", login, login.empty() ? "" : "@", port_, name);
}

std::string ftp_server::put(std::string_view name, std::string_view content) {
  write_file(home_ / ka_format("files/%s", name), content);
  return url(name);
}

std::string ftp_server::commands() const {
  return read_file(home_ / "log");
}

}  // namespace dravex::test
