// A second engine's transfer layer, in a process of its own, for tests that connect two engines through a
// super node. It takes every connection that reaches it and answers the first command with a frame of
// type 0x71 that carries how the connection came about (one byte) and the command's own body.
// Usage: p2p_engine_peer SUPER_NODE_SERVER_PORT PEER_ID LOCAL_IPV4; it runs until it is ended.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/asyn_frame/event_loop.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/identity.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex {
namespace {

constexpr uint8_t ANSWER_TYPE = 0x71;

// Keeps the connections it has answered, and hears nothing more of them.
class answering_owner final : public ptl_owner {
 public:
  void on_connect(ptl_device& /*device*/, result /*code*/) override {}
  void on_send(ptl_device& /*device*/, result /*code*/, size_t /*length*/) override {}
  void on_recv(ptl_device& /*device*/, read_kind /*kind*/, result /*code*/,
               std::span<const uint8_t> /*bytes*/) override {}

  result take(std::unique_ptr<ptl_device>& device, std::span<const uint8_t> command) {
    const std::span<const uint8_t> body = command.subspan(FRAME_HEAD_SIZE);
    byte_writer out;
    out.le32(PTL_VERSION).le32(static_cast<uint32_t>(2 + body.size())).u8(ANSWER_TYPE);
    out.u8(static_cast<uint8_t>(device->connect_type)).bytes(body);
    device->owner = this;
    DRAVEX_TRY(ptl_send(*device, out.take()));
    kept_.push_back(std::move(device));
    return SUCCESS;
  }

 private:
  std::vector<std::unique_ptr<ptl_device>> kept_;
};

}  // namespace
}  // namespace dravex

int main(int argc, char** argv) {
  using namespace dravex;
  if (argc != 4) return 2;
  uint32_t local_ip = 0;
  if (inet_pton(AF_INET, argv[3], &local_ip) != 1) return 2;
  set_peerid(argv[2]);
  ka_set_local_ip(local_ip);
  const auto server_port = static_cast<uint16_t>(std::stoi(argv[1]));
  answering_owner owner;
  event_loop loop;
  const result started = start_asyn_frame(
      loop, {.with_reactors = true, .init = [&] {
               DRAVEX_TRY(init_socket_proxy_module());
               ptl_set_servers({.super_node_host = "127.0.0.1", .super_node_port = server_port});
               ptl_regiest_p2p_accept_func(
                   [&](std::unique_ptr<ptl_device>& device, std::span<const uint8_t> command) {
                     return owner.take(device, command);
                   });
               return init_ptl_modular();
             }});
  if (started != SUCCESS) return 1;
  std::puts("started");
  std::fflush(stdout);
  for (;;) pause();
}
