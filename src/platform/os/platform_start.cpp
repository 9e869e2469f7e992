// The memory zone's reservation, shared by every way in which a host starts the library.
#include "platform/os/platform_start.h"

#include <mutex>

#include "platform/memory/zone.h"

namespace dravex {
namespace {

struct platform_state {
  std::mutex lock;
  bool started = false;
};
constinit platform_state g_platform;

}  // namespace

result platform_start() {
  return guarded([] {
    const std::scoped_lock lock{g_platform.lock};
    if (!g_platform.started) DRAVEX_TRY(default_mpool_init());
    g_platform.started = true;
    return SUCCESS;
  });
}

void platform_stop() {
  const std::scoped_lock lock{g_platform.lock};
  if (g_platform.started) mpool_uninit();
  g_platform.started = false;
}

bool platform_started() {
  const std::scoped_lock lock{g_platform.lock};
  return g_platform.started;
}

}  // namespace dravex
