// The obfuscated server link from the client's side: the key exchange's arithmetic against values worked out
// by another big-number implementation, and what a server that answers wrongly gets.

#include "emule/emule_obfuscation.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "emule/emule_obfuscation_number.h"
#include "platform/codecs/hex.h"
#include "platform/codecs/md5.h"

namespace dravex::test {
namespace {

constexpr std::string_view PRIME_HEX =
    "f2bf52c55f587add5371a936e886eb3c6217a33ec34cb40dc73a41a643affce721fc286366535bdbce259f2286da4a91"
    "b207cbaa5255d4f61cceaed45ad5e0747df7781828105f340f762387f88b289142fb42688f05150f548b5f436af70df3";

// Takes the digits most significant first, two to a byte. The text must hold at least twice
// DH768_BYTES digits, since its length is not checked.
dh768_number number_of(std::string_view hex) {
  std::array<uint8_t, DH768_BYTES> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(ka_hex_2_int(hex[2 * i]) << 4U | ka_hex_2_int(hex[2 * i + 1]));
  }
  return dh768_decode(bytes);
}

// Lower case throughout, so that the comparison with the expected literals does not hang on the
// case that str2hex writes.
std::string hex_of(const dh768_number& number) {
  std::string text = str2hex(dh768_encode(number));
  std::ranges::transform(text, text.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

TEST(EmuleObfuscationNumbers, PowersAgreeWithAnIndependentImplementation) {
  const dh768_number prime = number_of(PRIME_HEX);
  // Digit 0 is the least significant, so setting it alone makes the number 2.
  dh768_number two{};
  two[0] = 2;
  // The prime ends in f3, so taking 1 from the lowest digit gives f2 and needs no borrow from the
  // next.
  dh768_number prime_less_one = prime;
  prime_less_one[0] -= 1;
  // All 768 bits set is larger than the prime, whose top byte is f2, so the base has to be reduced
  // correctly along the way.
  dh768_number all_ones{};
  all_ones.fill(0xFFFFFFFF);

  const struct {
    const char* name;
    dh768_number base;
    std::vector<uint32_t> exponent;
    std::string_view expected;
  } cases[] = {
      // The private value 00 01 02 ... 0F, read as four little-endian digits.
      {"generator",
       two,
       {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C},
       "4c6f335e37c805a9a6e950ebe7524c479391fddca8ee70da8d1e20695f27382acaedf256a05d3f958f808f56011120663ec3b"
       "88c"
       "cf9739e26667fedb72ea2be23313795c6648e7508159a2fe41ac2faa5171ab251223398e3354e1d47f23e58d"},
      // -1 to an odd power is -1.
      {"minus one",
       prime_less_one,
       {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
       "f2bf52c55f587add5371a936e886eb3c6217a33ec34cb40dc73a41a643affce721fc286366535bdbce259f2286da4a91b207c"
       "baa"
       "5255d4f61cceaed45ad5e0747df7781828105f340f762387f88b289142fb42688f05150f548b5f436af70df2"},
      // A server's value may exceed the prime.
      {"base above the prime",
       all_ones,
       {0x90ABCDEF, 0x12345678},
       "599d4e47325dc8324b911604cb86d8c37326c5f159f12d701650f970330cc5c5bf318c9049e5d69037aba819817d1fee9caaa"
       "ffb"
       "3ebe56a02317dad28462045d5538b1b0b5b4b39ba23ca7fee3574882a84fd236292b013b7a455410cee12397"},
  };
  for (const auto& [name, base, exponent, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(hex_of(dh768_mod_exp(base, exponent, prime)), expected);
  }
}

TEST(EmuleObfuscation, OpensWithAFreshValueBehindAMarkerThatNoPacketStartsWith) {
  std::set<std::vector<uint8_t>> public_values;
  for (int round = 0; round < 8; ++round) {
    // A new encryptor each round, so the eight openings come from separate key exchanges.
    emule_server_encryptor encryptor;
    std::vector<uint8_t> opening;
    ASSERT_EQ(emule_server_encryptor_build_handshake(encryptor, opening), SUCCESS);
    EXPECT_EQ(encryptor.state, obfuscation_state::HANDSHAKE_SENT);
    // The fixed part is 1 marker byte, 96 bytes of public value and 1 byte of padding length, 98
    // in all. This must hold before byte 97 is read. With at most 15 bytes of padding the opening
    // never exceeds 113.
    ASSERT_GE(opening.size(), 98U);
    EXPECT_EQ(opening.size(), 98U + opening[97]);
    EXPECT_LE(opening[97], 15);
    for (const uint8_t marker : {0x00, 0xC5, 0xD4, 0xE3}) EXPECT_NE(opening[0], marker);
    public_values.emplace(opening.begin() + 1, opening.begin() + 97);
  }
  // The set drops duplicates, so a count of 8 means that no public value came up twice in the
  // eight rounds.
  EXPECT_EQ(public_values.size(), 8U);
}

TEST(EmuleObfuscation, RefusesAServerWhoseTrailerIsNotTheProtocolsOwn) {
  emule_server_encryptor encryptor;
  std::vector<uint8_t> opening;
  // The opening has to be built first: the server's key is answered with the private value chosen
  // here.
  ASSERT_EQ(emule_server_encryptor_build_handshake(encryptor, opening), SUCCESS);
  // A plain server answers with an eMule packet, not with a key and an enciphered magic value.
  std::vector<uint8_t> answer(OBFUSCATION_SERVER_KEY_BYTES, 0xE3);
  uint8_t padding = 0;
  EXPECT_EQ(emule_server_encryptor_recv_key(encryptor, answer, padding), EMULE_ERR_HANDSHAKE);
  std::vector<uint8_t> reply;
  // The refusal must last: asking for the reply after a failed key gives the same error and leaves
  // the buffer empty, so there is nothing to send to such a server.
  EXPECT_EQ(emule_server_encryptor_build_handshake_resp(encryptor, reply), EMULE_ERR_HANDSHAKE);
  EXPECT_TRUE(reply.empty());
}

}  // namespace
}  // namespace dravex::test
