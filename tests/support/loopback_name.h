// A host name for 127.0.0.1, for what the engine does only by name, such as going through the proxy.
#pragma once

#include <string_view>

namespace dravex::test {

// Resolves inside any test program that mentions it, without asking a name server.
extern const std::string_view LOOPBACK_NAME;

}  // namespace dravex::test
