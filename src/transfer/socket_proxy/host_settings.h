// The HTTP proxy and the browser version that the host sets. They are process-wide and outlive the engine.
// Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravex {

inline constexpr uint16_t DEFAULT_PROXY_PORT = 808;

struct proxy_settings {
  bool is_proxy_connect = false;
  std::string host;  // a dotted address; it is never resolved
  uint16_t port = DEFAULT_PROXY_PORT;
  std::string token;

  // A token alone sends connections to the proxy too.
  [[nodiscard]] bool in_use() const { return is_proxy_connect || !token.empty(); }
};

// An absent text leaves the stored one as it is. The host is cut to 127 bytes and the token to 63.
void set_proxy_info(bool use_proxy, std::optional<std::string_view> host, uint16_t port,
                    std::optional<std::string_view> token);
[[nodiscard]] proxy_settings get_proxy_info();

// Cut to 19 bytes.
void set_browser_version(std::string_view version);
[[nodiscard]] std::string get_browser_version();

}  // namespace dravex
