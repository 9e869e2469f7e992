// A real FTP server (pyftpdlib) that serves a scratch folder on a loopback port, to "user" with the password
// "secret" and to anonymous users alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/child_process.h"
#include "support/files.h"

namespace dravex::test {

class ftp_server {
 public:
  // The directives are further Python statements, run on the handler class `handler` before it serves.
  explicit ftp_server(std::string_view handler_settings = {});

  [[nodiscard]] uint16_t port() const { return port_; }

  // A name without a leading '/', and as it is on disk; the URL escapes nothing.
  [[nodiscard]] std::string url(std::string_view name, std::string_view login = {}) const;
  std::string put(std::string_view name, std::string_view content);

  // The commands that it received, one a line, as its log shows them.
  [[nodiscard]] std::string commands() const;

 private:
  temp_dir home_;
  uint16_t port_;
  std::optional<child_process> process_;
};

}  // namespace dravex::test
