// The product's and the system's versions.
#include "platform/os/version.h"

#include <sys/utsname.h>

namespace dravex {

std::string ka_get_os() {
  constexpr size_t MAX_LENGTH = 63;
  utsname system{};
  uname(&system);
  return (std::string{system.sysname} + '-' + system.release).substr(0, MAX_LENGTH);
}

}  // namespace dravex
