#include "platform/os/identity.h"

#include <gtest/gtest.h>

#include "platform/os/address.h"

namespace dravex {
namespace {

TEST(Identity, ThePeerIdComesFromTheFirstRealHardwareAddress) {
  const mac_address shared_virtual{0x00, 0x50, 0x56, 0xC0, 0x00, 0x01};
  const mac_address real{0x00, 0x1B, 0x63, 0x84, 0x45, 0xE6};
  EXPECT_FALSE(choose_physical_address(std::vector{mac_address{}, shared_virtual}));
  EXPECT_EQ(choose_physical_address(std::vector{shared_virtual, real}), real);
  EXPECT_EQ(make_peerid(real), "001B638445E6000X");
  EXPECT_EQ(make_peerid(std::nullopt), "XXXXXXXXXXXX000X");

  std::string peer_id;
  (void)get_peerid(peer_id);
  EXPECT_EQ(peer_id.size(), PEER_ID_LENGTH);
  set_peerid("0123456789ABCDEFGH");
  ASSERT_EQ(get_peerid(peer_id), SUCCESS);
  EXPECT_EQ(peer_id, "0123456789ABCDEV");
}

TEST(Identity, PrefersAPublicAddressAndElseTakesTheLastPrivateOne) {
  const auto address = [](const char* text) { return ka_inet_addr(text); };
  EXPECT_EQ(choose_local_ip(std::vector{address("192.168.1.5"), address("203.0.113.7")}),
            address("203.0.113.7"));
  EXPECT_EQ(choose_local_ip(std::vector{address("10.0.0.2"), address("192.168.1.5")}),
            address("192.168.1.5"));
  EXPECT_EQ(choose_local_ip(std::vector<uint32_t>{}), 0U);
  EXPECT_TRUE(ka_is_in_nat(address("172.16.0.1")));
  EXPECT_FALSE(ka_is_in_nat(address("172.32.0.1")));
}

}  // namespace
}  // namespace dravex
