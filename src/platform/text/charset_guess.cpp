// Reads a text as GBK, as BIG5 and as UTF-8, and prefers the reading that gives the more common characters.
#include <array>

#include "platform/text/charset.h"
#include "platform/text/code_table.h"
#include "platform/text/strings.h"
#include "platform/text/utf8.h"

namespace dravex {
namespace {

// The characters of one reading, by the region of GBK that holds them. A reading that fails has none.
struct tally {
  size_t characters = 0;
  size_t common = 0;
  size_t rare = 0;
  size_t rarest = 0;
  size_t foreign = 0;  // not in GBK
};

struct gbk_region {
  uint8_t first_lead, last_lead, first_trail, last_trail;
  size_t tally::*counter;
};

constexpr std::array<gbk_region, 4> GBK_REGIONS{{
    {0xB0, 0xF7, 0xA0, 0xFE, &tally::common},  // the hanzi of GB2312
    {0xA1, 0xA9, 0xA0, 0xEF, &tally::common},  // symbols
    {0x81, 0xA0, 0x40, 0xFE, &tally::rare},
    {0xAA, 0xFE, 0x40, 0xA0, &tally::rarest},
}};

bool is_lead(char byte) {
  constexpr uint8_t FIRST_LEAD = 0x81;
  constexpr uint8_t LAST_LEAD = 0xFE;
  return static_cast<uint8_t>(byte) >= FIRST_LEAD && static_cast<uint8_t>(byte) <= LAST_LEAD;
}

void count(tally& reading, std::optional<uint16_t> gbk_code) {
  ++reading.characters;
  if (!gbk_code) {
    ++reading.foreign;
    return;
  }
  const auto lead = static_cast<uint8_t>(*gbk_code >> 8);
  const auto trail = static_cast<uint8_t>(*gbk_code);
  for (const gbk_region& region : GBK_REGIONS) {
    if (lead >= region.first_lead && lead <= region.last_lead && trail >= region.first_trail &&
        trail <= region.last_trail) {
      ++(reading.*region.counter);
      return;
    }
  }
}

std::optional<uint16_t> gbk_code_of(const code_table& table, uint16_t code) {
  if (&table == &GBK_TABLE) return code;
  const auto unit = table.unit_of(code);
  return unit ? GBK_TABLE.code_of(*unit) : std::nullopt;
}

tally read_as_double_byte(std::string_view text, const code_table& table) {
  tally reading;
  for (size_t at = 0; at < text.size(); ++at) {
    if (!is_lead(text[at])) continue;
    if (++at == text.size()) return {};
    const uint16_t code = double_byte_code(text[at - 1], text[at]);
    if (!table.has_code(code)) return {};
    count(reading, gbk_code_of(table, code));
  }
  return reading;
}

tally read_as_utf8(std::string_view text) {
  tally reading;
  for (size_t at = 0; at < text.size(); ++at) {
    if (!is_lead(text[at])) continue;
    const size_t length = leading_ones(text[at]);
    const std::string_view sequence = text.substr(at, length);
    if (length > 3 || sequence.size() < 2 || !is_continuation(sequence[1])) return {};
    count(reading, GBK_TABLE.code_of(static_cast<char16_t>(decode_sequence(sequence))));
    at += sequence.size() == 3 && is_continuation(sequence[2]) ? 2 : 1;
  }
  return reading;
}

bool prefers_double_byte(const tally& double_byte, const tally& utf8) {
  if (double_byte.characters == 0) return false;
  if (utf8.characters == 0) return true;
  if (utf8.common + utf8.rare + utf8.rarest == 0 && utf8.foreign > 0 && double_byte.common == 0) return false;

  if (double_byte.characters == double_byte.common) return true;
  if (utf8.characters == utf8.foreign + utf8.common) return false;
  if (double_byte.common != utf8.common) return double_byte.common > utf8.common;

  const bool double_byte_at_most_rare = double_byte.characters == double_byte.common + double_byte.rare;
  const bool utf8_at_most_rare = utf8.characters == utf8.foreign + utf8.common + utf8.rare;
  if (double_byte_at_most_rare != utf8_at_most_rare) return double_byte_at_most_rare;
  if (double_byte.rare != utf8.rare) return double_byte.rare > utf8.rare;
  return double_byte.rarest >= utf8.rarest;
}

}  // namespace

code_page ka_conjecture_code_page(std::string_view text) {
  text = field_text(text);
  const tally gbk = read_as_double_byte(text, GBK_TABLE);
  const tally big5 = read_as_double_byte(text, BIG5_TABLE);
  const tally utf8 = read_as_utf8(text);
  if (gbk.characters + big5.characters + utf8.characters == 0) return code_page::PLAIN;
  if (gbk.characters >= big5.characters)
    return prefers_double_byte(gbk, utf8) ? code_page::GBK : code_page::UTF8;
  return prefers_double_byte(big5, utf8) ? code_page::BIG5 : code_page::UTF8;
}

}  // namespace dravex
