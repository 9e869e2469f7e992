// Conversions between GBK, BIG5, UTF-8 and 16-bit Unicode, and a guess at which one a text is in. Any thread.
//
// A conversion answers nothing for a character without a mapping and for a text that holds a NUL. It takes as
// much room as it needs: a caller with a limit checks the size of what it gets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravex {

enum class code_page : uint32_t { PLAIN = 0, GBK = 1, UTF8 = 2, BIG5 = 3 };

[[nodiscard]] std::optional<std::string> ka_gbk_2_utf8(std::string_view text);
[[nodiscard]] std::optional<std::string> ka_big5_2_utf8(std::string_view text);
[[nodiscard]] std::optional<std::string> ka_utf8_2_gbk(std::string_view text);
[[nodiscard]] std::optional<std::string> ka_utf8_2_big5(std::string_view text);
[[nodiscard]] std::optional<std::string> ka_big5_2_gbk(std::string_view text);

[[nodiscard]] std::optional<std::u16string> ka_gbk_2_unicode(std::string_view text);
[[nodiscard]] std::optional<std::u16string> ka_big5_2_unicode(std::string_view text);
[[nodiscard]] std::optional<std::string> ka_unicode_2_gbk(std::u16string_view text);

// There are no surrogates: these two stop before a four-byte sequence, and before a unit above 0xFFE5.
[[nodiscard]] std::optional<std::u16string> ka_utf8_2_unicode(std::string_view text);
[[nodiscard]] std::string ka_unicode_2_utf8(std::u16string_view text);

// Made for Chinese names: it takes "é" in UTF-8 for GBK. ensure_utf8 does not.
[[nodiscard]] code_page ka_conjecture_code_page(std::string_view text);

// Guess, then convert. An empty text answers nothing.
[[nodiscard]] std::optional<std::string> ka_any_format_to_utf8(std::string_view text);
[[nodiscard]] std::optional<std::string> ka_any_format_to_gbk(std::string_view text);
[[nodiscard]] std::optional<std::u16string> ka_any_format_to_unicode(std::string_view text);

// Leaves well-formed UTF-8 alone, and guesses only for any other text.
[[nodiscard]] std::optional<std::string> ensure_utf8(std::string_view text);

// The guesser's tie-break, not a validity test: true for a text that has multi-byte sequences, all of them of
// three bytes or more.
[[nodiscard]] bool ka_is_utf8(std::string_view text);

// Well-formed by RFC 3629. ASCII and the empty text are.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// U+0080 to U+009F act on a terminal as the bytes below 0x20 do (U+009B starts an escape sequence). Only a
// well-formed UTF-8 text holds them, as 0xC2 and a byte of 0x80 to 0x9F: in a text of another code page
// those bytes belong to its characters. The offset of the first one, or the length of the text.
inline constexpr size_t C1_CONTROL_LENGTH = 2;
[[nodiscard]] size_t find_c1_control(std::string_view text);

// Each C1 control of a UTF-8 text becomes one stand-in, as a user sees one character; any other text is left
// as it is.
[[nodiscard]] std::string replace_c1_controls(std::string_view text, char stand_in);

// Well-formed UTF-8 for any text: each byte that starts no well-formed sequence becomes the stand-in.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view text, char stand_in);

// The longest start of the text that fits the size and does not end inside a UTF-8 sequence.
[[nodiscard]] std::string_view cut_utf8(std::string_view text, size_t max_size);

}  // namespace dravex
