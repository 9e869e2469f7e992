// The manager's settings file, read at the start and saved when asked.
#include "manager/settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <span>
#include <vector>

#include "platform/os/file.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

constexpr size_t KEY_LIMIT = 255;
// Room for a whole download path.
constexpr size_t VALUE_LIMIT = DOWNLOAD_PATH_LIMIT;
// Of a refused value, what its line on the standard error stream shows.
constexpr int SHOWN_VALUE_LIMIT = 64;
constexpr size_t FILE_LIMIT = 16 << 20;

struct setting_item {
  std::string key;
  std::string value;
};

struct settings_state {
  std::string directory;
  std::vector<setting_item> items;
  bool unsaved = false;  // the file lacks an item or a value of the list
} g_settings;

std::string file_path() {
  return g_settings.directory + "/" + std::string{SETTINGS_FILE_NAME};
}

std::string cut(std::string_view text, size_t limit) {
  return std::string{text.substr(0, limit)};
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

setting_item* find_item(std::string_view key) {
  const auto found = std::ranges::find(g_settings.items, key, &setting_item::key);
  return found == g_settings.items.end() ? nullptr : &*found;
}

// A whole decimal number of 32 bits, as the setters write one.
std::optional<int32_t> whole_number(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

bool is_number(std::string_view text) {
  return whole_number(text).has_value();
}

// A key that the manager reads, with the default that its readers pass and what its setters can store. A key
// without a fallback text has a default that is built in and never written: its refused item is dropped.
struct key_rule {
  std::string_view key;
  std::optional<std::string> fallback;
  bool (*accepts)(std::string_view value);
};

// Flags are numbers, any but 0 true; the server's port is any number, 0 standing for its default; the speed
// limit is any number but 0, which its setter stores as -1; the download path may be empty, for "./". An
// empty store key would leave the store, and the cookies in it, unencrypted.
const std::array<key_rule, 8>& key_rules() {
  static const std::array<key_rule, 8> rules = {{
      {setting::MAX_RUNNING_TASKS, std::to_string(DEFAULT_MAX_RUNNING_TASKS),
       [](std::string_view value) {
         const std::optional<int32_t> count = whole_number(value);
         return count && is_running_task_limit(*count);
       }},
      {setting::FAILED_TASK_RESTART, "0", is_number},
      {setting::TASK_AUTO_START, "0", is_number},
      {setting::AUTO_SPEED_LIMIT, "0", is_number},
      {setting::HTTP_SERVER_PORT, std::to_string(DEFAULT_HTTP_SERVER_PORT), is_number},
      {setting::DOWNLOAD_SPEED_LIMIT, std::to_string(NO_SPEED_LIMIT),
       [](std::string_view value) {
         const std::optional<int32_t> limit = whole_number(value);
         return limit && *limit != 0;
       }},
      {setting::DEFAULT_DOWNLOAD_PATH, "",
       [](std::string_view value) { return value.empty() || is_download_path_text(value); }},
      {setting::STORE_KEY, std::nullopt, [](std::string_view value) { return !value.empty(); }},
  }};
  return rules;
}

const key_rule* rule_of(std::string_view key) {
  const auto& rules = key_rules();
  const auto found = std::ranges::find(rules, key, &key_rule::key);
  return found == rules.end() ? nullptr : &*found;
}

bool refuses(std::string_view key, std::string_view value) {
  const key_rule* rule = rule_of(key);
  return rule != nullptr && !rule->accepts(value);
}

// A value of the file as its key's setter would have it, whole, or else the key's default; none for an item
// that is dropped.
std::optional<std::string> read_back(std::string_view key, std::string_view value) {
  const key_rule* rule = rule_of(key);
  if (rule == nullptr) return std::string{trim_lws(cut(value, VALUE_LIMIT))};
  value = trim_lws(value);
  if (rule->accepts(value)) return std::string{value};
  std::string_view fallback = "(built in)";
  if (rule->fallback) fallback = rule->fallback->empty() ? std::string_view{"(none)"} : *rule->fallback;
  std::fprintf(stderr, "\nsetting %s=%.*s refused, its default %.*s taken\n", rule->key.data(),
               static_cast<int>(std::min<size_t>(value.size(), SHOWN_VALUE_LIMIT)), value.data(),
               static_cast<int>(fallback.size()), fallback.data());
  g_settings.unsaved = true;
  return rule->fallback;
}

void parse_line(std::string_view line) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  std::string key{trim_lws(cut(line.substr(0, equals), KEY_LIMIT))};
  std::optional<std::string> value = read_back(key, line.substr(equals + 1));
  if (value) g_settings.items.push_back({std::move(key), std::move(*value)});
}

int32_t to_int(std::string_view text) {
  int32_t value = 0;
  text = trim_lws(text);
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

bool is_download_path_text(std::string_view path) {
  return !path.empty() && path.size() <= DOWNLOAD_PATH_LIMIT && !has_line_break(path) &&
         path.find('\0') == std::string_view::npos;
}

result zo_settings_initialize(std::string_view directory) {
  g_settings = {.directory = std::string{directory}};
  if (directory.empty()) return INVALID_FILE_PATH;
  std::vector<uint8_t> content;
  if (ka_read_file(file_path(), FILE_LIMIT, content) != SUCCESS) return SUCCESS;
  const std::string_view text{reinterpret_cast<const char*>(content.data()), content.size()};
  size_t start = 0;
  // An unterminated last line is ignored: it may be the torn end of a file that an older version wrote.
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    parse_line(text.substr(start, end - start));
    start = end + 1;
  }
  return SUCCESS;
}

result zo_settings_uninitialize() {
  const result code = g_settings.items.empty() || !g_settings.unsaved ? SUCCESS : zo_settings_config_save();
  g_settings = {};
  return code;
}

result zo_settings_config_save() {
  if (g_settings.items.empty()) return SETTINGS_ERR_LIST_EMPTY;
  if (g_settings.directory.empty()) return INVALID_FILE_PATH;
  std::string content;
  for (const auto& [key, value] : g_settings.items)
    content.append(key).append("=").append(value).append("\n");
  const std::string path = file_path();
  DRAVEX_TRY(ka_replace_file(path, path + ".new",
                             std::span{reinterpret_cast<const uint8_t*>(content.data()), content.size()}));
  g_settings.unsaved = false;
  return SUCCESS;
}

std::optional<std::string> zo_settings_peek(std::string_view key) {
  const setting_item* item = find_item(key);
  return item == nullptr ? std::nullopt : std::optional{item->value};
}

std::string zo_settings_get_str(std::string_view key, std::string_view fallback) {
  if (const setting_item* item = find_item(key)) return item->value;
  if (!has_line_break(key) && !has_line_break(fallback)) {
    g_settings.items.push_back({cut(trim_lws(key), KEY_LIMIT), cut(trim_lws(fallback), VALUE_LIMIT)});
    g_settings.unsaved = true;
  }
  return std::string{fallback};
}

int32_t zo_settings_get_int(std::string_view key, int32_t fallback) {
  return to_int(zo_settings_get_str(key, std::to_string(fallback)));
}

bool zo_settings_get_bool(std::string_view key, bool fallback) {
  return zo_settings_get_int(key, fallback ? 1 : 0) != 0;
}

result zo_settings_set_str(std::string_view key, std::string_view value) {
  if (has_line_break(key) || has_line_break(value) || refuses(key, value)) return INVALID_ARGUMENT;
  if (setting_item* item = find_item(key)) {
    // A host that sets what is already there, as at each of its starts, costs no write; what the file
    // lacks reaches it with the next change or at the stop.
    if (item->value == cut(value, VALUE_LIMIT)) return SUCCESS;
    item->value = cut(value, VALUE_LIMIT);
  } else {
    g_settings.items.push_back({cut(trim_lws(key), KEY_LIMIT), cut(trim_lws(value), VALUE_LIMIT)});
  }
  g_settings.unsaved = true;
  ignore_result(zo_settings_config_save());
  return SUCCESS;
}

result zo_settings_set_int(std::string_view key, int32_t value) {
  return zo_settings_set_str(key, std::to_string(value));
}

result zo_settings_set_bool(std::string_view key, bool value) {
  return zo_settings_set_str(key, value ? "1" : "0");
}

result zo_settings_del_item(std::string_view key) {
  if (g_settings.items.empty()) return SETTINGS_ERR_LIST_EMPTY;
  const auto found = std::ranges::find(g_settings.items, key, &setting_item::key);
  if (found == g_settings.items.end()) return SETTINGS_ERR_ITEM_NOT_FOUND;
  g_settings.items.erase(found);
  g_settings.unsaved = true;
  return SUCCESS;
}

}  // namespace dravex
