// The bucket tree, identifiers and node keys, and the node file's format.

#include "services/dht/k_bucket.h"

#include <gtest/gtest.h>

#include "platform/codecs/crc16.h"
#include "platform/os/identity.h"
#include "services/dht/node_file.h"

namespace dravex::test {
namespace {

// A DHT identifier whose distance to the all-zero own identifier starts with the given bits.
k_distance id_with_prefix(std::string_view bits, uint8_t tail = 0) {
  // Prefix bits fill the identifier from its first bit and the tail fills the last byte, high bit
  // first. With "00101" and tail 3, bits 2, 4, 158 and 159 are set. The tail tells apart nodes
  // that share a prefix.
  k_distance id = k_distance::zeros(160);
  for (size_t i = 0; i < bits.size(); ++i) id.set_bit(i, bits[i] == '1');
  for (size_t i = 0; i < 8; ++i) id.set_bit(152 + i, ((tail >> (7 - i)) & 1) != 0);
  return id;
}

// Holds a tree whose own identifier is all zeros, so a node's XOR distance equals its identifier
// and the tests can place nodes by writing their leading bits.
class BucketTree : public ::testing::Test {
 protected:
  BucketTree() {
    params = {
        .max_level = 160, .min_level = 4, .k = 8, .split_distance = 1, .own_id = k_distance::zeros(160)};
    root = make_root_bucket(params);
  }

  // The address is the same for each node; tests that need to recognise an entry do so by its
  // port.
  result add(const k_distance& id, uint16_t port = 1) {
    return kb_add_node(*root, {.id = id, .ip = 1, .port = port});
  }

