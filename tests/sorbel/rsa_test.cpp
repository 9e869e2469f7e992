#include <limits>

#include <gtest/gtest.h>
#include <sorbel/stat_crypto.h>

#include "sorbel/fixtures.h"
#include "support/files.h"

namespace sorbel::test {
namespace {

constexpr int32_t MODULUS_BYTES = 256;

class Rsa : public ::testing::Test {
 protected:
  void SetUp() override { tool.make_key_pair("key"); }

  std::string decrypt_with_data(const std::string& ciphertext, const std::string& der,
                                int32_t& result) const {
    std::string out(MODULUS_BYTES, '\0');
    int32_t length = -7;
    result = rsa_pkcs1_private_decrypt_with_data(
        bytes_of(ciphertext).data(), static_cast<int32_t>(ciphertext.size()),
        reinterpret_cast<uint8_t*>(out.data()), &length, bytes_of(der).data(), der.size());
    out.resize(result == 0 ? static_cast<size_t>(length) : 0);
    return out;
  }

  std::string decrypt_with_pem(const std::string& ciphertext, const std::string& pem, int32_t& result) const {
    std::string out(MODULUS_BYTES, '\0');
    int32_t length = -7;
    result = rsa_pkcs1_private_decrypt_with_pem(bytes_of(ciphertext).data(),
                                                static_cast<int32_t>(ciphertext.size()),
                                                reinterpret_cast<uint8_t*>(out.data()), &length, pem.c_str());
    out.resize(result == 0 ? static_cast<size_t>(length) : 0);
    return out;
  }

  openssl_tool tool;
};

TEST_F(Rsa, OpensWhatTheOpensslCommandSealedWithEitherKeyForm) {
  const std::string plaintext = "a session key";
  const std::string sealed = tool.rsa_encrypt(plaintext, "key");
  int32_t result = -1;
  EXPECT_EQ(decrypt_with_data(sealed, tool.read("key.der"), result), plaintext);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(decrypt_with_pem(sealed, tool.path("key.pem"), result), plaintext);
  EXPECT_EQ(result, 0);
}

TEST_F(Rsa, SealsWhatTheOpensslCommandOpens) {
  const std::string plaintext(MODULUS_BYTES - 11, 'x');  // the most that PKCS#1 v1.5 padding leaves room for
  const std::string der = tool.read("key.pub.der");
  std::string sealed(MODULUS_BYTES, '\0');
  int32_t length = 0;
  ASSERT_EQ(rsa_pkcs1_public_encrypt_with_data(
                bytes_of(plaintext).data(), static_cast<int32_t>(plaintext.size()),
                reinterpret_cast<uint8_t*>(sealed.data()), &length, bytes_of(der).data(), der.size()),
            0);
  EXPECT_EQ(length, MODULUS_BYTES);
  EXPECT_EQ(tool.rsa_decrypt(sealed, "key"), plaintext);

  length = 0;
  ASSERT_EQ(rsa_pkcs1_public_encrypt_with_pem(bytes_of(plaintext).data(), 3,
                                              reinterpret_cast<uint8_t*>(sealed.data()), &length,
                                              tool.path("key.pub.pem").c_str()),
            0);
  EXPECT_EQ(length, MODULUS_BYTES);
  EXPECT_EQ(tool.rsa_decrypt(sealed, "key"), "xxx");
}

TEST_F(Rsa, RefusesBadKeysAndLengthsWithoutAsking) {
  tool.make_key_pair("other");
  tool.run({"genrsa", "-aes256", "-passout", "pass:secret", "-out", "locked.pem", "2048"});
  tool.write("garbage.pem", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n");
  const std::string sealed = tool.rsa_encrypt("a session key", "key");
  const std::string der = tool.read("key.der");

  int32_t result = 0;
  const struct {
    const char* name;
    std::string ciphertext;
    std::string der;
  } with_data[] = {
      {"another key", sealed, tool.read("other.der")},
      {"a cut key", sealed, der.substr(0, der.size() / 2)},
      {"the public key", sealed, tool.read("key.pub.der")},
      {"a cut ciphertext", sealed.substr(0, MODULUS_BYTES - 1), der},
      {"a longer ciphertext", sealed + "x", der},
      {"an empty ciphertext", "", der},
  };
  for (const auto& [name, ciphertext, key] : with_data) {
    SCOPED_TRACE(name);
    EXPECT_EQ(decrypt_with_data(ciphertext, key, result), "");
    EXPECT_EQ(result, -1);
  }
  for (const char* pem : {"missing.pem", "garbage.pem", "locked.pem", "key.pub.pem"}) {
    SCOPED_TRACE(pem);
    EXPECT_EQ(decrypt_with_pem(sealed, tool.path(pem), result), "");
    EXPECT_EQ(result, -1);
  }

  const std::string too_long(MODULUS_BYTES - 10, 'x');
  std::string out(MODULUS_BYTES, '\0');
  int32_t length = 0;
  auto* const out_bytes = reinterpret_cast<uint8_t*>(out.data());
  EXPECT_EQ(
      rsa_pkcs1_public_encrypt_with_pem(bytes_of(too_long).data(), static_cast<int32_t>(too_long.size()),
                                        out_bytes, &length, tool.path("key.pub.pem").c_str()),
      -1);
  EXPECT_EQ(rsa_pkcs1_public_encrypt_with_pem(bytes_of(too_long).data(), -1, out_bytes, &length,
                                              tool.path("key.pub.pem").c_str()),
            -1);
  const std::string public_der = tool.read("key.pub.der");
  EXPECT_EQ(rsa_pkcs1_public_encrypt_with_data(bytes_of(too_long).data(), 4, out_bytes, &length,
                                               bytes_of(public_der).data(),
                                               size_t{std::numeric_limits<int32_t>::max()} + 1),
            -1);
  EXPECT_EQ(length, 0);
}

TEST(RandomBytes, FillsTheBufferAndRefusesANegativeCount) {
  std::array<uint8_t, 32> first{};
  std::array<uint8_t, 32> second{};
  EXPECT_EQ(gen_rand_bytes(32, first.data()), 0);
  EXPECT_EQ(gen_rand_bytes(32, second.data()), 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(gen_rand_bytes(0, nullptr), 0);
  EXPECT_EQ(gen_rand_bytes(-1, first.data()), -1);
}

}  // namespace
}  // namespace sorbel::test
