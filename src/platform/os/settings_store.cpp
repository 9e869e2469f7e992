// The engine's store of named settings.
#include "platform/os/settings_store.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/bytes.h"
#include "platform/os/directory.h"
#include "platform/os/file.h"
#include "platform/text/number_text.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

constexpr size_t MAX_LINE = SETTING_KEY_LIMIT + SETTING_VALUE_LIMIT + 2;
constexpr size_t MAX_FILE_SIZE = 1 << 20;
constexpr std::string_view SIDE_SUFFIX = ".new";

struct settings_state {
  std::mutex lock;
  std::optional<std::vector<setting_item>> items;  // none before the start and after the stop
  settings_options options;
};
settings_state g_settings;

setting_item new_item(std::string_view key, std::string_view value) {
  return {.key = std::string{trim_lws(key).substr(0, SETTING_KEY_LIMIT)},
          .value = std::string{trim_lws(value).substr(0, SETTING_VALUE_LIMIT)}};
}

setting_item* find_item(std::vector<setting_item>& items, std::string_view key) {
  const auto found = std::ranges::find(items, key, &setting_item::key);
  return found == items.end() ? nullptr : &*found;
}

// The lock is held.
result save(const settings_state& state) {
  if (!state.options.use_file) return SUCCESS;
  if (!state.items || state.items->empty()) return SETTINGS_ERR_LIST_EMPTY;
  if (state.options.path.empty()) return SETTINGS_ERR_INVALID_FILE_NAME;
  std::string content;
  for (const auto& [key, value] : *state.items) {
    if (key.size() + value.size() + 2 > MAX_LINE) break;
    content.append(key).append("=").append(value).append("\n");
  }
  // Through a side file, so that a crash leaves the old settings or the new, never none.
  return ka_replace_file(state.options.path, state.options.path + std::string{SIDE_SUFFIX},
                         {reinterpret_cast<const uint8_t*>(content.data()), content.size()});
}

}  // namespace

result settings_initialize(settings_options options) {
  const std::scoped_lock held{g_settings.lock};
  if (g_settings.items) return SUCCESS;
  std::vector<setting_item> items;
  if (options.use_file) DRAVEX_TRY(settings_config_load(options.path, items));
  g_settings.items = std::move(items);
  g_settings.options = std::move(options);
  return SUCCESS;
}

result settings_uninitialize() {
  const std::scoped_lock held{g_settings.lock};
  if (!g_settings.items) return SUCCESS;
  if (!g_settings.items->empty()) DRAVEX_TRY(save(g_settings));
  g_settings.items.reset();
  g_settings.options = {};
  return SUCCESS;
}

result settings_get_str_item_imp(std::string_view key, std::string& value) {
  if (key.empty()) return SETTINGS_ERR_INVALID_ITEM_NAME;
  const std::scoped_lock held{g_settings.lock};
  if (!g_settings.items) return FAILURE;
  if (const setting_item* item = find_item(*g_settings.items, key)) {
    value = item->value;
  } else {
    g_settings.items->push_back(new_item(key, value));
  }
  return SUCCESS;
}

result settings_get_int_item_imp(std::string_view key, int32_t& value) {
  std::string text = std::to_string(value);
  DRAVEX_TRY(settings_get_str_item_imp(key, text));
  value = ka_atoi(text);
  return SUCCESS;
}

result settings_get_bool_item_imp(std::string_view key, bool& value) {
  int32_t number = value ? 1 : 0;
  DRAVEX_TRY(settings_get_int_item_imp(key, number));
  value = number != 0;
  return SUCCESS;
}

result settings_set_str_item_imp(std::string_view key, std::string_view value) {
  if (key.empty()) return SETTINGS_ERR_INVALID_ITEM_NAME;
  const std::scoped_lock held{g_settings.lock};
  if (!g_settings.items) return FAILURE;
  if (setting_item* item = find_item(*g_settings.items, key)) {
    item->value = value.substr(0, SETTING_VALUE_LIMIT);
    return SUCCESS;
  }
  g_settings.items->push_back(new_item(key, value));
  return save(g_settings);
}

result settings_set_int_item_imp(std::string_view key, int32_t value) {
  return settings_set_str_item_imp(key, std::to_string(value));
}

result settings_set_bool_item_imp(std::string_view key, bool value) {
  return settings_set_int_item_imp(key, value ? 1 : 0);
}

result settings_config_load(std::string_view path, std::vector<setting_item>& items) {
  if (path.empty()) return SETTINGS_ERR_INVALID_FILE_NAME;
  items.clear();
  if (!ka_file_exist(path)) {
    file_handle created;
    return ka_open_ex(path, open_mode::CREATE, created) == SUCCESS ? created.close() : SUCCESS;
  }
  std::vector<uint8_t> content;
  DRAVEX_TRY(ka_read_file(path, MAX_FILE_SIZE, content));
  std::string_view rest = text_of(content);
  for (size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const size_t equals = line.find('=');
    if (equals != std::string_view::npos)
      items.push_back(new_item(line.substr(0, equals), line.substr(equals + 1)));
  }
  return SUCCESS;
}

result settings_config_save() {
  const std::scoped_lock held{g_settings.lock};
  return save(g_settings);
}

result ka_log_init(std::string_view /*path*/) {
  return SUCCESS;
}

void ka_log_reload() {}

result ka_log_uninit() {
  return SUCCESS;
}

}  // namespace dravex
