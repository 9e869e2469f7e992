// The host's calls on settings, limits, callbacks, the network and the proxy.
#include <cstring>

#include <dravex/manager.h>

#include "api/api_frame.h"
#include "formats/seed_info.h"
#include "manager/control_hooks.h"
#include "manager/engine_wrappers.h"
#include "manager/manager_start.h"
#include "manager/mini_tasks.h"
#include "manager/settings.h"
#include "manager/task_kinds.h"
#include "manager/task_list.h"
#include "platform/os/directory.h"
#include "transfer/socket_proxy/host_settings.h"

using namespace dravex;

namespace {

constexpr uint32_t AUTO_LIMIT_KIB = 50;
constexpr uint32_t DEFAULT_PIECE_SIZE = 300;
constexpr uint32_t MAX_TASK_CONNECTIONS = 200;

uint32_t stored_download_limit() {
  const int32_t limit = zo_settings_get_int(setting::DOWNLOAD_SPEED_LIMIT, NO_SPEED_LIMIT);
  return limit == 0 ? static_cast<uint32_t>(NO_SPEED_LIMIT) : static_cast<uint32_t>(limit);
}

template <typename Body>
uint32_t setting_getter(uint32_t fallback, Body body) {
  return value_call(fallback, [&](uint32_t& value) {
    value = body();
    return SUCCESS;
  });
}

}  // namespace

uint32_t quib_set_task_state_changed_callback(quib_task_state_changed_callback callback) {
  if (!manager_mode_up()) {
    zo_callbacks().task_state_changed = callback;
    return SUCCESS;
  }
  DRAVEX_TRY(manager_critical_error());
  if (callback == nullptr) return INVALID_ARGUMENT;
  return zo_post_function([&] {
    zo_callbacks().task_state_changed = callback;
    return SUCCESS;
  });
}

uint32_t quib_set_bt_file_status_callback(quib_bt_file_status_callback callback) {
  DRAVEX_TRY(manager_critical_error());
  if (callback == nullptr) return INVALID_ARGUMENT;
  if (!manager_mode_up()) {
    zo_callbacks().bt_file_status = callback;
    return SUCCESS;
  }
  return zo_post_function([&] {
    zo_callbacks().bt_file_status = callback;
    return SUCCESS;
  });
}

uint32_t quib_set_mdzarnik_callback(quib_mdzarnik_callback callback) {
  DRAVEX_TRY(manager_critical_error());
  if (callback == nullptr) return INVALID_ARGUMENT;
  if (!manager_mode_up()) {
    zo_callbacks().mdzarnik = callback;
    return SUCCESS;
  }
  return zo_post_function([&] {
    zo_callbacks().mdzarnik = callback;
    return SUCCESS;
  });
}

uint32_t quib_set_show_all_tasks_callback(quib_show_all_tasks_callback callback) {
  return manager_call([&] {
    if (callback == nullptr) return INVALID_ARGUMENT;
    return zo_post_function([&] {
      return call_hook(manager_control_hooks().set_show_all_tasks_callback,
                       reinterpret_cast<void*>(callback));
    });
  });
}

uint32_t quib_plugin_set_callback_info(const void* first, const void* second) {
  DRAVEX_TRY(manager_critical_error());
  return first == nullptr || second == nullptr ? INVALID_ARGUMENT : SUCCESS;
}

uint32_t ogm_set_network_cnt_notify_callback(ogm_network_callback callback) {
  return manager_call([&] {
    if (callback == nullptr) return INVALID_ARGUMENT;
    return zo_post_function([&] {
      zo_callbacks().network = callback;
      return SUCCESS;
    });
  });
}

uint32_t quib_set_download_path(const char* path, uint32_t length) {
  return manager_call([&] {
    if (path == nullptr || length == 0) return INVALID_ARGUMENT;
    const std::string directory{path, strnlen(path, length)};
    if (length > DOWNLOAD_PATH_LIMIT || !is_download_path_text(directory)) return INVALID_ARGUMENT;
    if (!ka_dir_exist(directory)) return INVALID_FILE_PATH;
    return zo_post_function([&] { return zo_settings_set_str(setting::DEFAULT_DOWNLOAD_PATH, directory); });
  });
}

const char* quib_get_download_path(void) {
  thread_local std::array<char, 512> buffer{};
  return text_call(buffer, [](std::string& path) { return zo_get_download_path_imp(path); });
}

