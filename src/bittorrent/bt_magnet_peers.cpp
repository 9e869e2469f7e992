// A peer pipe in metadata mode: the extension handshake, and the metadata pieces it asks for and takes.
#include "bittorrent/bt_magnet_peers.h"

#include "bittorrent/bt_peer_pipe.h"
#include "bittorrent/bt_wire_messages.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"

namespace dravex {
namespace {

constexpr uint8_t EX_HANDSHAKE_ID = 0;
// The number that our extension handshake gives "ut_metadata": the peer sends its pieces under it.
constexpr uint8_t OUR_METADATA_ID = 3;

result take_ex_handshake(bt_magnet_task& magnet, const data_pipe& pipe, std::span<const uint8_t> dictionary,
                         const bt_message_sender& send) {
  bt_ex_handshake handshake;
  DRAVEX_TRY(bt_extract_ex_handshake_cmd(dictionary, handshake));
  const uint32_t size = handshake.metadata_size.value_or(0);
  const uint32_t pieces = (size + BT_METADATA_PIECE_SIZE - 1) / BT_METADATA_PIECE_SIZE;
  if (size == 0 || pieces > MAX_METADATA_PIECES) return BT_ERR_MESSAGE_TOO_LONG;
  // The peer's number goes into a byte of every request.
  if (!handshake.metadata_id || *handshake.metadata_id > UINT8_MAX) return FAILURE;
  const auto metadata_id = static_cast<uint8_t>(*handshake.metadata_id);
  DRAVEX_TRY(bt_magnet_data_manager_set_metadata_size(magnet, pipe, size));
  bt_magnet_logic_set_metadata_type(magnet, pipe, metadata_id);
  for (uint32_t piece = 0; piece < pieces; ++piece) send(bt_build_metadata_request_cmd(metadata_id, piece));
  return SUCCESS;
}

bt_message_sender sender_of(bt_data_pipe& pipe) {
  return [&pipe](std::vector<uint8_t> message) { bt_pipe_send(pipe, std::move(message)); };
}

result on_handshake(bt_data_pipe& pipe) {
  bt_magnet_send_ex_handshake(sender_of(pipe));
  return SUCCESS;
}

// A pipe whose task has its torrent now says nothing more that matters: its connect manager closes it.
result on_extended(bt_data_pipe& pipe, std::span<const uint8_t> payload) {
  bt_magnet_task* magnet = bt_magnet_task_of(pipe);
  return magnet ? bt_magnet_take_extended(*magnet, pipe, payload, sender_of(pipe)) : SUCCESS;
}

void on_close(bt_data_pipe& pipe) {
  bt_magnet_pipe_closed(pipe);
}

}  // namespace

void bt_register_magnet_hooks() {
  bt_set_magnet_hooks({.on_handshake = on_handshake, .on_extended = on_extended, .on_close = on_close});
}

void bt_magnet_send_ex_handshake(const bt_message_sender& send) {
  send(bt_build_ex_handshake_cmd(ptl_get_local_tcp_port()));
}

result bt_magnet_take_extended(bt_magnet_task& magnet, const data_pipe& pipe,
                               std::span<const uint8_t> payload, const bt_message_sender& send) {
  if (payload.empty()) return FAILURE;
  const std::span<const uint8_t> body = payload.subspan(1);
  switch (payload[0]) {
    case EX_HANDSHAKE_ID: return take_ex_handshake(magnet, pipe, body, send);
    case OUR_METADATA_ID: {
      bt_metadata_piece piece;
      DRAVEX_TRY(bt_extract_metadata(body, piece));
      return bt_magnet_data_manager_write_data(magnet, pipe, piece.piece, piece.data);
    }
    default: return SUCCESS;  // extensions that this engine does not speak
  }
}

}  // namespace dravex
