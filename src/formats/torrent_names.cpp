// Turns a torrent's names into the asked character set, refusing those that would escape.
#include "formats/torrent_names.h"

#include <algorithm>
#include <array>

#include "platform/os/path.h"
#include "platform/text/charset.h"
#include "platform/text/strings.h"
#include "platform/text/url_file_name.h"

namespace dravex {
namespace {

using enum torrent_encoding;

constexpr size_t MAX_DIRECTORY_LENGTH = 512;
constexpr uint64_t BIG5_CODE_PAGE = 950;
constexpr char CONTROL_BYTE_STAND_IN = '_';

struct encoding_name {
  std::string_view name;
  torrent_encoding encoding;
};

constexpr std::array<encoding_name, 6> ENCODING_NAMES{
    {{"GBK", GBK}, {"UTF-8", UTF8}, {"UTF8", UTF8}, {"utf-8", UTF8}, {"utf8", UTF8}, {"Big5", BIG5}}};

struct conversion {
  torrent_encoding from;
  torrent_encoding to;
  std::optional<std::string> (*convert)(std::string_view);  // null where there is no way
  result error;
};

// GBK is also what a torrent without an encoding counts as, so its texts are guessed at.
constexpr std::array<conversion, 6> CONVERSIONS{{
    {GBK, UTF8, ka_any_format_to_utf8, BT_ERR_GBK_TO_UTF8},
    {GBK, BIG5, nullptr, BT_ERR_GBK_TO_BIG5},
    {UTF8, GBK, ka_utf8_2_gbk, BT_ERR_UTF8_TO_GBK},
    {UTF8, BIG5, ka_utf8_2_big5, BT_ERR_UTF8_TO_BIG5},
    {BIG5, GBK, nullptr, BT_ERR_BIG5_TO_GBK},
    {BIG5, UTF8, ka_big5_2_utf8, BT_ERR_BIG5_TO_UTF8},
}};

// A text that needs no conversion is cut to the length; one that does must fit.
result convert_text(const name_rules& rules, std::string_view text, size_t max_length, std::string& output) {
  const torrent_encoding target = target_of(rules);
  const auto* way = std::ranges::find_if(
      CONVERSIONS, [&](const conversion& known) { return known.from == rules.source && known.to == target; });
  // Today's clients write UTF-8 without saying so, and the guesser would take their "é" for GBK.
  const bool is_undeclared_utf8 = target == UTF8 && !rules.source_is_declared && is_valid_utf8(text);

  if (way != CONVERSIONS.end() && !text.empty() && !is_undeclared_utf8) {
    auto converted = way->convert != nullptr ? way->convert(text) : std::nullopt;
    if (!converted) return way->error;
    if (rules.source != GBK || *converted != text) {
      output = std::move(*converted);
      return output.size() <= max_length ? SUCCESS : way->error;
    }
  }
  text = field_text(text);
  output = target == UTF8 ? cut_utf8(text, max_length) : text.substr(0, max_length);
  return SUCCESS;
}

// Control bytes would act on the terminals where the names are shown; no character of GBK, Big5 or UTF-8
// holds one inside it. The other forbidden characters stay, for the files of torrents already on disk are
// found again by these names.
result convert(const name_rules& rules, std::string_view text, size_t max_length, std::string& output) {
  DRAVEX_TRY(convert_text(rules, text, max_length, output));
  output = replace_control_characters(output, CONTROL_BYTE_STAND_IN);
  return SUCCESS;
}

result convert_path(const name_rules& rules, std::span<const std::string> elements, std::string& directory,
                    std::string& name) {
  directory.clear();
  for (const std::string& element : elements.first(elements.size() - 1)) {
    if (directory.size() == MAX_DIRECTORY_LENGTH) return BT_ERR_MALFORMED;
    std::string converted;
    DRAVEX_TRY(convert(rules, element, MAX_DIRECTORY_LENGTH - directory.size() - 1, converted));
    directory += converted + '/';
  }
  return convert(rules, elements.back(), MAX_FILE_NAME_LENGTH, name);
}

// Chooses between a field and its UTF-8 twin. `read` converts either, by the rules that it is given.
template <typename Field, typename Read>
result read_preferred(const name_rules& rules, const Field* plain, const Field* utf8, Read read) {
  const name_rules from_utf8{.mode = rules.mode, .source = UTF8, .source_is_declared = true};
  if (rules.mode == conversion_mode::UTF8_FIELDS) {
    return utf8 != nullptr ? read(from_utf8, *utf8) : BT_ERR_NO_UTF8_FIELD;
  }
  if (rules.mode != conversion_mode::AS_WRITTEN && utf8 != nullptr && read(from_utf8, *utf8) == SUCCESS) {
    return SUCCESS;
  }
  return plain != nullptr ? read(rules, *plain) : BT_ERR_MALFORMED;
}

// The file layer reads '\' as '/'.
bool any_component(std::string path, bool (*test)(std::string_view)) {
  std::ranges::replace(path, '\\', '/');
  return std::ranges::any_of(ka_divide_str(path, '/'), test);
}

bool climbs(const std::string& path) {
  return any_component(path, [](std::string_view component) { return component == ".."; });
}

bool starts_at_root(std::string_view name) {
  return name.starts_with('/') || name.starts_with('\\');
}

// "/" and "./" would stand for the save directory itself, and be deleted with the task. A name that starts
// at the root stays inside only for as long as every caller joins it by text.
bool lies_below(const std::string& name) {
  return any_component(name, names_an_entry) && !climbs(name) && !starts_at_root(name);
}

}  // namespace

std::string resolved_path(const torrent_file& file) {
  std::string full = file.path + file.name;
  std::ranges::replace(full, '\\', '/');
  std::string resolved;
  for (const std::string_view component : ka_divide_str(full, '/')) {
    if (component.empty() || component == ".") continue;
    if (!resolved.empty()) resolved += '/';
    resolved += component;
  }
  return resolved;
}

torrent_encoding target_of(const name_rules& rules) {
  switch (rules.mode) {
    case conversion_mode::AS_WRITTEN: return rules.source;
    case conversion_mode::TO_GBK: return GBK;
    case conversion_mode::TO_BIG5: return BIG5;
    default: return UTF8;
  }
}

name_rules name_rules_for(const torrent_fields& fields, conversion_mode mode) {
  if (!fields.encoding) {
    return {.mode = mode,
            .source = fields.codepage == BIG5_CODE_PAGE ? BIG5 : GBK,
            .source_is_declared = fields.codepage.has_value()};
  }
  const auto* known = std::ranges::find(ENCODING_NAMES, *fields.encoding, &encoding_name::name);
  if (known == ENCODING_NAMES.end()) return {.mode = mode};
  return {.mode = mode, .source = known->encoding, .source_is_declared = true};
}

result make_title(const name_rules& rules, const torrent_fields& fields, std::string& title) {
  DRAVEX_TRY(read_preferred(rules, fields.name ? &*fields.name : nullptr,
                            fields.name_utf8 ? &*fields.name_utf8 : nullptr,
                            [&](const name_rules& chosen, const std::string& text) {
                              return convert(chosen, text, MAX_FILE_NAME_LENGTH, title);
                            }));
  return lies_below(title) ? SUCCESS : BT_ERR_MALFORMED;
}

result name_file(const name_rules& rules, const file_fields& fields, std::string_view title,
                 torrent_file& file) {
  std::string directory;
  DRAVEX_TRY(read_preferred(rules, &fields.path, fields.path_utf8.empty() ? nullptr : &fields.path_utf8,
                            [&](const name_rules& chosen, const std::vector<std::string>& elements) {
                              return convert_path(chosen, elements, directory, file.name);
                            }));
  if (climbs(directory) || !lies_below(file.name)) return BT_ERR_MALFORMED;
  file.path = std::string{title} + '/' + directory;
  return SUCCESS;
}

}  // namespace dravex
