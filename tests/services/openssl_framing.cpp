#include "services/openssl_framing.h"

#include <array>
#include <memory>

#include <openssl/evp.h>

#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"

namespace dravex::test {
namespace {

constexpr size_t PREFIX = 12;
constexpr size_t KEY_SOURCE = 8;
constexpr size_t BLOCK = 16;

std::array<uint8_t, BLOCK> key_of(std::string_view packet) {
  std::array<uint8_t, BLOCK> key{};
  unsigned int length = 0;
  EVP_Digest(packet.data(), KEY_SOURCE, key.data(), &length, EVP_md5(), nullptr);
  return key;
}

// Whole blocks only; the framing pads by itself.
std::string run_cipher(std::string_view input, const std::array<uint8_t, BLOCK>& key, bool encrypt) {
  const std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context{EVP_CIPHER_CTX_new(),
                                                                           EVP_CIPHER_CTX_free};
  EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  std::string output(input.size(), '\0');
  int length = 0;
  EVP_CipherUpdate(context.get(), reinterpret_cast<uint8_t*>(output.data()), &length,
                   reinterpret_cast<const uint8_t*>(input.data()), static_cast<int>(input.size()));
  return output;
}

std::string le32(uint32_t value) {
  return std::string{text_of(byte_writer{}.le32(value).written())};
}

}  // namespace

std::optional<std::string> openssl_decipher(std::string_view framed) {
  if (framed.size() < PREFIX + BLOCK || (framed.size() - PREFIX) % BLOCK != 0) return std::nullopt;
  std::string plain = run_cipher(framed.substr(PREFIX), key_of(framed), false);
  const auto pad = static_cast<uint8_t>(plain.back());
  if (pad == 0 || pad > BLOCK) return std::nullopt;
  plain.resize(plain.size() - pad);
  return std::string{framed.substr(0, PREFIX)} + plain;
}

std::string openssl_encipher(std::string_view plain, bool break_padding) {
  std::string rest{plain.substr(PREFIX)};
  const size_t pad = BLOCK - rest.size() % BLOCK;
  rest.append(pad, break_padding ? '\0' : static_cast<char>(pad));
  const std::string sealed = run_cipher(rest, key_of(plain), true);
  return std::string{plain.substr(0, KEY_SOURCE)} + le32(static_cast<uint32_t>(sealed.size())) + sealed;
}

std::string hub_packet(uint32_t sequence, std::string_view rest) {
  return le32(54) + le32(sequence) + le32(static_cast<uint32_t>(rest.size())) + std::string{rest};
}

}  // namespace dravex::test
