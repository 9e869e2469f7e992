// Starting and stopping the manager and the engine.
#include <cstring>

#include <dravex/manager.h>
#include <dravex/platform.h>

#include "api/api_frame.h"
#include "manager/engine_wrappers.h"
#include "manager/manager_start.h"
#include "manager/utilities.h"
#include "platform/os/clock.h"
#include "platform/os/directory.h"
#include "platform/os/thread.h"

using namespace dravex;

namespace {

constexpr uint32_t PATH_ROOM = 512;

std::atomic<bool> g_os_inited_by_ogm = false;

// An engine table without a version, as a test may set, is not checked.
bool engine_version_ok() {
  return current_engine_port().get_version == nullptr || zo_is_og_version_ok(iog_get_version());
}

}  // namespace

std::atomic<bool>& dravex::manager_mode_up() {
  static std::atomic<bool> up = false;
  return up;
}

uint32_t ogm_load_tasks(const char* path, uint32_t length) {
  return guarded([&]() -> result {
    if (manager_mode_up()) return ALREADY_OG_INIT;
    g_os_inited_by_ogm = false;
    if (!engine_version_ok()) return OGM_WRONG_ENGINE_VERSION;
    if (path == nullptr || length == 0 || length >= PATH_ROOM || path[0] == '\0') return INVALID_ARGUMENT;
    const std::string directory{path, strnlen(path, length)};
    if (og_os_is_initialized() == 0) {
      const std::string log_conf = (directory.back() == '/' ? directory : directory + "/") + "log.conf";
      DRAVEX_TRY(static_cast<result>(og_os_init(log_conf.c_str())));
      g_os_inited_by_ogm = true;
    }
    result code = ka_dir_exist(directory) ? SUCCESS : INVALID_FILE_PATH;
    if (code == SUCCESS)
      code = zo_start_asyn_frame([directory] { return zo_init(directory); }, [] { zo_uninit(); });
    if (code != SUCCESS) {
      if (g_os_inited_by_ogm.exchange(false)) ignore_result(static_cast<result>(og_os_uninit()));
      return code;
    }
    // The manager thread has run its start hook by now, and its first load is queued ahead of every call
    // that a host can make, so nothing is left to wait for.
    manager_mode_up() = true;
    return SUCCESS;
  });
}

uint32_t quib_init(const char* path, uint32_t length) {
  return guarded([&]() -> result {
    ka_ignore_signal();
    if (manager_mode_up()) return ALREADY_OG_INIT;
    g_os_inited_by_ogm = false;
    if (!engine_version_ok()) return OGM_WRONG_ENGINE_VERSION;
    if (length > PATH_ROOM - 1) return INVALID_ARGUMENT;
    if (path != nullptr && path[0] != '\0' && length != 0)
      return static_cast<result>(ogm_load_tasks(path, length));
    const auto init = current_engine_port().init;
    return init == nullptr ? NOT_IMPLEMENT : static_cast<result>(init(0));
  });
}

int32_t ogm_unload_tasks(void) {
  if (!manager_mode_up()) return -1;
  // A manager thread that has died answers at once; nothing waits for it.
  ignore_result(zo_post_function([] {
    zo_clear();
    return SUCCESS;
  }));
  zo_stop_asyn_frame();
  manager_mode_up() = false;
  return 0;
}

uint32_t quib_uninit(void) {
  ignore_result(static_cast<result>(static_cast<uint32_t>(ogm_unload_tasks())));
  zo_force_stop_og();
  if (g_os_inited_by_ogm.exchange(false)) ignore_result(static_cast<result>(og_os_uninit()));
  return SUCCESS;
}

uint32_t ogm_clear(void) {
  return posted_call([] {
    zo_clear();
    return SUCCESS;
  });
}

uint32_t ogm_is_og_running(void) {
  const auto get_max_tasks = current_engine_port().get_max_tasks;
  return get_max_tasks != nullptr && get_max_tasks() != DRAVEX_FAILURE ? 1 : 0;
}

const char* ogm_get_version(void) {
  thread_local std::array<char, 64> buffer{};
  buffer.fill('\0');
  zo_get_version().copy(buffer.data(), buffer.size() - 1);
  return buffer.data();
}

uint32_t ogm_set_customed_interface(uint32_t index, void* function) {
  if (manager_mode_up()) return ALREADY_OG_INIT;
  const auto set = current_engine_port().set_customed_interface;
  return set == nullptr ? NOT_IMPLEMENT : set(index, function);
}

uint32_t ogm_set_openssl_rsa_interface(uint32_t count, void* const* functions) {
  if (manager_mode_up()) return ALREADY_OG_INIT;
  const auto set = current_engine_port().set_openssl_rsa_interface;
  return set == nullptr ? NOT_IMPLEMENT : set(count, functions);
}
