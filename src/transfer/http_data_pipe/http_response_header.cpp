// The parser of HTTP response headers.
#include "transfer/http_data_pipe/http_response_header.h"

#include <algorithm>
#include <charconv>

#include "platform/containers/range.h"
#include "platform/text/number_text.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

constexpr size_t NPOS = std::string_view::npos;
constexpr std::string_view HEADER_START = "HTTP/";
constexpr size_t MAX_STATUS_LINE_LENGTH = 31;
constexpr size_t MAX_STATUS_DIGITS = 9;
constexpr size_t MAX_VALUE_LENGTH = 1022;
constexpr uint64_t MAX_FILE_SIZE = get_data_pos_from_index(UNSIZED_FILE_RANGE.num);

// Behind the first empty line, which some servers end with a bare line feed.
size_t find_body_start(std::string_view text) {
  for (size_t end = text.find('\n'); end != NPOS; end = text.find('\n', end + 1)) {
    for (const std::string_view empty_line : {"\r\n", "\n"}) {
      if (text.substr(end + 1).starts_with(empty_line)) return end + 1 + empty_line.size();
    }
  }
  return NPOS;
}

// Takes a line off a text that ends with a line feed. The lines that continue it are joined to it.
std::string take_line(std::string_view& text) {
  std::string line;
  do {
    const size_t end = text.find('\n');
    line += text.substr(0, end);
    if (line.ends_with('\r')) line.pop_back();
    text.remove_prefix(end + 1);
  } while (text.starts_with(' ') || text.starts_with('\t'));
  return line;
}

result parse_status_line(std::string_view line, uint32_t& status) {
  line = line.substr(0, MAX_STATUS_LINE_LENGTH);
  const size_t blank = line.find(' ');
  if (blank == NPOS) return HTTP_ERR_BAD_STATUS_LINE;
  line.remove_prefix(blank + 1);
  const size_t digits = line.find_first_of(" \r");
  if (digits == NPOS || digits == 0) return HTTP_ERR_BAD_STATUS_LINE;
  // A status may end up as a result code, where a negative one would read as a time-out or a cancellation.
  status = static_cast<uint32_t>(std::max(ka_atoi(line.substr(0, std::min(digits, MAX_STATUS_DIGITS))), 0));
  return status == 0 ? HTTP_ERR_STATUS_ZERO : SUCCESS;
}

// Nothing for a text that is no number. A negative or enormous one spoils the header.
std::optional<uint64_t> read_length(std::string_view text, http_response_header& header) {
  text = trim_lws(text);
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;

  uint64_t value = 0;
  const bool fits = std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc{};
  if (fits && !negative && value <= MAX_FILE_SIZE) return value;
  header.has_unusable_framing = true;
  return std::nullopt;
}

// A length that is no number, or two that differ, leaves no way to tell where the body ends. A list of one
// value repeated, as some proxies join fields, is that value.
void read_content_length(std::string_view value, http_response_header& header) {
  for (const std::string_view item : ka_divide_str(value, ',')) {
    const auto length = read_length(item, header);
    if (!length || (header.content_length && *header.content_length != *length)) {
      header.has_unusable_framing = true;
      return;
    }
    header.content_length = length;
  }
}

// "bytes first-last/total", where either side of the slash may be an asterisk.
void read_content_range(std::string_view value, http_response_header& header) {
  const size_t slash = value.rfind('/');
  if (slash == NPOS) return;
  header.content_range_total = read_length(value.substr(slash + 1), header);

  std::string_view span = value.substr(0, slash);
  span.remove_prefix(std::min(span.find_first_of("-0123456789"), span.size()));
  const size_t dash = span.find('-', 1);
  if (dash == NPOS) return;
  const auto first = read_length(span.substr(0, dash), header);
  const auto last = read_length(span.substr(dash + 1), header);
  if (!first || !last) return;
  header.content_range = http_byte_span{*first, *last};
  if (*last < *first) header.has_unusable_framing = true;
}

// Chunks are the one coding that we undo; the bytes of any other would be saved as the file.
void read_transfer_encoding(std::string_view value, http_response_header& header) {
  if (equals_ignoring_case(value, "chunked")) {
    header.is_chunked = true;
  } else if (!equals_ignoring_case(value, "identity")) {
    header.has_unusable_framing = true;
  }
}

