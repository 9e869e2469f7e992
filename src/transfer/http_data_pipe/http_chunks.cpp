// The decoder of chunked bodies.
#include "transfer/http_data_pipe/http_chunks.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "platform/bytes.h"
#include "platform/text/number_text.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

// A size line may carry extensions, which mean nothing to us but must be read to their end. The limits keep
// what a server makes us hold, and how long it can keep a finished body going, small.
constexpr size_t MAX_LINE_LENGTH = 4_KiB;
constexpr uint64_t MAX_TRAILER_BYTES = 64_KiB;

// The line without its end, which may be a bare line feed; nothing while the line is incomplete.
std::optional<std::string_view> complete_line(const http_chunk_state& chunks) {
  std::string_view line = chunks.line;
  if (!line.ends_with('\n')) return std::nullopt;
  line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

result read_size_line(http_chunk_state& chunks, std::string_view line) {
  const auto [behind, error] =
      std::from_chars(line.data(), line.data() + line.size(), chunks.data_left, HEXADECIMAL);
  const std::string_view extension = trim_lws({behind, line.data() + line.size()});
  if (error != std::errc{} || !(extension.empty() || extension.starts_with(';'))) return HTTP_ERR_BAD_CHUNK;
  chunks.phase = chunks.data_left == 0 ? chunk_phase::TRAILER : chunk_phase::DATA;
  return SUCCESS;
}

result read_data_end(http_chunk_state& chunks, std::string_view line) {
  if (!line.empty()) return HTTP_ERR_BAD_CHUNK;
  chunks.phase = chunk_phase::SIZE_LINE;
  return SUCCESS;
}

// Trailer fields are dropped; the empty line ends the body.
result read_trailer_line(http_chunk_state& chunks, std::string_view line) {
  chunks.trailer_bytes += chunks.line.size();
  if (chunks.trailer_bytes > MAX_TRAILER_BYTES) return HTTP_ERR_BAD_CHUNK;
  if (line.empty()) chunks.phase = chunk_phase::FINISHED;
  return SUCCESS;
}

result read_line(http_chunk_state& chunks) {
  if (chunks.line.size() > MAX_LINE_LENGTH) return HTTP_ERR_BAD_CHUNK;
  const std::optional<std::string_view> line = complete_line(chunks);
  if (!line) return SUCCESS;
  const result code = chunks.phase == chunk_phase::SIZE_LINE  ? read_size_line(chunks, *line)
                      : chunks.phase == chunk_phase::DATA_END ? read_data_end(chunks, *line)
                                                              : read_trailer_line(chunks, *line);
  chunks.line.clear();
  return code;
}

}  // namespace

result http_skip_chunk_framing(http_chunk_state& chunks, std::string_view& input) {
  while (!input.empty() && chunks.phase != chunk_phase::DATA && chunks.phase != chunk_phase::FINISHED) {
    const size_t line_end = input.find('\n');
    const size_t taken = line_end == std::string_view::npos ? input.size() : line_end + 1;
    chunks.line += input.substr(0, std::min(taken, MAX_LINE_LENGTH + 1 - chunks.line.size()));
    input.remove_prefix(taken);
    DRAVEX_TRY(read_line(chunks));
  }
  return SUCCESS;
}

void http_count_chunk_data(http_chunk_state& chunks, size_t length) {
  chunks.data_left -= length;
  if (chunks.data_left == 0) chunks.phase = chunk_phase::DATA_END;
}

}  // namespace dravex
