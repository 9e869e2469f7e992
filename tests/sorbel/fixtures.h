// Keys and ciphertexts made by the openssl command, so that the library is checked against another
// implementation of the same formats, and the digests in the form that the standards print them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <sorbel/sha1.h>

#include "support/files.h"

namespace sorbel::test {

std::string hex(std::string_view bytes);
std::span<const uint8_t> bytes_of(const std::string& text);

// The digest of a context that has its result, in lowercase hexadecimal.
std::string digest_hex(const SHA1Context& context);

class openssl_tool {
 public:
  // Runs openssl with the arguments in the scratch folder, and fails the test when it fails.
  void run(const std::vector<std::string>& arguments) const;

  [[nodiscard]] std::string path(std::string_view name) const { return scratch_ / name; }
  [[nodiscard]] std::string read(std::string_view name) const;
  void write(std::string_view name, std::string_view content) const;

  // Writes NAME.pem (the private key), NAME.pub.pem, NAME.der (PKCS#1 private), NAME.pub.der (PKCS#1 public).
  void make_key_pair(const std::string& name, int bits = 2048) const;

  [[nodiscard]] std::string rsa_encrypt(const std::string& plaintext, const std::string& key_name) const;
  [[nodiscard]] std::string rsa_decrypt(const std::string& ciphertext, const std::string& key_name) const;
  // AES-256-ECB without padding: the plaintext is a whole number of blocks.
  [[nodiscard]] std::string aes_encrypt(const std::string& plaintext, const std::string& key) const;
  [[nodiscard]] std::string base64(const std::string& bytes) const;

 private:
  dravex::test::temp_dir scratch_;
};

}  // namespace sorbel::test
