/*
 * Writes a hosts file and a configuration into a scratch folder, runs tinyproxy on them, and lets
 * the constructor return once the port listens.
 */
#include "support/tinyproxy.h"

#include <stdexcept>

#include "platform/text/formatter.h"
#include "support/loopback_name.h"
#include "support/network.h"

namespace dravex::test {

tinyproxy::tinyproxy() : port_{free_port()} {
  write_file(home_ / "hosts", ka_format("127.0.0.1 %s\n", LOOPBACK_NAME));
  write_file(home_ / "tinyproxy.conf",
             ka_format("Port %u\nListen 127.0.0.1\nTimeout 60\nBasicAuth user secret\n", port_));
  // The option -d keeps the proxy in the foreground, as this child process. The preloaded wrapper
  // makes it look names up in the hosts file above.
  process_.emplace(std::vector<std::string>{find_program("tinyproxy"), "-d", "-c", home_ / "tinyproxy.conf"},
                   process_options{.environment = {"LD_PRELOAD=libnss_wrapper.so",
                                                   "NSS_WRAPPER_HOSTS=" + (home_ / "hosts")},
                                   .output_path = home_ / "log"});
  if (!wait_until_listening(port_)) throw std::runtime_error{"tinyproxy: " + read_file(home_ / "log")};
}

}  // namespace dravex::test
