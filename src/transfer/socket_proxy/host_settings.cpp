// The host's HTTP proxy and browser version.
#include "transfer/socket_proxy/host_settings.h"

#include <mutex>

namespace dravex {
namespace {

constexpr size_t MAX_PROXY_HOST_LENGTH = 127;
constexpr size_t MAX_PROXY_TOKEN_LENGTH = 63;
constexpr size_t MAX_BROWSER_VERSION_LENGTH = 19;

struct host_settings {
  std::mutex lock;
  proxy_settings proxy;
  std::string browser_version = "version-undefined";
};

host_settings g_host;

}  // namespace

void set_proxy_info(bool use_proxy, std::optional<std::string_view> host, uint16_t port,
                    std::optional<std::string_view> token) {
  const std::scoped_lock guard{g_host.lock};
  g_host.proxy.is_proxy_connect = use_proxy;
  g_host.proxy.port = port;
  if (host) g_host.proxy.host = host->substr(0, MAX_PROXY_HOST_LENGTH);
  if (token) g_host.proxy.token = token->substr(0, MAX_PROXY_TOKEN_LENGTH);
}

proxy_settings get_proxy_info() {
  const std::scoped_lock guard{g_host.lock};
  return g_host.proxy;
}

void set_browser_version(std::string_view version) {
  const std::scoped_lock guard{g_host.lock};
  g_host.browser_version = version.substr(0, MAX_BROWSER_VERSION_LENGTH);
}

std::string get_browser_version() {
  const std::scoped_lock guard{g_host.lock};
  return g_host.browser_version;
}

}  // namespace dravex
