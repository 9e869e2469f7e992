// libcrypto as the host's RSA functions, the way a host hands them to the engine.
#pragma once

namespace dravex::test {

// The host's table holds libcrypto's functions for as long as this lives, so that later tests of the process
// find it empty.
class libcrypto_rsa {
 public:
  libcrypto_rsa();
  libcrypto_rsa(const libcrypto_rsa&) = delete;
  libcrypto_rsa& operator=(const libcrypto_rsa&) = delete;
  libcrypto_rsa(libcrypto_rsa&&) = delete;
  libcrypto_rsa& operator=(libcrypto_rsa&&) = delete;
  ~libcrypto_rsa();
};

}  // namespace dravex::test
