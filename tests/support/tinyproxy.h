// A real HTTP proxy on a loopback port, which lets only the bearer of its token through.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/child_process.h"
#include "support/files.h"

namespace dravex::test {

class tinyproxy {
 public:
  static constexpr std::string_view TOKEN = "Basic dXNlcjpzZWNyZXQ=";  // a Proxy-Authorization value

  // It knows LOOPBACK_NAME. What it forwards carries a Via field.
  tinyproxy();

  [[nodiscard]] uint16_t port() const { return port_; }

 private:
  temp_dir home_;
  uint16_t port_;
  std::optional<child_process> process_;
};

}  // namespace dravex::test
