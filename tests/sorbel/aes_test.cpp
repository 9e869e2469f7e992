#include <gtest/gtest.h>
#include <sorbel/stat_crypto.h>
#include <sorbel/table_aes.h>

#include "sorbel/fixtures.h"

namespace sorbel::test {
namespace {

const std::string KEY(32, 'k');

TEST(AesEcb, ZeroPadsAPartialLastBlock) {
  const std::string message(17, 'm');
  std::string sealed(32, '\0');
  int32_t length = 0;
  ASSERT_EQ(aes_ecb_encrypt(bytes_of(message).data(), 17, reinterpret_cast<uint8_t*>(sealed.data()), &length,
                            bytes_of(KEY).data()),
            0);
  EXPECT_EQ(length, 32);
  std::string opened(32, '\0');
  ASSERT_EQ(aes_ecb_decrypt(bytes_of(sealed).data(), 32, reinterpret_cast<uint8_t*>(opened.data()), &length,
                            bytes_of(KEY).data()),
            0);
  EXPECT_EQ(opened, message + std::string(15, '\0'));

  length = 5;
  EXPECT_EQ(aes_ecb_encrypt(nullptr, 0, nullptr, &length, bytes_of(KEY).data()), 0);
  EXPECT_EQ(length, 0);
}

TEST(AesEcb, DecryptionStopsAtTheCapacityAndRefusesPartialBlocks) {
  const std::string message(48, 'm');
  std::string sealed(48, '\0');
  int32_t length = 0;
  ASSERT_EQ(aes_ecb_encrypt(bytes_of(message).data(), 48, reinterpret_cast<uint8_t*>(sealed.data()), &length,
                            bytes_of(KEY).data()),
            0);
  const struct {
    int32_t in_length, capacity, result, out_length, opened;
  } cases[] = {
      {48, 32, -1, 32, 32}, {48, 47, -1, 47, 32}, {48, 48, 0, 48, 48}, {47, 48, -1, 48, 0}, {0, 48, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_length << " bytes into " << c.capacity);
    std::string opened(64, '\0');
    length = c.capacity;
    EXPECT_EQ(aes_ecb_decrypt(bytes_of(sealed).data(), c.in_length, reinterpret_cast<uint8_t*>(opened.data()),
                              &length, bytes_of(KEY).data()),
              c.result);
    EXPECT_EQ(length, c.out_length);
    EXPECT_EQ(opened.substr(0, static_cast<size_t>(c.opened)),
              message.substr(0, static_cast<size_t>(c.opened)));
    EXPECT_EQ(opened.substr(static_cast<size_t>(c.opened)),
              std::string(64 - static_cast<size_t>(c.opened), '\0'));
  }
}

// Runs first in its process: CTest gives every test one of its own.
TEST(TableAes, TheFirstKeySetupBuildsTheTablesEvenForABadSize) {
  if (do_init == 0) GTEST_SKIP() << "the tables were built by an earlier test";
  EXPECT_EQ(FSb[0], 0u);
  aes_context context{};
  context.nr = 99;
  EXPECT_EQ(aes_set_key(context, bytes_of(KEY).data(), 64), 1);
  EXPECT_EQ(context.nr, 99);
  EXPECT_EQ(do_init, 0);
  EXPECT_EQ(KT_init, 1);
  EXPECT_EQ(FSb[0], 0x63u);
  EXPECT_EQ(RSb[0x63], 0u);
  EXPECT_EQ(FT0[0], 0xC66363A5u);
  EXPECT_EQ(FT1[0], 0xA5C66363u);
  EXPECT_EQ(RCON[9], 0x36000000u);

  EXPECT_EQ(aes_set_key(context, bytes_of(KEY).data(), 256), 0);
  EXPECT_EQ(KT_init, 0);
  EXPECT_EQ(KT0[0], RT0[0x63]);
}

}  // namespace
}  // namespace sorbel::test
