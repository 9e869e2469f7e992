// The first command of a connection that a peer opens to this host, read as the acceptor reads it: in the
// pieces that it asks for, then as a handshake or a control command.
#include "fuzz_input.h"
#include "transfer/p2p_data_pipe/p2p_frames.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input = fuzz::bytes_of(data, size);
  size_t taken = std::min(input.size(), FRAME_HEAD_SIZE);
  for (;;) {
    const first_command_need need = ptl_first_command_need(input.first(taken));
    if (need.refused) return 0;
    DRAVEX_FUZZ_EXPECT(taken + need.more <= MAX_FIRST_COMMAND);
    if (need.more == 0) break;
    if (taken + need.more > input.size()) return 0;  // the peer went quiet
    taken += need.more;
  }
  const auto command = input.first(taken);
  p2p_handshake handshake;
  if (extract_handshake_cmd(command, handshake) == SUCCESS) {
    DRAVEX_FUZZ_EXPECT(handshake.peer_id.size() == 16);
    DRAVEX_FUZZ_EXPECT(handshake.local_address.size() <= 23 && handshake.trailer.size() <= 255);
  }
  uint32_t sequence = 0;
  (void)ptl_extract_control_cmd(command, sequence);
  return 0;
}
