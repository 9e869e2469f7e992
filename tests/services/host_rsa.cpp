#include "services/host_rsa.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // the host interface is the old RSA one
#include <array>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "platform/os/customed_interface.h"

namespace dravex::test {

libcrypto_rsa::libcrypto_rsa() {
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the host's table holds untyped pointers
  const std::array<void*, 8> table{
      reinterpret_cast<void*>(&d2i_RSAPublicKey),   reinterpret_cast<void*>(&RSA_size),
      reinterpret_cast<void*>(&BIO_new_mem_buf),    reinterpret_cast<void*>(&d2i_RSA_PUBKEY_bio),
      reinterpret_cast<void*>(&RSA_public_decrypt), reinterpret_cast<void*>(&RSA_free),
      reinterpret_cast<void*>(&BIO_free),           reinterpret_cast<void*>(&RSA_public_encrypt),
  };
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
  EXPECT_EQ(set_openssli_rsa_interface(table.size(), table.data()), SUCCESS);
}

libcrypto_rsa::~libcrypto_rsa() {
  clear_openssli_rsa_interface();
}

}  // namespace dravex::test
