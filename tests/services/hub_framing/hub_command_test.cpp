// The framing of service commands, checked against OpenSSL's AES.

#include "services/hub_framing/hub_command.h"

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "services/openssl_framing.h"

namespace dravex::test {
namespace {

std::vector<uint8_t> bytes_from(std::string_view text) {
  const auto span = bytes_of(text);
  return {span.begin(), span.end()};
}

TEST(HubFraming, EnciphersAsAServerDeciphers) {
  // A length field of 60 leaves 12 bytes for the last block: 12 plain bytes, 64 enciphered.
  for (const size_t rest : {size_t{0}, size_t{1}, size_t{16}, size_t{32}, size_t{60}}) {
    SCOPED_TRACE(rest);
    const std::string plain = hub_packet(7, std::string(rest, 'r'));
    std::vector<uint8_t> command = bytes_from(plain);
    ASSERT_EQ(aes_encrypt(command), SUCCESS);
    const size_t sealed = (rest / 16 + 1) * 16;
    EXPECT_EQ(command.size(), 12 + sealed);
    EXPECT_EQ(command[8], sealed);  // the length field, little-endian
    EXPECT_EQ(openssl_decipher(text_of(command)),
              plain.substr(0, 8) + std::string{text_of(command)}.substr(8, 4) + plain.substr(12));
  }
}

TEST(HubFraming, DeciphersWhatAServerEnciphersAndRefusesTheRest) {
  const std::string plain = hub_packet(9, "a reply body");
  std::vector<uint8_t> reply = bytes_from(openssl_encipher(plain));
  ASSERT_EQ(aes_decrypt(reply), SUCCESS);
  EXPECT_EQ(std::string{text_of(reply)}.substr(12), "a reply body");

  std::vector<uint8_t> bare = bytes_from(plain.substr(0, 12));
  EXPECT_NE(aes_decrypt(bare), SUCCESS);  // nothing behind the prefix to decipher
  std::vector<uint8_t> bad_padding = bytes_from(openssl_encipher(plain, true));
  EXPECT_NE(aes_decrypt(bad_padding), SUCCESS);
  std::vector<uint8_t> short_command = bytes_from("eleven byte");
  EXPECT_NE(aes_encrypt(short_command), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
