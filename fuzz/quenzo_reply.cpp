// Replies of the offline-download service, as its client reads them behind their 20-byte header. Every
// string that a reader hands back lies inside the reply.
#include "fuzz_input.h"
#include "services/quenzo/quenzo_commands.h"

using namespace dravex;

namespace {

bool inside(std::span<const uint8_t> reply, std::string_view text) {
  const auto* begin = reinterpret_cast<const char*>(reply.data());
  return text.empty() || (text.data() >= begin && text.data() + text.size() <= begin + reply.size());
}

void check_query(std::span<const uint8_t> body) {
  quenzo_query_reply reply;
  if (read_query_reply(body, reply) != SUCCESS) return;
  for (const quenzo_download_entry& entry : reply.entries) {
    for (const std::string_view text : {entry.url, entry.referrer, entry.cookie, entry.peer_cid})
      DRAVEX_FUZZ_EXPECT(inside(body, text));
    for (const quenzo_peer_entry& peer : entry.peers) {
      DRAVEX_FUZZ_EXPECT(inside(body, peer.peer_id) && peer.peer_id.size() <= 16);
      DRAVEX_FUZZ_EXPECT(inside(body, peer.address) && peer.address.size() <= 16);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto body = fuzz::bytes_of(data, size);
  check_query(body);
  quenzo_commit_reply commit;
  (void)read_commit_new_reply(body, commit);
  (void)read_commit_bt_reply(body, commit);
  quenzo_bt_main_reply main_task;
  (void)read_query_bt_main_reply(body, main_task);
  return 0;
}