void read_content_disposition(std::string_view value, http_response_header& header) {
  constexpr std::string_view KEY = "filename=";
  const size_t key = value.find(KEY);
  if (key == NPOS) return;
  const std::string_view name = ka_trim_prefix_lws(value.substr(key + KEY.size()));
  if (!name.starts_with('"')) {
    header.file_name = name.substr(0, name.find(';'));
  } else if (const size_t closing = name.find('"', 1); closing != NPOS) {
    header.file_name = name.substr(1, closing - 1);
  }
}

void read_accept_ranges(std::string_view value, http_response_header& header) {
  if (!starts_with_ignoring_case(value, "bytes")) header.supports_range = false;
}

void read_connection(std::string_view value, http_response_header& header) {
  if (starts_with_ignoring_case(value, "close")) header.keep_alive = false;
}

template <std::string http_response_header::*Text>
void read_text(std::string_view value, http_response_header& header) {
  header.*Text = value;
}

struct field_reader {
  std::string_view name;
  void (*read)(std::string_view value, http_response_header& header);
};

constexpr field_reader FIELD_READERS[] = {
    {"Content-Type", read_text<&http_response_header::content_type>},
    {"Transfer-Encoding", read_transfer_encoding},
    {"Location", read_text<&http_response_header::location>},
    {"Content-Range", read_content_range},
    {"Content-Length", read_content_length},
    {"Accept-Ranges", read_accept_ranges},
    {"Content-Disposition", read_content_disposition},
    {"Connection", read_connection},
    {"ETag", read_text<&http_response_header::etag>},
    {"Last-Modified", read_text<&http_response_header::last_modified>},
    {"Content-Encoding", read_text<&http_response_header::content_encoding>},
};

// Takes the value with the blanks before it, which go back to the server with the cookie.
void read_set_cookie(std::string_view spaced_value, http_response_header& header) {
  if (ka_trim_prefix_lws(spaced_value).starts_with("BAIDUID=")) {
    spaced_value = spaced_value.substr(0, spaced_value.find("; max-age="));
  }
  header.cookie = "Cookie:" + std::string{spaced_value};
}

void parse_field(std::string_view line, http_response_header& header) {
  const size_t colon = line.find(':');
  if (colon == NPOS) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view spaced_value = line.substr(colon + 1);
  // The blanks around a value are no part of it, nor of the length that it may have.
  const std::string_view value = trim_lws(spaced_value);
  if (value.empty() || value.size() > MAX_VALUE_LENGTH) return;

  if (equals_ignoring_case(name, "Set-Cookie")) read_set_cookie(ka_trim_postfix_lws(spaced_value), header);
  for (const field_reader& reader : FIELD_READERS) {
    if (equals_ignoring_case(name, reader.name)) reader.read(value, header);
  }
}

}  // namespace

result http_parse_header(std::string_view raw, http_response_header& header) {
  const size_t start = raw.find(HEADER_START);
  const size_t length = start == NPOS ? NPOS : find_body_start(raw.substr(start));
  if (length == NPOS) return HTTP_ERR_HEADER_INCOMPLETE;

  header = {.body_start = start + length};
  std::string_view lines = raw.substr(start, length);
  DRAVEX_TRY(parse_status_line(lines.substr(0, lines.find('\n')), header.status));
  take_line(lines);
  while (!lines.empty()) parse_field(take_line(lines), header);
  // The chunks frame the body; a length beside them is not the body's, and is ignored.
  if (header.is_chunked) header.content_length.reset();
  return SUCCESS;
}

void http_header_discard_excrescent(std::string& raw) {
  // The last bytes may turn out to be the beginning of the header.
  const size_t undecided = std::min(raw.size(), HEADER_START.size() - 1);
  raw.erase(0, std::min(raw.find(HEADER_START), raw.size() - undecided));

  constexpr std::string_view COOKIE_LINE = "\nSet-Cookie:";
  for (size_t line = raw.find(COOKIE_LINE); line != NPOS; line = raw.find(COOKIE_LINE, line)) {
    const size_t end = raw.find('\n', line + 1);
    if (end == NPOS) break;
    raw.erase(line, end - line);
  }
}

}  // namespace dravex
