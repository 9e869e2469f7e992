// The P2P pipe: one connection to a peer that serves one file's data units, and this host's side of the
// peers that connect to it. Core thread only.
//
// A peer resource is kind 101, a P2P pipe kind 201. Which peers reach a pipe is the connect manager's
// choice: in origin-only mode it takes none, and every peer that connects is refused after its handshake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/connect_manager/connect_manager.h"
#include "core/connect_manager/data_pipe.h"
#include "core/connect_manager/resource.h"
#include "platform/codecs/content_id.h"
#include "transfer/p2p_transfer_layer/ptl_device.h"

namespace dravex {

struct p2p_resource : resource {
  p2p_resource() : resource{resource_type::p2p} {}

  content_id gcid{};
  uint64_t file_size = 0;
  uint32_t address = 0;  // network order
  uint16_t tcp_port = 0;
  uint16_t udp_port = 0;
  std::string peer_id;
  uint8_t capability = 0;
};

class p2p_data_pipe final : public data_pipe, public ptl_owner {
 public:
  explicit p2p_data_pipe(p2p_resource& peer) : data_pipe{pipe_type::p2p, peer} {}

  void on_connect(ptl_device& device, result code) override;
  void on_send(ptl_device& device, result code, size_t length) override;
  void on_recv(ptl_device& device, read_kind kind, result code, std::span<const uint8_t> bytes) override;

  std::unique_ptr<ptl_device> device;
  uint32_t pipe_id = 0;
};

// How the module finds the task of a content; the engine fills it.
struct p2p_task_lookup {
  std::function<connect_manager*(const content_id& gcid, uint32_t& file_index)> find_connect_manager;
};

result init_p2p_module(p2p_task_lookup lookup);
void uninit_p2p_module();

result p2p_resource_create(std::unique_ptr<p2p_resource>& created, const peer_source& peer);

// The hash under which the connect manager keeps peers. FAILURE unless the id has 16 characters.
result get_peer_hash_value(std::string_view peer_id, uint32_t address, uint16_t port, uint32_t& hash);

// Called with the first command of a connection that a peer opened to this host.
result p2p_handle_passive_accept(std::unique_ptr<ptl_device>& device, std::span<const uint8_t> command);

}  // namespace dravex
