// KAD packets as any node may send them, packed ones included when a host inflates them. What reads holds no
// more contacts than its count announced.
#include "services/dht/kad_packet.h"

#include "fuzz_input.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kad_message message;
  kad_direction direction = kad_direction::IGNORED;
  if (read_kad_message(fuzz::bytes_of(data, size), message, direction) != SUCCESS) return 0;
  DRAVEX_FUZZ_EXPECT(message.contacts.size() <= size / KAD_CONTACT_LENGTH);
  // An answer is sent whole or not at all: those that pass the packet limit are not rebuilt.
  constexpr size_t answer_head = 2 + KAD_ID_LENGTH + 1;
  if (message.opcode == kad_opcode::NODE2_RES && !message.contacts.empty() &&
      answer_head + message.contacts.size() * KAD_CONTACT_LENGTH <= KAD_MAX_PACKET) {
    std::vector<uint8_t> again;
    DRAVEX_FUZZ_EXPECT(kad_build_node_answer(message.target, message.contacts, again) == SUCCESS);
    kad_message read_back;
    kad_direction back_direction = kad_direction::IGNORED;
    DRAVEX_FUZZ_EXPECT(read_kad_message(again, read_back, back_direction) == SUCCESS);
    DRAVEX_FUZZ_EXPECT(read_back.contacts.size() == message.contacts.size());
  }
  return 0;
}
