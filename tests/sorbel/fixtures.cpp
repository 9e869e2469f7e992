#include "sorbel/fixtures.h"

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace sorbel::test {

std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (const char byte : bytes) {
    text += DIGITS[static_cast<uint8_t>(byte) >> 4];
    text += DIGITS[static_cast<uint8_t>(byte) & 0x0F];
  }
  return text;
}

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string digest_hex(const SHA1Context& context) {
  std::string digest;
  for (const uint32_t word : context.digest) {
    for (int shift = 24; shift >= 0; shift -= 8) digest += static_cast<char>(word >> shift);
  }
  return hex(digest);
}

void openssl_tool::run(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command{"openssl"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const auto outcome = dravex::test::run_command(command, {.working_directory = scratch_.path()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.output;
}

std::string openssl_tool::read(std::string_view name) const {
  return dravex::test::read_file(path(name));
}

void openssl_tool::write(std::string_view name, std::string_view content) const {
  dravex::test::write_file(path(name), content);
}

void openssl_tool::make_key_pair(const std::string& name, int bits) const {
  run({"genrsa", "-out", name + ".pem", std::to_string(bits)});
  run({"rsa", "-in", name + ".pem", "-pubout", "-out", name + ".pub.pem"});
  run({"rsa", "-in", name + ".pem", "-traditional", "-outform", "DER", "-out", name + ".der"});
  run({"rsa", "-in", name + ".pem", "-RSAPublicKey_out", "-outform", "DER", "-out", name + ".pub.der"});
}

std::string openssl_tool::rsa_encrypt(const std::string& plaintext, const std::string& key_name) const {
  write("rsa.in", plaintext);
  run({"pkeyutl", "-encrypt", "-pubin", "-inkey", key_name + ".pub.pem", "-in", "rsa.in", "-out", "rsa.out"});
  return read("rsa.out");
}

std::string openssl_tool::rsa_decrypt(const std::string& ciphertext, const std::string& key_name) const {
  write("rsa.in", ciphertext);
  run({"pkeyutl", "-decrypt", "-inkey", key_name + ".pem", "-in", "rsa.in", "-out", "rsa.out"});
  return read("rsa.out");
}

std::string openssl_tool::aes_encrypt(const std::string& plaintext, const std::string& key) const {
  write("aes.in", plaintext);
  run({"enc", "-aes-256-ecb", "-nopad", "-K", hex(key), "-in", "aes.in", "-out", "aes.out"});
  return read("aes.out");
}

std::string openssl_tool::base64(const std::string& bytes) const {
  write("base64.in", bytes);
  run({"base64", "-A", "-in", "base64.in", "-out", "base64.out"});
  return read("base64.out");
}

}  // namespace sorbel::test
