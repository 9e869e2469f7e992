// The decoder of chunked bodies.
#include "transfer/http_data_pipe/http_chunks.h"

#include <charconv>

#include "platform/text/number_text.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

constexpr std::string_view LINE_END = "\r\n";
constexpr size_t MAX_SIZE_LINE_LENGTH = 11;

result read_size_line(http_chunk_state& chunks) {
  const std::string_view line = chunks.line;
  if (!line.ends_with(LINE_END)) return line.size() < MAX_SIZE_LINE_LENGTH ? SUCCESS : HTTP_ERR_BAD_CHUNK;

  const auto [behind, error] =
      std::from_chars(line.data(), line.data() + line.size(), chunks.data_left, HEXADECIMAL);
  const std::string_view extension = trim_lws({behind, line.data() + line.size()});
  if (error != std::errc{} || !(extension.empty() || extension.starts_with(';'))) return HTTP_ERR_BAD_CHUNK;

  chunks.phase = chunks.data_left == 0 ? chunk_phase::FINISHED : chunk_phase::DATA;
  chunks.line.clear();
  return SUCCESS;
}

result read_data_end(http_chunk_state& chunks) {
  if (chunks.line == "\r") return SUCCESS;
  if (chunks.line != LINE_END && chunks.line != "\n") return HTTP_ERR_BAD_CHUNK;
  chunks.phase = chunk_phase::SIZE_LINE;
  chunks.line.clear();
  return SUCCESS;
}

}  // namespace

result http_skip_chunk_framing(http_chunk_state& chunks, std::string_view& input) {
  while (!input.empty() && chunks.phase != chunk_phase::DATA && chunks.phase != chunk_phase::FINISHED) {
    chunks.line += input.front();
    input.remove_prefix(1);
    DRAVEX_TRY(chunks.phase == chunk_phase::SIZE_LINE ? read_size_line(chunks) : read_data_end(chunks));
  }
  return SUCCESS;
}

void http_count_chunk_data(http_chunk_state& chunks, size_t length) {
  chunks.data_left -= length;
  if (chunks.data_left == 0) chunks.phase = chunk_phase::DATA_END;
}

}  // namespace dravex
