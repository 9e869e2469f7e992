// The reader of FTP replies and of the values in their texts.
#include "transfer/ftp_data_pipe/ftp_reply.h"

#include <algorithm>

#include "platform/text/number_text.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

// Cuts the first finished reply out of the bytes received so far, then reads single values out of
// its text. The value readers work on the text alone and share no state, so each can be called in
// any order. Text that does not fit yields an empty optional or FTP_BAD_PASV_REPLY.
constexpr size_t NOWHERE = std::string_view::npos;
constexpr std::string_view LINE_END = "\r\n";
constexpr size_t CODE_LENGTH = 3;
constexpr size_t PASSIVE_FIELDS = 6;  // four bytes of address and two of port
constexpr size_t MAX_DIRECTORY_LENGTH = 1021;

std::optional<ftp_code> code_of_last_line(std::string_view line) {
  // The length is tested first, so that a bare "226" is never indexed past its end. "226-" opens
  // or continues a longer reply and is refused.
  if (line.size() < CODE_LENGTH || (line.size() > CODE_LENGTH && line[CODE_LENGTH] != ' '))
    return std::nullopt;
  const auto code = parse_decimal(line.substr(0, CODE_LENGTH));
  return code ? std::optional{static_cast<ftp_code>(*code)} : std::nullopt;
}

// Empty unless the opening parenthesis stands before the closing one.
std::string_view between(std::string_view text, size_t opening, size_t closing) {
  // NOWHERE is the largest size_t, so a missing opening already fails the first test; only a
  // missing closing needs the second.
  return opening < closing && closing != NOWHERE ? text.substr(opening + 1, closing - opening - 1) : "";
}

}  // namespace

std::optional<ftp_reply> ftp_parse_reply(std::string_view received) {
  for (size_t start = 0, end = 0; (end = received.find(LINE_END, start)) != NOWHERE;) {
    const std::string_view line = received.substr(start, end - start);
    start = end + LINE_END.size();
    if (const auto code = code_of_last_line(line)) {
      return ftp_reply{.code = *code,
                       .text = std::string{line.substr(std::min(line.size(), CODE_LENGTH + 1))},
                       .lines = std::string{received.substr(0, start)}};
    }
  }
  return std::nullopt;
}

result ftp_parse_passive_port(std::string_view text, uint16_t& port) {
  const auto fields = ka_divide_str(between(text, text.find('('), text.find(')')), ',');
  if (fields.size() != PASSIVE_FIELDS) return FTP_BAD_PASV_REPLY;
  const auto high = parse_decimal(fields[PASSIVE_FIELDS - 2]);
  const auto low = parse_decimal(fields[PASSIVE_FIELDS - 1]);
  if (!high || !low || *high > UINT8_MAX || *low > UINT8_MAX) return FTP_BAD_PASV_REPLY;
  // With 4 and 1 as the last fields, the port is 4 * 256 + 1 = 1025.
  port = static_cast<uint16_t>(*high << 8 | *low);
  return SUCCESS;
}

std::optional<uint64_t> ftp_parse_transfer_size(std::string_view text) {
  // Searching from the back passes over parentheses in a file name, as in "a(1).bin (1234 bytes)".
  const std::string_view size = between(text, text.rfind('('), text.rfind(')'));
  const size_t blank = size.find(' ');
  if (blank == NOWHERE || !starts_with_ignoring_case(size.substr(blank + 1), "byte")) return std::nullopt;
  return parse_decimal(size.substr(0, blank));
}

std::optional<std::string> ftp_parse_suggested_directory(std::string_view text) {
  const size_t colon = text.rfind(':');
  // A missing colon is NOWHERE, which the upper limit refuses too.
  if (colon == 0 || colon > MAX_DIRECTORY_LENGTH) return std::nullopt;
  std::string directory{text.substr(0, colon)};
  if (!directory.ends_with('/')) directory += '/';
  return directory;
}

}  // namespace dravex
