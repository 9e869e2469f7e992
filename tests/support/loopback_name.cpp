#include "support/loopback_name.h"

#include <dlfcn.h>
#include <netdb.h>

const std::string_view dravex::test::LOOPBACK_NAME = "loopback.test";

// Stands in front of the system's resolver. Its parameters keep the names that <netdb.h> gives them: the C
// library's own, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" int getaddrinfo(const char* __name, const char* __service, const addrinfo* __req,
                           addrinfo** __pai) {
  static const auto next = reinterpret_cast<decltype(&getaddrinfo)>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next(__name && __name == dravex::test::LOOPBACK_NAME ? "127.0.0.1" : __name, __service, __req,
              __pai);
}
// NOLINTEND(bugprone-reserved-identifier)
