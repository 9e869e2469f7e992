// The eMule peer pipe: downloads ranges of an eMule task's file from one peer over a socket device. It says
// hello, learns the peer's parts and hash set, asks to be uploaded to, waits in the peer's queue, requests
// two units at a time and hands each whole unit to the data manager; on the same connection it serves the
// peer's own requests. A peer that drops us from a connection while we wait in its queue keeps our place
// through UDP reasks, until we connect again. The connect manager of the shipped configuration makes no
// such pipe. Core thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/connect_manager/data_pipe.h"
#include "core/data_manager/data_buffer.h"
#include "emule/emule_data_manager.h"
#include "emule/emule_peer_messages.h"
#include "emule/emule_socket_device.h"
#include "emule/emule_task.h"
#include "emule/emule_upload.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/os/speed_calculator.h"

namespace dravex {

enum class emule_pipe_state : uint8_t { CREATED, CONNECTING, CONNECTED, QUEUED, DOWNLOADING, FAILED };

inline constexpr uint32_t NOT_QUEUED = 0xFFFFFFFF;
inline constexpr uint32_t MAX_UNITS_REQUESTED = 2;

struct emule_data_pipe : data_pipe {
  emule_data_pipe(emule_peer_resource& peer_source, emule_data_manager& manager)
      : data_pipe{pipe_type::emule, peer_source}, data{manager} {}

  emule_data_manager& data;
  emule_pipe_state pipe_state = emule_pipe_state::CREATED;
  emule_socket_device_ptr device;
  emule_hello peer;
  uint32_t queue_rank = NOT_QUEUED;
  uint32_t last_rank_time = 0;  // seconds, of the last rank that came over the connection
  scoped_timer reask;           // while the peer keeps our place without a connection
  result error = SUCCESS;
  // For a pipe that no connect manager holds: told once the pipe has failed.
  std::function<void(emule_data_pipe&)> ended;

  // What arrives: the frame in hand, then the data of a sending-part message.
  std::vector<uint8_t> held;
  emule_frame_head head;
  uint64_t data_at = 0;    // file offset of the next data byte
  uint64_t data_left = 0;  // of the message in hand
  data_buffer unit_buffer;
  uint32_t filled = 0;         // bytes of the first unit of the download range
  std::vector<uint8_t> spill;  // bytes of the next unit, which came before its buffer
  scoped_timer buffer_retry;
  speed_calculator received;  // of the data bytes, for the connect manager's choices

  std::shared_ptr<emule_upload> upload;
};

// The pipe kind's row, for the core's start.
void emule_register_pipe_kind();

[[nodiscard]] std::unique_ptr<emule_data_pipe> emule_pipe_create(emule_peer_resource& peer,
                                                                 emule_data_manager& data);
// Connects to the peer's address. A peer with a server's id is asked, through our server when it is the
// peer's, to call us back, and otherwise reached over the reliable UDP transport by its user hash.
[[nodiscard]] result emule_pipe_open(emule_data_pipe& pipe);
void emule_pipe_close(emule_data_pipe& pipe);
// Only while downloading: the pipe's uncompleted ranges become these, and it requests from them.
[[nodiscard]] result emule_pipe_change_ranges(emule_data_pipe& pipe, range units);

void emule_pipe_change_state(emule_data_pipe& pipe, emule_pipe_state state);

// Connections that peers open to us. A pipe that asked a server for a call back takes the peer's hello, and
// answers it. A peer that asks for our file has had its hello answered; its pipe takes the frame that named
// the file, and with `download` asks the peer for the file in turn.
[[nodiscard]] emule_data_pipe* emule_find_wait_accept_pipe(uint32_t client_id, uint32_t server_ip,
                                                           uint16_t server_port);
void emule_pipe_accept_hello(emule_data_pipe& pipe, emule_socket_device_ptr device, emule_hello hello);
void emule_pipe_accept_request(emule_data_pipe& pipe, emule_socket_device_ptr device, emule_hello hello,
                               std::vector<uint8_t> frame, bool download);

// The pipes that wait in a peer's queue, by the address and UDP port of the peer.
[[nodiscard]] emule_data_pipe* emule_download_queue_find(ka_sockaddr peer);
// A datagram of the module's UDP socket that began with 0xC5, without that byte.
void emule_handle_recv_udp_cmd(std::span<const uint8_t> datagram, ka_sockaddr from);

// A sending-part message, which takes one of the process's send slots.
[[nodiscard]] bool is_data_message(std::span<const uint8_t> message);

}  // namespace dravex
