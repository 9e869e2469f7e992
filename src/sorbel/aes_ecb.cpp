// AES-256 in ECB mode on OpenSSL's block cipher, the outer and inner layers of a stat-data message.
#include <algorithm>

#include <openssl/aes.h>
#include <sorbel/stat_crypto.h>

#include "secret.h"

namespace {

constexpr int KEY_BITS = 256;

}  // namespace

int32_t aes_ecb_encrypt(const uint8_t* in, int32_t in_len, uint8_t* out, int32_t* out_len,
                        const uint8_t key[32]) {
  // The value in *out_len is not read here, so out must already have room for in_len rounded up to
  // a multiple of 16.
  if (out_len == nullptr || key == nullptr) return -1;
  if (in_len <= 0) {
    *out_len = 0;
    return 0;
  }
  if (in == nullptr || out == nullptr) return -1;
  AES_KEY schedule;
  const wiped_on_exit wipe{schedule.rd_key};
  if (AES_set_encrypt_key(key, KEY_BITS, &schedule) != 0) return -1;

  const auto length = static_cast<size_t>(in_len);
  size_t done = 0;
  for (; done + AES_BLOCK_SIZE <= length; done += AES_BLOCK_SIZE)
    AES_encrypt(in + done, out + done, &schedule);
  // A short tail is filled with zero bytes and nothing records its length: 20 bytes give 32, while
  // 32 bytes give 32 with no extra block. A reader must learn the true length some other way.
  if (done < length) {
    uint8_t last[AES_BLOCK_SIZE] = {};
    const wiped_on_exit wipe_last{last};
    std::copy(in + done, in + length, last);
    AES_encrypt(last, out + done, &schedule);
    done += AES_BLOCK_SIZE;
  }
  *out_len = static_cast<int32_t>(done);
  return 0;
}

int32_t aes_ecb_decrypt(const uint8_t* in, int32_t in_len, uint8_t* out, int32_t* out_len,
                        const uint8_t key[32]) {
  if (out_len == nullptr || key == nullptr) return -1;
  if (in_len <= 0) {
    *out_len = 0;
    return 0;
  }
  // A partial block would be read past the end of the input.
  if (in == nullptr || out == nullptr || in_len % AES_BLOCK_SIZE != 0) return -1;
  AES_KEY schedule;
  const wiped_on_exit wipe{schedule.rd_key};
  if (AES_set_decrypt_key(key, KEY_BITS, &schedule) != 0) return -1;

  // On entry *out_len is the room in out. With 32 bytes of input and room for 20, the first block
  // is written and the second answers -1, leaving that block in out and *out_len unchanged. The
  // stat-data reader depends on this to keep a truncated outer layer.
  const int64_t capacity = *out_len;
  int64_t done = 0;
  for (; done < in_len; done += AES_BLOCK_SIZE) {
    if (done + AES_BLOCK_SIZE > capacity) return -1;
    AES_decrypt(in + done, out + done, &schedule);
  }
  *out_len = static_cast<int32_t>(done);
  return 0;
}
