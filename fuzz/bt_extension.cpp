// A stranger's extension handshake, as a magnet task's pipe takes it: one that is accepted asks for every
// piece of the size that it announced, under the peer's own number, and never for more than a torrent's
// metadata may have.
#include <filesystem>
#include <utility>

#include "bittorrent/bt_magnet_peers.h"
#include "bittorrent/bt_wire_messages.h"
#include "core/connect_manager/data_pipe.h"
#include "fuzz_input.h"
#include "scratch_files.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::scratch_folder folder;
  bt_magnet_task magnet;
  magnet.directory = folder.path() + "/";
  magnet.metadata.init(magnet.directory, sha1_digest{});
  resource peer{resource_type::bt};
  const data_pipe pipe{pipe_type::bt, peer};
  std::vector<uint8_t> payload{0};
  payload.insert(payload.end(), data, data + size);
  std::vector<std::vector<uint8_t>> sent;
  const result taken = bt_magnet_take_extended(
      magnet, pipe, payload, [&](std::vector<uint8_t> message) { sent.push_back(std::move(message)); });
  if (taken != SUCCESS) {
    DRAVEX_FUZZ_EXPECT(sent.empty());
    return 0;
  }
  bt_ex_handshake handshake;
  DRAVEX_FUZZ_EXPECT(bt_extract_ex_handshake_cmd(fuzz::bytes_of(data, size), handshake) == SUCCESS);
  DRAVEX_FUZZ_EXPECT(handshake.metadata_id && handshake.metadata_size);
  const size_t pieces = (*handshake.metadata_size + BT_METADATA_PIECE_SIZE - 1) / BT_METADATA_PIECE_SIZE;
  DRAVEX_FUZZ_EXPECT(sent.size() == pieces && pieces >= 1 && pieces <= MAX_METADATA_PIECES);
  for (size_t piece = 0; piece < sent.size(); ++piece) {
    DRAVEX_FUZZ_EXPECT(sent[piece] ==
                       bt_build_metadata_request_cmd(static_cast<uint8_t>(*handshake.metadata_id),
                                                     static_cast<uint32_t>(piece)));
  }
  DRAVEX_FUZZ_EXPECT(bt_magnet_logic_get_metadata_type(magnet, pipe) == *handshake.metadata_id);
  return 0;
}
