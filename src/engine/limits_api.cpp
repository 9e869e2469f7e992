// The exports for limits, speeds, identity and the host's primitives.
#include <algorithm>
#include <array>
#include <string>

#include <dravex/engine.h>

#include "core/connect_manager/settings.h"
#include "core/data_manager/file_info.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "platform/os/customed_interface.h"
#include "platform/os/directory.h"
#include "platform/os/identity.h"
#include "platform/os/thread.h"
#include "platform/os/version.h"
#include "transfer/socket_proxy/speed_limit.h"

using namespace dravex;

namespace {

constexpr size_t VERSION_BUFFER_SIZE = 64;
constexpr uint32_t MEMORY_ALLOCATOR = 0;
constexpr uint32_t MEMORY_RELEASER = 1;

// Answers the value, or 0 when the core could not give it.
template <typename Read>
uint32_t read_value(Read read) {
  return engine_call([&] {
    uint32_t value = 0;
    return tm_post_function([&] { return read(value); }) == SUCCESS ? result{value} : SUCCESS;
  });
}

}  // namespace

uint32_t og_set_max_tasks(uint32_t count) {
  return engine_call([&] {
    if (count == 0 || count > OG_MAX_TASKS) return TM_ERR_INVALID_PARAMETER;
    return tm_post_function([&] { return tm_set_task_num(count); });
  });
}

uint32_t og_get_max_tasks() {
  return read_value([](uint32_t& value) { return tm_get_task_num(value); });
}

uint32_t og_set_max_task_connection(uint32_t count) {
  return engine_call([&] {
    if (count == 0 || count > OG_MAX_TASK_CONNECTIONS) return TM_ERR_INVALID_PARAMETER;
    return tm_post_function([&] {
      if (!tm_exists()) return FAILURE;
      cm_set_task_max_pipe(count);
      return SUCCESS;
    });
  });
}

uint32_t og_get_max_task_connection() {
  return read_value([](uint32_t& value) {
    if (!tm_exists()) return FAILURE;
    value = cm_get_task_max_pipe();
    return SUCCESS;
  });
}

uint32_t og_set_limit_speed(uint32_t download, uint32_t upload) {
  return engine_call([&] {
    if (download == 0 || upload == 0) return TM_ERR_INVALID_PARAMETER;
    return tm_post_function([&] {
      if (!tm_exists()) return FAILURE;
      sl_set_speed_limit({.download = download, .upload = upload});
      return SUCCESS;
    });
  });
}

uint32_t og_get_limit_speed(uint32_t* download, uint32_t* upload) {
  return engine_call([&] {
    if (download == nullptr || upload == nullptr) return TM_ERR_INVALID_PARAMETER;
    return tm_post_function([&] {
      if (!tm_exists()) return FAILURE;
      const speed_limits limits = sl_get_speed_limit();
      *download = limits.download;
      *upload = limits.upload;
      return SUCCESS;
    });
  });
}

uint32_t og_get_current_download_speed() {
  return engine_call([] { return result{speed_limit_get_download_speed()}; });
}

uint32_t og_get_current_upload_speed() {
  return engine_call([] { return result{speed_limit_get_upload_speed()}; });
}

uint32_t og_get_peerid(char* buffer, uint32_t size) {
  return engine_call([&] {
    if (buffer == nullptr || size == 0) return TM_ERR_INVALID_PARAMETER;
    std::string peer_id;
    const result code = tm_post_function([&] { return get_peerid(peer_id); });
    if (code != SUCCESS && code != ERROR_INVALID_PEER_ID) return code;
    // As much of the id and its NUL as fits: a buffer of the id's length gets the id without a NUL.
    const std::string terminated = peer_id + '\0';
    std::ranges::copy(std::string_view{terminated}.substr(0, size), buffer);
    return code;
  });
}

const char* og_get_version() {
  // Written once with the same text, so a second caller's copy stays valid.
  static std::array<char, VERSION_BUFFER_SIZE> version_buffer{};
  static const bool filled = [] {
    std::ranges::copy(VERSION_TEXT.substr(0, VERSION_BUFFER_SIZE - 1), version_buffer.begin());
    return true;
  }();
  static_cast<void>(filled);
  return version_buffer.data();
}

uint32_t og_get_free_disk(const char* path, uint32_t* free_kib) {
  return guarded([&] {
    if (path == nullptr || free_kib == nullptr) return TM_ERR_INVALID_PARAMETER;
    return ka_get_free_disk(path, *free_kib);
  });
}

uint32_t og_get_task_ids(uint32_t* count, uint32_t buffer_bytes, uint32_t* thread_ids) {
  return guarded([&] {
    if (count == nullptr || (thread_ids == nullptr && buffer_bytes != 0)) return TM_ERR_INVALID_PARAMETER;
    *count = ka_get_task_ids({thread_ids, buffer_bytes / sizeof(uint32_t)});
    return SUCCESS;
  });
}

uint32_t og_set_customed_interface(uint32_t index, void* function) {
  return guarded(
      [&] { return is_engine_started() ? ALREADY_OG_INIT : set_customed_interface(index, function); });
}

uint32_t og_set_customed_interface_mem(uint32_t which, void* function) {
  return guarded([&] {
    if (is_engine_started()) return ALREADY_OG_INIT;
    if (which > MEMORY_RELEASER + 1) return INVALID_CUSTOMED_INTERFACE_IDX;
    if (function == nullptr) return INVALID_CUSTOMED_INTERFACE_PTR;
    if (which != MEMORY_ALLOCATOR && which != MEMORY_RELEASER) return INVALID_CUSTOMED_INTERFACE_IDX;
    return set_customed_interface(
        which == MEMORY_ALLOCATOR ? DRAVEX_SLOT_GET_MEMORY : DRAVEX_SLOT_FREE_MEMORY, function);
  });
}

uint32_t og_set_openssl_rsa_interface(uint32_t count, void* const* functions) {
  return guarded([&] { return set_openssli_rsa_interface(count, functions); });
}

uint32_t og_set_mdzarnik_callback(og_mdzarnik_callback callback) {
  return guarded([&] {
    return tm_post_function([&] {
      file_info_set_mdzarnik_call_back_ptr(callback);
      return SUCCESS;
    });
  });
}

uint32_t og_set_download_record_file_path(const char* /*path*/, uint32_t /*path_length*/) {
  return NOT_IMPLEMENT;
}