uint32_t ogm_load_default_settings(void) {
  return posted_call([] {
    ignore_result(zo_settings_set_int(setting::MAX_RUNNING_TASKS, DEFAULT_MAX_RUNNING_TASKS));
    dt_set_max_running_task(DEFAULT_MAX_RUNNING_TASKS);
    result code =
        zo_is_og_started() ? iog_set_max_tasks(static_cast<uint32_t>(DEFAULT_MAX_RUNNING_TASKS)) : SUCCESS;
    ignore_result(zo_settings_set_int(setting::DOWNLOAD_SPEED_LIMIT, NO_SPEED_LIMIT));
    if (zo_is_og_started() && code == SUCCESS)
      code = iog_set_limit_speed(OG_NO_SPEED_LIMIT, OG_NO_SPEED_LIMIT);
    if (zo_is_og_started() && code == SUCCESS) code = iog_set_max_task_connection(CONNECTIONS_PER_TASK);
    if (code == SUCCESS) {
      ignore_result(zo_settings_set_bool(setting::AUTO_SPEED_LIMIT, false));
      ignore_result(zo_settings_set_bool(setting::TASK_AUTO_START, false));
    }
    return SUCCESS;
  });
}

uint32_t quib_set_max_tasks(uint32_t count) {
  return manager_call([&] {
    if (!is_running_task_limit(count)) return INVALID_ARGUMENT;
    return zo_post_function([&] {
      ignore_result(zo_settings_set_int(setting::MAX_RUNNING_TASKS, static_cast<int32_t>(count)));
      dt_set_max_running_task(count);
      dt_post_next();
      return zo_is_og_started() ? iog_set_max_tasks(count) : SUCCESS;
    });
  });
}

uint32_t quib_get_max_tasks(void) {
  return setting_getter(0, [] {
    const int32_t count = zo_settings_get_int(setting::MAX_RUNNING_TASKS, DEFAULT_MAX_RUNNING_TASKS);
    return count == 0 ? static_cast<uint32_t>(DEFAULT_MAX_RUNNING_TASKS) : static_cast<uint32_t>(count);
  });
}

uint32_t quib_set_task_auto_start(uint32_t on) {
  return posted_call([&] { return zo_settings_set_bool(setting::TASK_AUTO_START, on != 0); });
}

uint32_t quib_get_task_auto_start(void) {
  return setting_getter(
      0, [] { return zo_settings_get_bool(setting::TASK_AUTO_START, zo_is_task_auto_start()) ? 1u : 0u; });
}

uint32_t ogm_set_http_server_port(uint32_t port) {
  return posted_call(
      [&] { return zo_settings_set_int(setting::HTTP_SERVER_PORT, static_cast<int32_t>(port)); });
}

uint32_t ogm_get_http_server_port(uint32_t* port) {
  return manager_call([&] {
    if (port == nullptr) return INVALID_ARGUMENT;
    return zo_post_function([&] {
      const int32_t stored = zo_settings_get_int(setting::HTTP_SERVER_PORT, DEFAULT_HTTP_SERVER_PORT);
      *port = stored == 0 ? static_cast<uint32_t>(DEFAULT_HTTP_SERVER_PORT) : static_cast<uint32_t>(stored);
      return SUCCESS;
    });
  });
}

uint32_t ogm_settings_set_bool_item(const char* key, uint32_t value) {
  return checked_posted_call(key != nullptr, [&] { return zo_settings_set_bool(key, value != 0); });
}

uint32_t ogm_settings_get_bool_item(const char* key, uint32_t* value) {
  return checked_posted_call(key != nullptr && value != nullptr, [&] {
    *value = zo_settings_get_bool(key, *value != 0) ? 1 : 0;
    return SUCCESS;
  });
}

uint32_t ogm_settings_set_str_item(const char* key, const char* value) {
  return checked_posted_call(key != nullptr && value != nullptr, [] { return SUCCESS; });
}

uint32_t ogm_settings_get_str_item(const char* key, char* value) {
  return checked_posted_call(key != nullptr && value != nullptr, [] { return SUCCESS; });
}

uint32_t ogm_settings_get_int_item(const char* key, int32_t* value) {
  return checked_posted_call(key != nullptr && value != nullptr, [] { return SUCCESS; });
}

uint32_t ogm_settings_set_int_item(const char* key, int32_t /*value*/) {
  return checked_posted_call(key != nullptr, [] { return SUCCESS; });
}

uint32_t ogm_set_default_encoding_mode(uint32_t mode) {
  return posted_call([&] {
    // A mode that the parser refuses leaves its default; the engine answers for it.
    ignore_result(tp_set_default_switch_mode(manager_tp_module(), mode));
    return zo_is_og_started() ? iog_set_seed_switch_type(mode) : SUCCESS;
  });
}

uint32_t ogm_get_default_encoding_mode(void) {
  return setting_getter(OG_NAMES_BY_DEFAULT, [] { return OG_NAMES_BY_DEFAULT; });
}

uint32_t ogm_set_download_piece_size(uint32_t size) {
  return manager_call([&] {
    return size < 100 || size > 1000 ? INVALID_ARGUMENT : zo_post_function([] { return SUCCESS; });
  });
}

uint32_t ogm_get_download_piece_size(void) {
  return setting_getter(DEFAULT_PIECE_SIZE, [] { return DEFAULT_PIECE_SIZE; });
}

