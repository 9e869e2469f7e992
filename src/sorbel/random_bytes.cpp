// Random bytes from the system for the companion library.
#include <openssl/rand.h>
#include <sorbel/stat_crypto.h>

int32_t gen_rand_bytes(int32_t count, uint8_t* buffer) {
  if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
  return RAND_bytes(buffer, count) == 1 ? 0 : -1;
}
