#include "formats/bt_peer_identity.h"

#include <arpa/inet.h>

#include <numeric>
#include <string>

#include <gtest/gtest.h>

#include "platform/bytes.h"

namespace dravex::test {
namespace {

std::string escaped(std::string_view bytes, size_t capacity, result& outcome) {
  std::string out(capacity, '\0');
  size_t written = 99;
  outcome = bt_escape_string(bytes_of(bytes), {out.data(), out.size()}, written);
  out.resize(written);
  return out;
}

TEST(BtPeerIdentity, EscapesAllButLettersAndDigitsAndStopsAtTheCapacity) {
  const struct {
    std::string_view bytes;
    size_t capacity;
    std::string_view text;
    result outcome;
  } cases[] = {
      {"A-\xFF", 16, "A%2D%FF", SUCCESS},
      {"A-\xFF", 7, "A%2D%FF", SUCCESS},
      {"A-\xFF", 5, "A%2D%", BUFFER_OVERFLOW},
      {{"z9 \x00~", 5}, 32, "z9%20%00%7E", SUCCESS},
      {"", 0, "", SUCCESS},
  };
  for (const auto& [bytes, capacity, text, outcome] : cases) {
    SCOPED_TRACE(text);
    result got = FAILURE;
    EXPECT_EQ(escaped(bytes, capacity, got), text);
    EXPECT_EQ(got, outcome);
  }
}

TEST(BtPeerIdentity, KeepsOnePeerIdForTheProcess) {
  std::array<uint8_t, 20> first{};
  std::array<uint8_t, 20> second{};
  std::array<uint8_t, 19> short_buffer{};
  ASSERT_EQ(bt_get_local_peerid(first), SUCCESS);
  ASSERT_EQ(bt_get_local_peerid(second), SUCCESS);
  EXPECT_EQ(first, second);
  EXPECT_EQ(text_of(first).substr(0, 8), "-UT3000-");
  EXPECT_TRUE(bt_is_UT_peer(first));
  EXPECT_EQ(bt_get_local_peerid(short_buffer), FAILURE);
}

TEST(BtPeerIdentity, RecognisesClientsByTheirPrefix) {
  const struct {
    std::string_view peer_id;
    bool bitcomet;
    bool ut;
  } cases[] = {
      {"-BC0150-abcdefghijkl", true, false},  {"exbc0150abcdefghijkl", true, false},
      {"-bc0150-abcdefghijkl", false, false}, {"-UT3550-abcdefghijkl", false, true},
      {"-TR3000-abcdefghijkl", false, false}, {"-B", false, false},
  };
  for (const auto& [peer_id, bitcomet, ut] : cases) {
    SCOPED_TRACE(peer_id);
    EXPECT_EQ(bt_is_bitcomet_peer(bytes_of(peer_id)), bitcomet);
    EXPECT_EQ(bt_is_UT_peer(bytes_of(peer_id)), ut);
  }
}

TEST(BtPeerIdentity, KeysAPeerByHashAddressAndPort) {
  sha1_digest info_hash{};
  std::iota(info_hash.begin(), info_hash.end(), uint8_t{1});
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  // Worked by hand over the 26 bytes: hash, 7F 00 00 01, then the port low byte first.
  EXPECT_EQ(bt_get_peer_hash_value(loopback, 6881, info_hash), 241157850U);
  EXPECT_EQ(bt_get_peer_hash_value(loopback, 6882, info_hash), 241157834U);
  EXPECT_EQ(bt_get_peer_hash_value(loopback, 6881, info_hash),
            bt_get_peer_hash_value(loopback, 6881, info_hash));
}

}  // namespace
}  // namespace dravex::test
