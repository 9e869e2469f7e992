// Look-ups of a peer's super node: answers that count, and what the cache keeps of them.

#include "transfer/p2p_transfer_layer/super_node.h"

#include <optional>

#include <gtest/gtest.h>

#include "platform/codecs/byte_buffer.h"
#include "support/running_loop.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

// Both kinds of answer name a super node with an address and a port. The found byte is the one
// difference, so it alone must keep a negative answer out of the cache.
std::vector<uint8_t> peersn_answer(uint8_t found, const ptl_peer_id& wanted) {
  byte_writer out;
  out.le32(59).u8(255).u8(found).le32(0).le32(16).bytes(to_peer_id("SUPERNODE0000001"));
  out.bytes(std::vector<uint8_t>{127, 0, 0, 1}).le16(8000).le32(16).bytes(wanted).le32(0);
  return out.take();
}

TEST(SuperNode, CachesOnlyTheAnswersThatFoundThePeer) {
  running_loop loop{{.with_reactors = true,
                     .init =
                         [] {
                           // The look-ups start after the socket proxy and end before it.
                           DRAVEX_TRY(init_socket_proxy_module());
                           return ptl_init_get_peersn();
                         },
                     .uninit =
                         [] {
                           ptl_uninit_get_peersn();
                           uninit_socket_proxy_module();
                         }}};
  const ptl_peer_id peer = to_peer_id("WANTED0000000001");
  std::optional<result> outcome;
  loop.run([&] {
    ASSERT_EQ(ptl_get_peersn(peer, 1, [&](result code, ka_sockaddr) { outcome = code; }), SUCCESS);
    // The answer is handed in directly instead of arriving from the network, and the callback runs
    // inside this call, so the outcome can be checked on the next line.
    ASSERT_EQ(ptl_handle_get_peersn_resp(peersn_answer(0, peer)), SUCCESS);
    EXPECT_EQ(outcome, PTL_ERR_PEER_NOT_KNOWN);
    EXPECT_FALSE(ptl_is_peersn_in_cache(peer));

    // Clearing the outcome makes sure that the next check sees what the second look-up reported.
    outcome.reset();
    ASSERT_EQ(ptl_get_peersn(peer, 2, [&](result code, ka_sockaddr) { outcome = code; }), SUCCESS);
    ASSERT_EQ(ptl_handle_get_peersn_resp(peersn_answer(1, peer)), SUCCESS);
    EXPECT_EQ(outcome, SUCCESS);
    EXPECT_TRUE(ptl_is_peersn_in_cache(peer));
  });
  // A later look-up is answered from the cache, after the call has returned.
  std::optional<ka_sockaddr> cached;
  loop.run([&] {
    ASSERT_EQ(ptl_get_peersn(peer, 3,
                             [&](result code, ka_sockaddr at) {
                               if (code == SUCCESS) cached = at;
                             }),
              SUCCESS);
    // The callback must not run inside the look-up, even on a cache hit. It comes on a later turn
    // of the loop, which the wait below allows for.
    EXPECT_FALSE(cached);
  });
  EXPECT_TRUE(loop.run_until([&] { return cached.has_value(); }));
  // The callback gets the port in network order.
  loop.run([&] { EXPECT_EQ(cached->port, ka_htons(8000)); });
}

}  // namespace
}  // namespace dravex::test
