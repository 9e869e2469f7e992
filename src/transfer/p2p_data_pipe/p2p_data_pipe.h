// The P2P pipe: one connection to a peer that serves one file's data units, and this host's side of the
// peers that connect to it. Core thread only.
//
// A peer resource is kind 101, a P2P pipe kind 201. Which peers reach a pipe is the connect manager's
// choice: in origin-only mode it takes none, and every peer that connects is refused after its handshake.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/connect_manager/connect_manager.h"
#include "core/connect_manager/data_pipe.h"
#include "core/connect_manager/kinds.h"
#include "core/connect_manager/resource.h"
#include "core/data_manager/data_buffer.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/codecs/content_id.h"
#include "platform/os/speed_calculator.h"
#include "transfer/p2p_data_pipe/p2p_frames.h"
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

// The commands that wait while one is being sent, in eight lists by kind; a lower list goes first.
using sending_queue = std::array<std::deque<std::vector<uint8_t>>, 8>;

// Adds a command by its type, dropping what it makes useless. FAILURE for a type that is never queued,
// P2P_ERR_TOO_MANY_RESPONSES for the twentieth request response.
result p2p_push_sending_cmd(sending_queue& queue, p2p_command type, std::vector<uint8_t> command);
[[nodiscard]] std::optional<std::vector<uint8_t>> p2p_pop_sending_cmd(sending_queue& queue);

enum class p2p_read_phase { head, body, data_result, data_head, data, trailer };

class p2p_data_pipe final : public data_pipe, public ptl_owner {
 public:
  explicit p2p_data_pipe(p2p_resource& peer) : data_pipe{pipe_type::p2p, peer} {}

  void on_connect(ptl_device& device, result code) override;
  void on_send(ptl_device& device, result code, size_t length) override;
  void on_recv(ptl_device& device, read_kind kind, result code, std::span<const uint8_t> bytes) override;

  std::unique_ptr<ptl_device> device;
  uint32_t pipe_id = 0;
  uint32_t peer_version = 0;
  bool cancel_pending = false;
  bool ever_unchoked = false;
  std::deque<uint32_t> requests;  // the units asked for, oldest first

  // The frame being read.
  p2p_read_phase phase = p2p_read_phase::head;
  std::vector<uint8_t> frame;
  uint32_t frame_length = 0;

  // The unit being received.
  bool keep_data = true;
  data_buffer unit;
  uint32_t unit_length = 0;
  uint32_t unit_received = 0;
  uint32_t waiting_bytes = 0;  // of a response whose data waits for a buffer

  sending_queue queue;
  bool sending = false;
  speed_calculator speed;
  scoped_timer keepalive_timer;
  scoped_timer buffer_timer;
};

// How the module finds the task of a content; the engine fills it.
struct p2p_task_lookup {
  std::function<bool(const content_id& gcid)> has_task;
  std::function<connect_manager*(const content_id& gcid, uint32_t& file_index)> find_connect_manager;
};

result init_p2p_module(p2p_task_lookup lookup);
void uninit_p2p_module();

result p2p_resource_create(std::unique_ptr<p2p_resource>& created, const peer_source& peer);

// The hash under which the connect manager keeps peers. FAILURE unless the id has 16 characters.
result get_peer_hash_value(std::string_view peer_id, uint32_t address, uint16_t port, uint32_t& hash);

// The pipe's side of the protocol, in p2p_pipe.cpp.
result p2p_pipe_open(p2p_data_pipe& pipe);
result p2p_pipe_change_ranges(p2p_data_pipe& pipe, range units, bool cancel);
// A peer that connected to this host, once the connect manager has taken its pipe.
result p2p_handle_passive_connect(p2p_data_pipe& pipe);
[[nodiscard]] bool p2p_task_exists(const content_id& gcid);

// Called with the first command of a connection that a peer opened to this host.
result p2p_handle_passive_accept(std::unique_ptr<ptl_device>& device, std::span<const uint8_t> command);

}  // namespace dravex
