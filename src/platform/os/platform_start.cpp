// The exports that start and stop the platform layer.
#include <mutex>

#include <dravex/platform.h>

#include "platform/memory/zone.h"

namespace dravex {
namespace {

struct platform_state {
  std::mutex lock;
  bool initialized = false;
};
constinit platform_state g_platform;

}  // namespace
}  // namespace dravex

using namespace dravex;

uint32_t og_os_init(const char* /*log_conf_path*/) {
  return guarded([] {
    const std::scoped_lock lock{g_platform.lock};
    if (!g_platform.initialized) DRAVEX_TRY(default_mpool_init());
    g_platform.initialized = true;
    return SUCCESS;
  });
}

uint32_t og_os_uninit() {
  const std::scoped_lock lock{g_platform.lock};
  if (g_platform.initialized) mpool_uninit();
  g_platform.initialized = false;
  return SUCCESS;
}

int32_t og_os_is_initialized() {
  const std::scoped_lock lock{g_platform.lock};
  return g_platform.initialized ? 1 : 0;
}
