// The engine's store of named text settings, with typed getters and setters and an optional file of
// key=value lines. No part of the engine keeps a setting here, and the file is off unless a caller asks for
// it. Any thread: one lock guards the store, and a save that follows a change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dravex {

inline constexpr size_t SETTING_KEY_LIMIT = 255;
inline constexpr size_t SETTING_VALUE_LIMIT = 259;

struct settings_options {
  bool use_file = false;  // load at the start, save on a new key and at the stop
  std::string path = "./download.cfg";
};

struct setting_item {
  std::string key;
  std::string value;

  bool operator==(const setting_item&) const = default;
};

// Does nothing while the store exists. With the file, a failed load leaves no store.
result settings_initialize(settings_options options = {});
// Saves first; a failed save is answered, and the store stays.
result settings_uninitialize();

// FAILURE before the start. A key that is not stored yet is stored with the caller's value, which thus serves
// as the default. Keys compare exactly; new keys and values lose their surrounding blanks, and are cut to the
// limits.
result settings_get_str_item_imp(std::string_view key, std::string& value);
result settings_get_int_item_imp(std::string_view key, int32_t& value);
result settings_get_bool_item_imp(std::string_view key, bool& value);

// A stored key takes the value as it is; a new key is saved at once.
result settings_set_str_item_imp(std::string_view key, std::string_view value);
result settings_set_int_item_imp(std::string_view key, int32_t value);
result settings_set_bool_item_imp(std::string_view key, bool value);

// Lines without '=' are skipped, and so is an unfinished last line. A missing file is created empty.
result settings_config_load(std::string_view path, std::vector<setting_item>& items);
// Nothing happens without the file.
result settings_config_save();

// The logging hooks: the engine writes no log.
result ka_log_init(std::string_view path);
void ka_log_reload();
result ka_log_uninit();

}  // namespace dravex
