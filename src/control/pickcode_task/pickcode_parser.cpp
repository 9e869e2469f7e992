// The readers of the file-sharing service's answers to a pick-code request.
#include "control/pickcode_task/pickcode_parser.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "control/json/json_value.h"
#include "platform/os/path.h"
#include "platform/text/url_file_name.h"
#include "platform/text/utf8.h"

namespace dravex {
namespace {

constexpr std::string_view FOLDER_PATH = "/app/chrome/downfolder?pickcode=";
constexpr std::string_view FILE_PATH = "/app/chrome/down?method=get_file_url&pickcode=";
constexpr std::string_view PART_BLANKS = " \t\r\n";
constexpr std::array<std::string_view, 4> CDN_LINES = {"cdntel", "cdnuni", "cdnctt", "cdngwbn"};
constexpr char SEPARATOR_STAND_IN = '_';

struct service_error {
  int32_t number;
  result code;
  bool file_only;
};

constexpr std::array<service_error, 6> SERVICE_ERRORS = {{
    {990001, PICKCODE_SERVICE_990001, false},
    {990003, PICKCODE_SERVICE_990003, false},
    {50001, PICKCODE_SERVICE_50001, false},
    {50003, PICKCODE_SERVICE_50003, false},
    {50030, PICKCODE_SERVICE_50030, false},
    {50010, PICKCODE_SERVICE_50010, true},
}};

json_object* member(json_object* object, const char* name) {
  json_object* value = nullptr;
  if (!json_object_is_type(object, json_type_object) || !json_object_object_get_ex(object, name, &value)) {
    return nullptr;
  }
  return value;
}

std::optional<std::string_view> text_member(json_object* object, const char* name) {
  json_object* value = member(object, name);
  if (value == nullptr || json_object_is_type(value, json_type_object) ||
      json_object_is_type(value, json_type_array)) {
    return std::nullopt;
  }
  return std::string_view{json_object_get_string(value)};
}

std::optional<uint64_t> size_member(json_object* object, const char* name) {
  json_object* value = member(object, name);
  if (value == nullptr) return std::nullopt;
  const int64_t size = json_object_get_int64(value);
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_percent_safe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string percent_encode(std::string_view text) {
  constexpr std::string_view HEX = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    if (is_percent_safe(c)) {
      encoded += c;
    } else {
      const auto byte = static_cast<uint8_t>(c);
      encoded += '%';
      encoded += HEX[byte >> 4];
      encoded += HEX[byte & 0xF];
    }
  }
  return encoded;
}

std::string_view trim(std::string_view text, std::string_view blanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The service's refusal: its message, and its number mapped to a code.
result refused(pickcode_item& item, json_object* reply, const char* message_member) {
  if (const auto message = text_member(reply, message_member)) item.server_message = *message;
  json_object* number = member(reply, "errno");
  const int32_t value = number == nullptr ? 0 : json_object_get_int(number);
  for (const auto& known : SERVICE_ERRORS) {
    if (known.number == value && (!known.file_only || item.kind == item_kind::FILE)) return known.code;
  }
  return PICKCODE_SERVICE_FAILED;
}

// Parses the reply and reads its "state": the data object on success, or the service's refusal.
result open_reply(pickcode_item& item, std::string_view body, const char* message_member, json_value& parsed,
                  json_object*& data) {
  DRAVEX_TRY(mc_json_parse(body, parsed));
  json_object* state = member(parsed.get(), "state");
  if (state == nullptr) return JSON_MEMBER_MISSING;
  if (!json_object_get_boolean(state)) return refused(item, parsed.get(), message_member);
  data = member(parsed.get(), "data");
  return json_object_is_type(data, json_type_object) ? SUCCESS : JSON_MEMBER_MISSING;
}

// The parts of a folder entry's path, trimmed; the folder itself comes first. Nothing for a path that
// climbs, so that it can never be joined to a folder.
std::optional<std::vector<std::string_view>> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  for (size_t start = 0; start <= path.size();) {
    const size_t end = path.find_first_of("/\\", start);
    const std::string_view part =
        trim(path.substr(start, end == std::string_view::npos ? end : end - start), PART_BLANKS);
    start = end == std::string_view::npos ? path.size() + 1 : end + 1;
    if (part == "..") return std::nullopt;
    if (parts.empty() || !part.empty()) parts.push_back(part);
  }
  return parts;
}

// The parts are joined with "/" into at most 510 bytes, the folder's own part included; a path that does
// not fit is cut there and refused for that entry alone. The entry keeps what follows the folder's part.
pickcode_folder_entry folder_entry(std::string_view code, std::string_view path, uint64_t size) {
  pickcode_folder_entry entry{.pick_code = std::string{code}, .size = size};
  const auto parts = path_parts(path);
  if (!parts) {
    entry.error = PICKCODE_BAD_NAME;
    return entry;
  }
  std::string joined{cut_at_character(parts->front(), FOLDER_PATH_LIMIT)};
  const size_t folder_end = joined.size();
  if (folder_end < parts->front().size()) entry.error = PICKCODE_BAD_NAME;
  for (size_t at = 1; at < parts->size() && entry.error == SUCCESS; ++at) {
    const std::string_view part = (*parts)[at];
    const size_t room = FOLDER_PATH_LIMIT - std::min(FOLDER_PATH_LIMIT, joined.size() + 1);
    const std::string_view kept = cut_at_character(part, room);
    if (kept.size() < part.size()) entry.error = PICKCODE_BAD_NAME;
    if (!kept.empty()) joined.append("/").append(kept);
  }
  if (joined.size() > folder_end) {
    entry.relative_path = replace_control_characters(joined.substr(folder_end + 1), SEPARATOR_STAND_IN);
  }
  return entry;
}

}  // namespace

std::string_view cut_at_character(std::string_view text, size_t length) {
  if (length >= text.size()) return text;
  while (length > 0 && is_continuation(text[length])) --length;
  return text.substr(0, length);
}

std::string safe_name_part(std::string_view name) {
  // Control characters would act on the terminals where the names are shown.
  std::string safe = replace_control_characters(name, SEPARATOR_STAND_IN);
  std::ranges::replace_if(safe, is_separator, SEPARATOR_STAND_IN);
  return safe;
}

bool is_usable_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= ITEM_NAME_LIMIT &&
         name.find('\0') == std::string_view::npos;
}

