// The engine's own formatter.
#include "platform/text/formatter.h"

#include <algorithm>
#include <array>

#include "platform/text/number_text.h"

namespace dravex {
namespace {

enum class value_kind { I32, U32, HEX32, I64, U64, TEXT };

struct conversion {
  std::string_view spelling;
  value_kind kind;
};

constexpr std::array<conversion, 9> CONVERSIONS{{
    {"%s", value_kind::TEXT},
    {"%d", value_kind::I32},
    {"%ld", value_kind::I32},
    {"%u", value_kind::U32},
    {"%lu", value_kind::U32},
    {"%x", value_kind::HEX32},
    {"%X", value_kind::HEX32},
    {"%lld", value_kind::I64},
    {"%llu", value_kind::U64},
}};

const conversion* conversion_at(std::string_view format) {
  if (!format.starts_with('%')) return nullptr;
  const auto* found = std::ranges::find_if(
      CONVERSIONS, [&](const conversion& known) { return format.starts_with(known.spelling); });
  return found != CONVERSIONS.end() ? found : nullptr;
}

std::string convert(value_kind kind, const format_argument& argument, size_t room) {
  if (const auto* text = std::get_if<std::string_view>(&argument.value)) {
    return std::string{text->substr(0, kind == value_kind::TEXT ? room : 0)};
  }
  const uint64_t number = std::get<uint64_t>(argument.value);
  switch (kind) {
    case value_kind::I32: return ka_i64toa(static_cast<int32_t>(number), DECIMAL, room);
    case value_kind::U32: return ka_u64toa(static_cast<uint32_t>(number), DECIMAL, room);
    case value_kind::HEX32: return ka_u64toa(static_cast<uint32_t>(number), HEXADECIMAL, room);
    case value_kind::I64: return ka_i64toa(static_cast<int64_t>(number), DECIMAL, room);
    case value_kind::U64: return ka_u64toa(number, DECIMAL, room);
    case value_kind::TEXT: break;
  }
  return {};
}

}  // namespace

std::string ka_vsnprintf(size_t size, std::string_view format,
                         std::initializer_list<format_argument> arguments) {
  std::string output;
  const format_argument* next = arguments.begin();
  while (!format.empty() && output.size() + 1 < size) {
    if (const conversion* found = conversion_at(format)) {
      if (next != arguments.end()) output += convert(found->kind, *next++, size - 1 - output.size());
      format.remove_prefix(found->spelling.size());
    } else {
      output += format.front();
      format.remove_prefix(1);
    }
  }
  return output;
}

}  // namespace dravex
