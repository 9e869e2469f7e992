// A real nginx that serves a scratch folder on a loopback port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"

namespace dravex::test {

struct nginx_access {
  uint64_t connection = 0;        // its serial number
  uint32_t open_connections = 0;  // as the request ended, with those whose close nginx had yet to notice
  int status = 0;
  uint64_t body_bytes = 0;  // handed to the socket, which may be more than the client read
  std::string range;        // the request's Range value, or "-"
  std::string target;
};

// Besides under its own name, every file is served in three more ways:
//   chunked/NAME      in chunks, with no length and no ranges
//   until-close/NAME  likewise, but ended by the close of the connection
//   no-ranges/NAME    with its length, and whole whatever range is asked for
class nginx {
 public:
  // The directives go into the server block: "limit_rate 1m;", or whole locations.
  explicit nginx(std::string_view directives = {});

  [[nodiscard]] uint16_t port() const { return port_; }

  // Both take a name without a leading '/'.
  [[nodiscard]] std::string url(std::string_view name) const;
  [[nodiscard]] std::string path_of(std::string_view name) const;

  // Answers the file's URL.
  std::string put(std::string_view name, std::string_view content);

  // A request is listed once it has ended, which may be a moment after the client has its last byte.
  [[nodiscard]] std::vector<nginx_access> accesses() const;
  [[nodiscard]] uint64_t body_bytes_sent() const;

 private:
  temp_dir home_;
  uint16_t port_;
  std::optional<child_process> process_;
};

}  // namespace dravex::test