result pickcode_request_url(std::string_view api_host, item_kind kind, std::string_view pick_code,
                            std::string& url) {
  if (pick_code.empty() || pick_code.size() > PICK_CODE_LIMIT) return PICKCODE_BAD_NAME;
  url = "http://" + std::string{api_host} + std::string{kind == item_kind::FOLDER ? FOLDER_PATH : FILE_PATH} +
        percent_encode(pick_code);
  return url.size() <= DOWNLOAD_URL_LIMIT ? SUCCESS : PICKCODE_BAD_NAME;
}

result pickcode_parser_dir(pickcode_item& item, std::string_view body) {
  if (item.kind != item_kind::FOLDER) return PICKCODE_WRONG_KIND;
  return guarded([&] {
    json_value parsed;
    json_object* data = nullptr;
    DRAVEX_TRY(open_reply(item, body, "error", parsed, data));
    const auto name = text_member(data, "name");
    const auto size = size_member(data, "size");
    json_object* list = member(data, "list");
    if (!name || !size || !is_array(list)) return JSON_MEMBER_MISSING;
    std::vector<pickcode_folder_entry> entries;
    for (size_t index = 0; index < array_size(list); ++index) {
      json_object* element = json_object_array_get_idx(list, index);
      const auto code = text_member(element, "pc");
      const auto path = text_member(element, "pt");
      const auto entry_size = size_member(element, "si");
      if (!code || !path || !entry_size) return JSON_MEMBER_MISSING;
      if (code->size() > PICK_CODE_LIMIT) return JSON_MEMBER_MISSING;
      entries.push_back(folder_entry(*code, *path, *entry_size));
    }
    // A name of blanks alone is no name, which the task settles; "." and ".." stay refused.
    const std::string folder = safe_name_part(trim(*name, " "));
    if (!folder.empty() && !is_usable_name(folder)) return PICKCODE_BAD_NAME;
    item.name = folder;
    item.file_size = *size;
    item.entries = std::move(entries);
    return SUCCESS;
  });
}

result pickcode_parser_file(pickcode_item& item, std::string_view body, cdn_line line) {
  if (item.kind != item_kind::FILE) return PICKCODE_WRONG_KIND;
  return guarded([&] {
    json_value parsed;
    json_object* data = nullptr;
    DRAVEX_TRY(open_reply(item, body, "msg", parsed, data));
    std::string name = item.name;
    std::string code = item.pick_code;
    std::string url;
    uint64_t size = item.file_size;
    json_object_object_foreach(data, key, file) {
      static_cast<void>(key);
      const auto file_name = text_member(file, "file_name");
      const auto file_size = size_member(file, "file_size");
      const auto pick_code = text_member(file, "pick_code");
      const auto address = text_member(member(file, "url"), "url");
      if (!file_name || !file_size || !pick_code || !address) return JSON_MEMBER_MISSING;
      if (pick_code->size() > PICK_CODE_LIMIT || address->size() > DOWNLOAD_URL_LIMIT)
        return JSON_MEMBER_MISSING;
      if (name.empty()) name = safe_name_part(*file_name);
      size = *file_size;
      // The code ends the name of the file while it downloads.
      code = safe_name_part(*pick_code);
      url = *address;
      if (line != cdn_line::AS_GIVEN) {
        const auto wanted = static_cast<size_t>(line) - 1;
        if (wanted >= CDN_LINES.size()) return PICKCODE_SERVICE_FAILED;
        for (size_t other = 0; other < CDN_LINES.size(); ++other) {
          if (other != wanted) replace_str(url, CDN_LINES[other], CDN_LINES[wanted]);
        }
      }
    }
    if (!is_usable_name(name) || code.empty()) return PICKCODE_BAD_NAME;
    item.name = std::move(name);
    item.pick_code = std::move(code);
    item.file_size = size;
    item.download_url = std::move(url);
    return SUCCESS;
  });
}

bool replace_str(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return false;
  bool replaced = false;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    replaced = true;
  }
  return replaced;
}

}  // namespace dravex
