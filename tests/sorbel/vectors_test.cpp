// The published test vectors of every algorithm that the library carries.
#include <gtest/gtest.h>
#include <sorbel/md5.h>
#include <sorbel/sha1.h>
#include <sorbel/stat_crypto.h>
#include <sorbel/table_aes.h>
#include <sorbel/text_codecs.h>

#include "sorbel/fixtures.h"

namespace sorbel::test {
namespace {

std::string unhex(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string{text.substr(i, 2)}, nullptr, 16));
  return bytes;
}

std::string sha1_hex(const std::string& message) {
  SHA1Context context{};
  SHA1Reset(context);
  SHA1Input(context, bytes_of(message).data(), static_cast<uint32_t>(message.size()));
  EXPECT_EQ(SHA1Result(context), 1);
  return digest_hex(context);
}

// FIPS 197, appendix C: one plaintext under keys of three sizes.
TEST(Vectors, TableAesMatchesFips197) {
  const std::string plaintext = unhex("00112233445566778899aabbccddeeff");
  const struct {
    int32_t bits;
    const char* ciphertext;
  } cases[] = {{128, "69c4e0d86a7b0430d8cdb78070b4c55a"},
               {192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
               {256, "8ea2b7ca516745bfeafc49904b496089"}};
  for (const auto& [bits, ciphertext] : cases) {
    SCOPED_TRACE(bits);
    std::string key;
    for (int32_t i = 0; i < bits / 8; ++i) key += static_cast<char>(i);
    aes_context context{};
    ASSERT_EQ(aes_set_key(context, bytes_of(key).data(), bits), 0);
    EXPECT_EQ(context.nr, bits / 32 + 6);
    std::array<uint8_t, 16> enciphered{};
    std::array<uint8_t, 16> deciphered{};
    aes_encrypt(context, bytes_of(plaintext).first<16>(), enciphered);
    EXPECT_EQ(hex({reinterpret_cast<const char*>(enciphered.data()), 16}), ciphertext);
    aes_decrypt(context, enciphered, deciphered);
    EXPECT_EQ(std::string(deciphered.begin(), deciphered.end()), plaintext);
  }
}

// SP 800-38A, F.1.5 and F.1.6: ECB-AES256 over four blocks.
TEST(Vectors, OpensslAesEcbMatchesSp800_38a) {
  const std::string key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const std::string plaintext = unhex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const std::string ciphertext =
      "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
      "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7";
  std::string out(64, '\0');
  int32_t length = 0;
  ASSERT_EQ(aes_ecb_encrypt(bytes_of(plaintext).data(), 64, reinterpret_cast<uint8_t*>(out.data()), &length,
                            bytes_of(key).data()),
            0);
  EXPECT_EQ(length, 64);
  EXPECT_EQ(hex(out), ciphertext);

  const std::string sealed = unhex(ciphertext);
  length = 64;
  ASSERT_EQ(aes_ecb_decrypt(bytes_of(sealed).data(), 64, reinterpret_cast<uint8_t*>(out.data()), &length,
                            bytes_of(key).data()),
            0);
  EXPECT_EQ(length, 64);
  EXPECT_EQ(out, plaintext);
}

// FIPS 180: the one-block, two-block and long messages.
TEST(Vectors, Sha1MatchesFips180) {
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1_hex(std::string(1'000'000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// RFC 1321, appendix A.5.
TEST(Vectors, Md5MatchesRfc1321) {
  const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [message, digest] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(MD5{std::string{message}}.toString(), digest);
  }
}

// RFC 4648, section 10.
TEST(Vectors, CodecsMatchRfc4648) {
  const struct {
    const char* bytes;
    const char* base64;
    const char* base16;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "66"},
      {"fo", "Zm8=", "666F"},
      {"foo", "Zm9v", "666F6F"},
      {"foob", "Zm9vYg==", "666F6F62"},
      {"fooba", "Zm9vYmE=", "666F6F6261"},
      {"foobar", "Zm9vYmFy", "666F6F626172"},
  };
  for (const auto& [bytes, base64, base16] : cases) {
    SCOPED_TRACE(bytes);
    const std::string text{bytes};
    EXPECT_EQ(base64_encode(bytes_of(text).data(), static_cast<uint32_t>(text.size())), base64);
    EXPECT_EQ(base64_decode(base64), text);
    EXPECT_EQ(StringS2Hex(text), base16);
    EXPECT_EQ(StringHex2S(base16), text);
  }
}

}  // namespace
}  // namespace sorbel::test