  bucket_params params;
  std::unique_ptr<k_bucket> root;
};

TEST_F(BucketTree, SplitsOnlyNearTheOwnIdentifier) {
  // Sixteen nodes whose distances start with 0010 end in two full leaves at level 5.
  for (uint8_t i = 0; i < 8; ++i) ASSERT_EQ(add(id_with_prefix("00101", i)), SUCCESS);
  // Tails 8 to 15 leave bit 4 at zero, so these eight fall under 00100 and not beside the first
  // eight under 00101.
  for (uint8_t i = 0; i < 8; ++i) ASSERT_EQ(add(id_with_prefix("0010", i + 8)), SUCCESS);
  EXPECT_EQ(kb_get_node_num(*root), 16U);
  // The leaf 00101 lies at level 5 with a prefix value of 5: full, and it may not split.
  k_bucket& leaf = kb_find_bucket_by_key(*root, id_with_prefix("00101"));
  EXPECT_EQ(leaf.nodes.size(), 8U);
  // Prefix 00101 has the value 5, above the split distance of 1, and level 5 is past min_level 4,
  // so a ninth node has nowhere to go.
  EXPECT_GT(leaf.prefix.value(), params.split_distance);
  EXPECT_EQ(add(id_with_prefix("00101", 99)), FAILURE);
  EXPECT_EQ(kb_get_node_num(*root), 16U);
}

TEST_F(BucketTree, MovesAKnownNodeToTheEndOfItsLeaf) {
  for (uint8_t i = 0; i < 3; ++i) ASSERT_EQ(add(id_with_prefix("1", i), i), SUCCESS);
  // The same identifier with port 7 updates the entry that had port 0. The ports then read 1, 2, 7
  // from front to back, and the size stays 3.
  ASSERT_EQ(add(id_with_prefix("1", 0), 7), SUCCESS);
  ASSERT_EQ(root->nodes.size(), 3U);
  EXPECT_EQ(root->nodes.back().port, 7);
  EXPECT_EQ(root->nodes.front().port, 1);
}

TEST_F(BucketTree, AimsTheSearchForAnEmptyBucketIntoThatBucket) {
  // Eight nodes of distance 10... and one of 11... split the root and its child 1; child 0 stays empty.
  for (uint8_t i = 0; i < 8; ++i) ASSERT_EQ(add(id_with_prefix("10", i)), SUCCESS);
  ASSERT_EQ(add(id_with_prefix("11", 50)), SUCCESS);
  uint32_t wanted = 3;
  std::vector<k_bucket*> empty;
  kb_get_bucket_list(*root, wanted, true, empty);
  ASSERT_FALSE(empty.empty());
  for (const k_bucket* leaf : empty) {
    k_distance target;
    ASSERT_EQ(kb_get_bucket_find_node_id(*leaf, target), SUCCESS);
    // Compares addresses, not contents: the lookup must return the very leaf that the target was
    // made for.
    EXPECT_EQ(&kb_find_bucket_by_key(*root, target), leaf) << "a search for the bucket must land in it";
  }
  k_distance target;
  // The root was split above and is no longer a leaf, so it has no search target.
  EXPECT_EQ(kb_get_bucket_find_node_id(*root, target), FAILURE);
}

TEST_F(BucketTree, DropsANodeThatTurnedOldTooOften) {
  ASSERT_EQ(add(id_with_prefix("1", 1)), SUCCESS);
  ASSERT_EQ(add(id_with_prefix("1", 2)), SUCCESS);
  root->nodes.front().old_count = 4;
  std::vector<k_node> old_nodes;
  // Listing the old nodes also prunes: the front node, with its count at 4, is removed from the
  // leaf and isn't reported.
  kb_get_old_node_list(*root, old_nodes);
  EXPECT_EQ(root->nodes.size(), 1U);
  EXPECT_TRUE(old_nodes.empty());  // the other was seen just now
}

// The 20 bytes are "OKR", twelve hex digits of the hardware address, "XXX" and a two-byte check
// value. The 16-byte form has no "XXX" and room for eleven digits only: 3 + 11 + 2.
TEST(NodeIdentity, CarriesThePrefixTheAddressAndACheckValue) {
  std::array<uint8_t, 20> dht{};
  std::array<uint8_t, 16> kad{};
  ASSERT_EQ(k_node_generate_id(dht), SUCCESS);
  ASSERT_EQ(k_node_generate_id(kad), SUCCESS);
  std::array<uint8_t, 9> tiny{};
  EXPECT_EQ(k_node_generate_id(tiny), FAILURE);
  const std::string dht_text{dht.begin(), dht.end() - 2};
  EXPECT_TRUE(dht_text.starts_with("OKR"));
  EXPECT_EQ(dht_text.substr(15), "XXX");
  EXPECT_EQ(std::string(kad.begin(), kad.begin() + 3), "OKR");
  // A machine without a readable hardware address skips this part; the prefix and check value are
  // tested regardless.
  if (mac_address mac{}; get_physical_address(mac) == SUCCESS) {
    EXPECT_EQ(dht_text.substr(3, 12).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(std::string(kad.begin() + 3, kad.begin() + 14), dht_text.substr(3, 11));
  }
  uint16_t check = ka_get_crc16(std::span{dht}.first(18));
  // The check value covers the first 18 bytes and is inverted when the local address is behind
  // NAT. It is stored low byte first, so 0x1234 would appear as 0x34, 0x12.
  if (ka_is_in_nat(ka_get_local_ip())) check = static_cast<uint16_t>(~check);
  EXPECT_EQ(dht[18] | dht[19] << 8, check);
}

TEST(NodeIdentity, KeysDependOnIdentifierAddressAndPortAlone) {
  const std::vector<uint8_t> id(20, 'a');
  EXPECT_EQ(dk_calc_key(1, 2, id), dk_calc_key(1, 2, id));
  EXPECT_NE(dk_calc_key(1, 2, id), dk_calc_key(1, 3, id));
  // Even the largest address and port leave the top bit clear, so a key fits into 31 bits.
  EXPECT_LE(dk_calc_key(0xFFFFFFFF, 0xFFFF, id), 0x7FFFFFFFU);
  EXPECT_EQ(dk_calc_key(1, 2, {}), 0U);
}

TEST(NodeFile, ReadsTheEntriesThatItsCountAnnouncesAndHolds) {
  const node_file written{.own_id = std::vector<uint8_t>(16, 'k'),
                          .entries = {{.ip = 0x0100007F, .port = 4672, .version = 8}, {.ip = 2, .port = 3}}};
  std::vector<uint8_t> bytes = write_node_file(dk_kind::KAD, written);
  // A 16-byte identifier, a four-byte count, then seven bytes an entry: four of address, two of
  // port, one of version. Two entries make 34 bytes.
  ASSERT_EQ(bytes.size(), 16U + 4 + 2 * 7);
  EXPECT_EQ(bytes[20], 0x7F);  // the address in network order, the port low byte first
  // 4672 is 0x1240, so 0x40 comes first, right after the address at offsets 20 to 23.
  EXPECT_EQ(bytes[24], 4672 & 0xFF);
  const node_file back = read_node_file(bytes, dk_kind::KAD);
  EXPECT_EQ(back.own_id, written.own_id);
  ASSERT_EQ(back.entries.size(), 2U);
  EXPECT_EQ(back.entries[0].port, 4672);
  EXPECT_EQ(back.entries[0].version, 8);
  bytes[16] = 3;  // three announced, two held
  EXPECT_EQ(read_node_file(bytes, dk_kind::KAD).entries.size(), 2U);
  // One byte short of a KAD identifier: the reader returns an empty one, not a partial one.
  bytes.resize(15);
  EXPECT_TRUE(read_node_file(bytes, dk_kind::KAD).own_id.empty());
}

}  // namespace
}  // namespace dravex::test
