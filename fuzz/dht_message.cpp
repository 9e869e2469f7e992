// DHT messages as any node may send them. What reads holds fields of the sizes that handlers rely on.
#include "services/dht/dht_message.h"

#include "fuzz_input.h"

using namespace dravex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dht_message message;
  if (read_dht_message(fuzz::bytes_of(data, size), message) != SUCCESS) return 0;
  if (message.kind == dht_message_kind::QUERY) {
    DRAVEX_FUZZ_EXPECT(!message.query.transaction.empty() &&
                       message.query.transaction.size() <= DHT_MAX_TRANSACTION);
    std::vector<uint8_t> reply;
    DRAVEX_FUZZ_EXPECT(dht_build_id_reply(message.query.transaction, message.query.sender, reply) == SUCCESS);
  }
  if (message.kind == dht_message_kind::REPLY) {
    DRAVEX_FUZZ_EXPECT(!message.reply.nodes || message.reply.nodes->size() % DHT_NODE_INFO_LENGTH == 0);
    DRAVEX_FUZZ_EXPECT(!message.reply.token || message.reply.token->size() <= DHT_MAX_TOKEN);
  }
  return 0;
}
