// Stat-data messages as libsorbel opens them. The first byte of the input picks the layer that the rest
// stands for, and the target wraps it in the layers outside it with keys of its own, so that the fuzzer
// reaches the envelope and the payload and not only the outer cipher; its upper bits size the output.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sorbel/stat_crypto.h>
#include <sorbel/text_codecs.h>

#include "fuzz_input.h"

namespace {

constexpr char STAT_KEY[] = "0123456789abcdef0123456789abcdef";
constexpr int RSA_BITS = 1024;
constexpr size_t SESSION_KEY_ROOM = RSA_BITS / 8 - 11;  // what PKCS#1 v1.5 padding leaves

enum layer : uint8_t { OUTER_TEXT, ENVELOPE, SESSION_KEY_AND_PAYLOAD, LAYERS };

struct keys {
  std::vector<uint8_t> public_der;
  keys() {
    EVP_PKEY* key = EVP_RSA_gen(RSA_BITS);
    if (key == nullptr) std::abort();
    public_der = der_of(key, i2d_PublicKey);
    const std::vector<uint8_t> private_der = der_of(key, i2d_PrivateKey);
    EVP_PKEY_free(key);
    const std::string private_hex = StringS2Hex({private_der.begin(), private_der.end()});
    if (setenv("SORBEL_STAT_KEY", STAT_KEY, 1) != 0 ||
        setenv("SORBEL_STAT_PRIVATE_KEY", private_hex.c_str(), 1) != 0) {
      std::abort();
    }
  }

  static std::vector<uint8_t> der_of(EVP_PKEY* key, int (*encode)(const EVP_PKEY*, unsigned char**)) {
    std::vector<uint8_t> der(static_cast<size_t>(encode(key, nullptr)));
    unsigned char* cursor = der.data();
    if (encode(key, &cursor) != static_cast<int>(der.size())) std::abort();
    return der;
  }
};

std::string enciphered(std::string_view plain, const char* key) {
  std::string out(plain.size() + 16, '\0');
  int32_t length = 0;
  if (aes_ecb_encrypt(reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int32_t>(plain.size()),
                      reinterpret_cast<uint8_t*>(out.data()), &length,
                      reinterpret_cast<const uint8_t*>(key)) != 0) {
    std::abort();
  }
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string outer_text(std::string_view envelope) {
  const std::string outer = enciphered(envelope, STAT_KEY);
  return base64_encode(reinterpret_cast<const uint8_t*>(outer.data()), static_cast<uint32_t>(outer.size()));
}

std::string envelope_of(const keys& keys, std::span<const uint8_t> input) {
  const size_t key_length =
      std::min<size_t>(dravex::fuzz::take_selector(input), SESSION_KEY_ROOM) % (input.size() + 1);
  const auto session_key = input.first(key_length);
  const auto payload = input.subspan(key_length);
  std::string rstring(RSA_BITS / 8, '\0');
  int32_t length = 0;
  if (rsa_pkcs1_public_encrypt_with_data(session_key.data(), static_cast<int32_t>(session_key.size()),
                                         reinterpret_cast<uint8_t*>(rstring.data()), &length,
                                         keys.public_der.data(), keys.public_der.size()) != 0) {
    std::abort();
  }
  rstring.resize(static_cast<size_t>(length));
  // A key shorter than AES wants is refused by the library; here it only needs bytes to encipher with.
  std::array<char, 32> payload_key{};
  std::copy_n(session_key.begin(), std::min(session_key.size(), payload_key.size()), payload_key.begin());
  const std::string payload_cipher =
      enciphered(dravex::fuzz::text_of(payload.data(), payload.size()), payload_key.data());
  return R"({"astring":")" + StringS2Hex(payload_cipher) + R"(","rstring":")" + StringS2Hex(rstring) + "\"}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const keys keys;
  auto input = dravex::fuzz::bytes_of(data, size);
  const uint8_t selector = dravex::fuzz::take_selector(input);
  const std::string_view rest = dravex::fuzz::text_of(input.data(), input.size());

  std::string text;
  switch (selector % LAYERS) {
    case OUTER_TEXT: text = rest; break;
    case ENVELOPE: text = outer_text(rest); break;
    default: text = outer_text(envelope_of(keys, input)); break;
  }
  // Exactly the room that the caller says it has, so that a write past it is caught.
  std::vector<uint8_t> out((size_t{selector} / LAYERS + 1) * 16);
  int32_t out_length = static_cast<int32_t>(out.size());
  if (decrypt_stat_data(text.data(), static_cast<int32_t>(text.size()), out.data(), &out_length) == 0) {
    DRAVEX_FUZZ_EXPECT(out_length >= 0 && static_cast<size_t>(out_length) <= out.size());
  }
  return 0;
}
