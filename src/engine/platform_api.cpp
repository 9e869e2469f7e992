// The exports that start and stop the platform layer, and its byte counters.
#include <dravex/platform.h>

#include "platform/asyn_frame/network_flow.h"
#include "platform/os/platform_start.h"

using namespace dravex;

uint32_t og_os_init(const char* /*log_conf_path*/) {
  return platform_start();
}

uint32_t og_os_uninit() {
  platform_stop();
  return SUCCESS;
}

int32_t og_os_is_initialized() {
  return platform_started() ? 1 : 0;
}

uint32_t og_get_network_flow(uint32_t* received, uint32_t* sent) {
  if (received != nullptr) *received = socket_tcp_device_recved_bytes() + socket_udp_device_recved_bytes();
  if (sent != nullptr) *sent = socket_tcp_device_send_bytes() + socket_udp_device_send_bytes();
  return SUCCESS;
}
