/*
 * Checks how the client describes itself to peers and how it tells kinds of client apart by their
 * user hash. The local peer is shared state: the first test sets its UDP port before initialising
 * it, and clears it again at the end.
 */
#include "emule/emule_module.h"

#include <gtest/gtest.h>

namespace dravex::test {
namespace {

TEST(EmuleLocalPeer, DescribesItselfInTheOrderPeersRead) {
  emule_get_local_peer().udp_port = 0;
  ASSERT_EQ(emule_init_local_peer(), SUCCESS);
  const emule_local_peer& peer = emule_get_local_peer();
  EXPECT_EQ(emule_get_user_id_type(peer.user_hash), emule_user_kind::THIS_KIND);
  EXPECT_EQ(peer.tags.get("\xF9")->number, 0U);

  std::string names;
  for (const auto& [name, tag] : peer.tags) names += name;
  EXPECT_EQ(names, "\x01\x11U\xF9\xFA\xFB\xFE");
  byte_writer out;
  ASSERT_EQ(emule_tag_list_to_buffer(peer.tags, out), SUCCESS);
  // size() of the tag list is its encoded length in bytes, not the number of tags, which is seven
  // here.
  EXPECT_EQ(out.size(), peer.tags.size());
  emule_uninit_local_peer();
  EXPECT_TRUE(emule_get_local_peer().tags.empty());
}

TEST(EmuleLocalPeer, TellsClientKindsByTheirMarks) {
  md4_digest hash{};
  const struct {
    uint8_t kind;
    uint8_t mark;
    emule_user_kind expected;
  } cases[] = {{'M', 'L', emule_user_kind::MARKED_ML},
               {14, 'o', emule_user_kind::THIS_KIND},
               {13, 'n', emule_user_kind::MARKED_13N},
               {14, 'n', emule_user_kind::OTHER}};
  // Bytes 5 and 14 decide together: 14 with 'o' is our kind, but 14 with 'n' matches no known pair
  // and falls to OTHER.
  for (const auto& [kind, mark, expected] : cases) {
    hash[5] = kind;
    hash[14] = mark;
    EXPECT_EQ(emule_get_user_id_type(hash), expected);
  }
}

}  // namespace
}  // namespace dravex::test
