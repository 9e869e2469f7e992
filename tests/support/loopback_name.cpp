#include "support/loopback_name.h"

#include <dlfcn.h>
#include <netdb.h>

const std::string_view dravex::test::LOOPBACK_NAME = "loopback.test";

// Stands in front of the system's resolver. The parameters take the names of <netdb.h>, less their
// underscores: the hints asked with, and where the answers go.
extern "C" int getaddrinfo(const char* name, const char* service, const addrinfo* req, addrinfo** pai) {
  static const auto next = reinterpret_cast<decltype(&getaddrinfo)>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next(name && name == dravex::test::LOOPBACK_NAME ? "127.0.0.1" : name, service, req, pai);
}
