// RSA with PKCS#1 v1.5 padding on OpenSSL, with keys from PEM files or DER bytes. Each call reads its key
// and frees it on every way out.
#include "rsa_pkcs1.h"

#include <cstdio>
#include <limits>
#include <memory>

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sorbel/stat_crypto.h>

namespace {

// Owning the key through this deleter lets the callers below return early without freeing it
// themselves. unique_ptr does not call it for a null key.
struct rsa_free {
  void operator()(RSA* key) const { RSA_free(key); }
};
using rsa_key = std::unique_ptr<RSA, rsa_free>;

struct file_close {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Without it OpenSSL would ask on the terminal for the pass phrase of an encrypted key.
int refuse_pass_phrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* /*user*/) {
  // A negative length makes the PEM reader fail, so an encrypted key arrives as a null key and the
  // call answers -1.
  return -1;
}

// The OpenSSL reader is a template argument, so public and private keys share the opening and
// closing of the file. The public reader used below expects a SubjectPublicKeyInfo block ("BEGIN
// PUBLIC KEY"), unlike the DER form.
template <auto read>
rsa_key read_pem(const char* path) {
  if (path == nullptr) return nullptr;
  const std::unique_ptr<FILE, file_close> file{std::fopen(path, "rb")};
  if (!file) return nullptr;
  return rsa_key{read(file.get(), nullptr, refuse_pass_phrase, nullptr)};
}

// Null when the bytes do not parse. The public reader used below wants the bare PKCS#1
// RSAPublicKey structure, so the decoded body of a "BEGIN PUBLIC KEY" file will not do.
template <auto read>
rsa_key read_der(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length > std::numeric_limits<int32_t>::max()) return nullptr;
  // The d2i functions move the pointer that they are given past what they read; here that is only
  // the local parameter.
  return rsa_key{read(nullptr, &bytes, static_cast<long>(length))};
}

int32_t public_encrypt(const rsa_key& key, const uint8_t* in, int32_t in_len, uint8_t* out,
                       int32_t* out_len) {
  if (!key || in == nullptr || out == nullptr || out_len == nullptr) return -1;
  // The padding takes at least 11 bytes of the block, so a 2048-bit key carries at most 256 - 11 =
  // 245 bytes. The output is a full modulus, which out must have room for.
  if (in_len < 0 || in_len > RSA_size(key.get()) - RSA_PKCS1_PADDING_SIZE) return -1;
  const int written = RSA_public_encrypt(in_len, in, out, key.get(), RSA_PKCS1_PADDING);
  if (written < 0) return -1;
  *out_len = written;
  return 0;
}

int32_t private_decrypt(const rsa_key& key, const uint8_t* in, int32_t in_len, uint8_t* out, size_t capacity,
                        int32_t* out_len) {
  if (!key || in == nullptr || out == nullptr || out_len == nullptr) return -1;
  const int size = RSA_size(key.get());
  // The input must be exactly one modulus long. Room is also measured against the modulus and not
  // the plaintext: a 2048-bit key needs a capacity of 256 even for a 32-byte message.
  if (in_len != size || static_cast<size_t>(size) > capacity) return -1;
  const int written = RSA_private_decrypt(in_len, in, out, key.get(), RSA_PKCS1_PADDING);
  if (written < 0) return -1;
  *out_len = written;
  return 0;
}

}  // namespace

int32_t rsa_pkcs1_public_encrypt_with_pem(const uint8_t* in, int32_t in_len, uint8_t* out, int32_t* out_len,
                                          const char* pem_path) {
  return public_encrypt(read_pem<PEM_read_RSA_PUBKEY>(pem_path), in, in_len, out, out_len);
}

int32_t rsa_pkcs1_public_encrypt_with_data(const uint8_t* in, int32_t in_len, uint8_t* out, int32_t* out_len,
                                           const uint8_t* key, size_t key_len) {
  return public_encrypt(read_der<d2i_RSAPublicKey>(key, key_len), in, in_len, out, out_len);
}

int32_t rsa_pkcs1_private_decrypt_with_data(const uint8_t* in, int32_t in_len, uint8_t* out, int32_t* out_len,
                                            const uint8_t* key, size_t key_len) {
  // SIZE_MAX lets the capacity test pass for any key, so the caller must supply an out as large as
  // the key's modulus. The value in *out_len on entry is not consulted.
  return private_decrypt(read_der<d2i_RSAPrivateKey>(key, key_len), in, in_len, out, SIZE_MAX, out_len);
}

int32_t rsa_pkcs1_private_decrypt_with_pem(const uint8_t* in, int32_t in_len, uint8_t* out, int32_t* out_len,
                                           const char* pem_path) {
  return private_decrypt(read_pem<PEM_read_RSAPrivateKey>(pem_path), in, in_len, out, SIZE_MAX, out_len);
}

int32_t rsa_private_decrypt(std::span<const uint8_t> in, std::span<const uint8_t> der_key,
                            std::span<uint8_t> out, int32_t& out_len) {
  // Checked before the cast below, which would otherwise change a larger size.
  if (in.size() > std::numeric_limits<int32_t>::max()) return -1;
  return private_decrypt(read_der<d2i_RSAPrivateKey>(der_key.data(), der_key.size()), in.data(),
                         static_cast<int32_t>(in.size()), out.data(), out.size(), &out_len);
}
