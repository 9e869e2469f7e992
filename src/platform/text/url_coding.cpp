// Percent coding, and the other forms of a path that pipes try.
#include "platform/text/url_coding.h"

#include <initializer_list>

#include "platform/codecs/hex.h"
#include "platform/text/charset.h"

namespace dravex {
namespace {

constexpr size_t ESCAPE_LENGTH = 3;
constexpr uint8_t DELETE = 0x7F;

using byte_test = bool (*)(char);

bool starts_with_escape(std::string_view text) {
  return text.size() >= ESCAPE_LENGTH && text[0] == '%' && is_hex_digit(text[1]) && is_hex_digit(text[2]);
}

std::string decode(std::string_view text, byte_test stays_escaped) {
  std::string output;
  while (!text.empty()) {
    if (starts_with_escape(text)) {
      const auto byte = static_cast<char>(ka_hexstr_2_int(text.substr(1, 2)));
      if (!stays_escaped(byte)) {
        output += byte;
        text.remove_prefix(ESCAPE_LENGTH);
        continue;
      }
    }
    output += text.front();
    text.remove_prefix(1);
  }
  return output;
}

std::string encode(std::string_view text, bool reserved_too) {
  std::string output;
  for (; !text.empty(); text.remove_prefix(1)) {
    const char c = text.front();
    const auto byte = static_cast<uint8_t>(c);
    const bool escaped =
        byte > DELETE || url_object_need_escape(c) || (reserved_too && url_object_is_reserved(c));
    if (escaped && !starts_with_escape(text)) {
      output += '%' + char2hex(byte);
    } else {
      output += c;
    }
  }
  return output;
}

// A decoded line break would end the request line and let the URL write the next one.
std::string decode_for_request(std::string_view text) {
  return decode(text, [](char c) { return url_object_is_reserved(c) || has_line_break_or_nul({&c, 1}); });
}

std::optional<std::string> encoded(const std::optional<std::string>& text) {
  return text ? std::optional{url_object_encode(*text)} : std::nullopt;
}

std::optional<std::string> make_form(std::string_view text, url_form form) {
  using enum url_form;
  const std::string decoded = decode_for_request(text);
  switch (form) {
    case DECODED: return decoded;
    case ENCODED: return url_object_encode(text);
    case GBK_TO_UTF8_ENCODED: return encoded(ka_gbk_2_utf8(decoded));
    case GBK_TO_UTF8: return ka_gbk_2_utf8(decoded);
    case UTF8_TO_GBK_ENCODED: return encoded(ka_utf8_2_gbk(decoded));
    case UTF8_TO_GBK: return ka_utf8_2_gbk(decoded);
    case BIG5_TO_UTF8_ENCODED: return encoded(ka_big5_2_utf8(decoded));
    case BIG5_TO_UTF8: return ka_big5_2_utf8(decoded);
    default: return std::nullopt;
  }
}

url_form first_available(std::string_view text, std::initializer_list<url_form> forms) {
  for (const url_form form : forms) {
    if (url_convert_format_to_step(text, form)) return form;
  }
  return url_form::EXHAUSTED;
}

url_form first_conversion(std::string_view text) {
  using enum url_form;
  switch (ka_conjecture_code_page(decode_for_request(text))) {
    case code_page::GBK:
      return first_available(text, {GBK_TO_UTF8_ENCODED, BIG5_TO_UTF8_ENCODED, UTF8_TO_GBK_ENCODED});
    case code_page::BIG5: return first_available(text, {BIG5_TO_UTF8_ENCODED, UTF8_TO_GBK_ENCODED});
    case code_page::UTF8: return UTF8_TO_GBK_ENCODED;
    default: return EXHAUSTED;
  }
}

url_form next_form(std::string_view text, url_form tried) {
  using enum url_form;
  switch (tried) {
    case AS_GIVEN: return decode_for_request(text) != text ? DECODED : next_form(text, DECODED);
    case DECODED: return url_object_encode(text) != text ? ENCODED : next_form(text, ENCODED);
    case ENCODED: return first_conversion(text);
    case GBK_TO_UTF8_ENCODED: return GBK_TO_UTF8;
    case GBK_TO_UTF8: return first_available(text, {BIG5_TO_UTF8_ENCODED, UTF8_TO_GBK_ENCODED});
    case BIG5_TO_UTF8_ENCODED: return BIG5_TO_UTF8;
    case BIG5_TO_UTF8: return UTF8_TO_GBK_ENCODED;
    case UTF8_TO_GBK_ENCODED: return UTF8_TO_GBK;
    default: return EXHAUSTED;
  }
}

}  // namespace

bool url_object_need_escape(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte <= ' ' || byte == DELETE ||
         std::string_view{"\"#%<>[\\]^`{|}~"}.find(c) != std::string_view::npos;
}

bool url_object_is_reserved(char c) {
  return std::string_view{"$&+,/:;=?@"}.find(c) != std::string_view::npos;
}

bool has_line_break_or_nul(std::string_view text) {
  using namespace std::string_view_literals;
  return text.find_first_of("\r\n\0"sv) != std::string_view::npos;
}

std::string url_object_decode(std::string_view text) {
  return decode(text, url_object_is_reserved);
}

std::string url_object_decode_ex(std::string_view text) {
  return decode(text, [](char) { return false; });
}

std::string url_object_encode(std::string_view text) {
  return encode(text, /*reserved_too=*/false);
}

std::string url_object_encode_ex(std::string_view text) {
  return encode(text, /*reserved_too=*/true);
}

encode_mode url_get_encode_mode(std::string_view text) {
  using enum encode_mode;
  const std::string decoded = url_object_decode(text);
  const bool escaped = decoded.size() != text.size();
  switch (ka_conjecture_code_page(decoded)) {
    case code_page::GBK: return escaped ? GBK_ESCAPED : GBK;
    case code_page::BIG5: return escaped ? BIG5_ESCAPED : BIG5;
    case code_page::UTF8: return escaped ? UTF8_ESCAPED : UTF8;
    default: return escaped ? PLAIN_ESCAPED : PLAIN;
  }
}

std::optional<std::string> url_convert_format_to_step(std::string_view text, url_form step) {
  auto form = make_form(text, step);
  if (!form || form->empty() || form->size() > MAX_URL_LENGTH || has_line_break_or_nul(*form))
    return std::nullopt;
  return form;
}

std::optional<std::string> url_convert_format(std::string_view text, url_form& variant) {
  const url_form next = next_form(text, variant);
  auto form = url_convert_format_to_step(text, next);
  variant = form ? next : url_form::EXHAUSTED;
  return form;
}

}  // namespace dravex