uint32_t ogm_set_ui_version(const char* version) {
  return manager_call([&] {
    return version == nullptr || version[0] == '\0' ? INVALID_ARGUMENT
                                                    : zo_post_function([] { return SUCCESS; });
  });
}

uint32_t ogm_set_prompt_tone_mode(uint32_t /*mode*/) {
  return posted_call([] { return SUCCESS; });
}

uint32_t ogm_get_prompt_tone_mode(void) {
  return setting_getter(0, [] { return 1u; });
}

uint32_t ogm_set_p2p_mode(uint32_t /*mode*/) {
  return posted_call([] { return SUCCESS; });
}

uint32_t ogm_get_p2p_mode(void) {
  return setting_getter(0, [] { return 0u; });
}

uint32_t quib_set_download_limit_speed(uint32_t kib_per_second) {
  const uint32_t limit = kib_per_second == 0 ? OG_NO_SPEED_LIMIT : kib_per_second;
  return posted_call([&] {
    ignore_result(zo_settings_set_int(setting::DOWNLOAD_SPEED_LIMIT, static_cast<int32_t>(limit)));
    return zo_is_og_started() ? iog_set_limit_speed(limit, OG_NO_SPEED_LIMIT) : SUCCESS;
  });
}

uint32_t quib_get_download_limit_speed(void) {
  return setting_getter(0, [] { return stored_download_limit(); });
}

uint32_t ogm_set_upload_limit_speed(uint32_t kib_per_second) {
  return manager_call([&] {
    if (kib_per_second == 0) return INVALID_ARGUMENT;
    return zo_post_function([&] {
      return zo_is_og_started() ? iog_set_limit_speed(stored_download_limit(), kib_per_second) : SUCCESS;
    });
  });
}

uint32_t ogm_get_upload_limit_speed(void) {
  return setting_getter(0, [] { return OG_NO_SPEED_LIMIT; });
}

uint32_t quib_set_auto_limit_speed(uint32_t on) {
  return posted_call([&] {
    const result code = on != 0 ? iog_set_limit_speed(AUTO_LIMIT_KIB, AUTO_LIMIT_KIB)
                                : iog_set_limit_speed(stored_download_limit(), OG_NO_SPEED_LIMIT);
    ignore_result(zo_settings_set_bool(setting::AUTO_SPEED_LIMIT, on != 0));
    return code;
  });
}

uint32_t ogm_get_auto_limit_speed(void) {
  return setting_getter(0, [] { return zo_settings_get_bool(setting::AUTO_SPEED_LIMIT, false) ? 1u : 0u; });
}

uint32_t ogm_set_max_task_connection(uint32_t count) {
  return manager_call([&] {
    if (count < 1 || count > MAX_TASK_CONNECTIONS) return INVALID_ARGUMENT;
    return zo_post_function(
        [&] { return zo_is_og_started() ? iog_set_max_task_connection(count) : SUCCESS; });
  });
}

uint32_t ogm_get_max_task_connection(void) {
  return setting_getter(0, [] { return CONNECTIONS_PER_TASK; });
}

uint32_t ogm_init_network(uint32_t /*mode*/) {
  return posted_call([] { return NOT_IMPLEMENT; });
}

uint32_t ogm_uninit_network(void) {
  return posted_call([] {
    // Small HTTP jobs live in the engine and end with it.
    mini_clear();
    ignore_result(zo_stop_og_sub_step());
    return NOT_IMPLEMENT;
  });
}

uint32_t ogm_get_network_status(void) {
  return 0;
}

uint32_t ogm_get_network_iap(uint32_t* iap) {
  return manager_call([&] {
    if (iap == nullptr) return INVALID_ARGUMENT;
    *iap = 0xFFFFFFFF;
    return SUCCESS;
  });
}

uint32_t ogm_get_network_iap_from_ui(uint32_t* iap) {
  return ogm_get_network_iap(iap);
}

const char* ogm_get_network_iap_name(void) {
  return nullptr;
}

uint32_t ogm_get_network_flow(void) {
  return manager_call([] { return NOT_IMPLEMENT; });
}

const char* ogm_get_peerid(void) {
  thread_local std::array<char, 17> buffer{};
  buffer.fill('\0');
  if (!manager_mode_up() || manager_critical_error() != SUCCESS) return nullptr;
  std::string{"000000000000000V"}.copy(buffer.data(), 16);
  return buffer.data();
}

uint32_t ogm_user_set_network(uint32_t ok) {
  zo_user_set_netok(ok != 0);
  return SUCCESS;
}

uint32_t quib_set_proxy_info(uint32_t use_proxy, const char* host, uint32_t port, const char* token) {
  set_proxy_info(use_proxy != 0, host == nullptr ? std::nullopt : std::optional<std::string_view>{host},
                 static_cast<uint16_t>(port),
                 token == nullptr ? std::nullopt : std::optional<std::string_view>{token});
  return SUCCESS;
}

void quib_set_browser_version(const char* version) {
  if (version != nullptr) set_browser_version(version);
}
