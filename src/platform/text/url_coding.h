// Percent coding, and the alternative forms of a path that the pipes try when a server rejects it. Any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravex {

inline constexpr size_t MAX_URL_LENGTH = 4095;

// The guessed code page of a text, and whether it held escapes.
enum class encode_mode : uint32_t {
  PLAIN,
  PLAIN_ESCAPED,
  GBK,
  GBK_ESCAPED,
  BIG5,
  BIG5_ESCAPED,
  UTF8,
  UTF8_ESCAPED,
};

// The steps 0 to 9 of the chain of alternative forms.
enum class url_form : uint32_t {
  AS_GIVEN,
  DECODED,
  ENCODED,
  GBK_TO_UTF8_ENCODED,
  GBK_TO_UTF8,
  UTF8_TO_GBK_ENCODED,
  UTF8_TO_GBK,
  BIG5_TO_UTF8_ENCODED,
  BIG5_TO_UTF8,
  EXHAUSTED,
};

[[nodiscard]] bool url_object_need_escape(char c);
[[nodiscard]] bool url_object_is_reserved(char c);

// CR, LF or NUL: a text that holds one must never reach a request line or a command.
[[nodiscard]] bool has_line_break_or_nul(std::string_view text);

// The plain forms leave reserved characters as they are, escaped or not; the _ex forms code them too.
// Encoding keeps existing escapes. The size changes exactly when something was coded. A decoded text may hold
// any byte, NUL included.
[[nodiscard]] std::string url_object_decode(std::string_view text);
[[nodiscard]] std::string url_object_decode_ex(std::string_view text);
[[nodiscard]] std::string url_object_encode(std::string_view text);
[[nodiscard]] std::string url_object_encode_ex(std::string_view text);

[[nodiscard]] encode_mode url_get_encode_mode(std::string_view text);

// One of the forms DECODED to BIG5_TO_UTF8, when the text has it and it fits a URL. Every form keeps CR, LF
// and NUL escaped.
[[nodiscard]] std::optional<std::string> url_convert_format_to_step(std::string_view text, url_form step);

// The form to try after `variant`, which moves on to it; or nothing, and `variant` is EXHAUSTED.
[[nodiscard]] std::optional<std::string> url_convert_format(std::string_view text, url_form& variant);

}  // namespace dravex
