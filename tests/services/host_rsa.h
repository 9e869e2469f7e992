// libcrypto as the host's RSA functions, the way a host hands them to the engine.
#pragma once

namespace dravex::test {

void install_libcrypto_rsa();

}  // namespace dravex::test
