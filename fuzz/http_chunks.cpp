// A chunked body as it comes off the socket: the first byte of the input sets the size of the pieces, and
// however it is cut the body must come out the same.
#include "transfer/http_data_pipe/http_chunks.h"

#include <algorithm>
#include <string>

#include "fuzz_input.h"

using namespace dravex;

namespace {

struct decoded {
  result code = SUCCESS;
  std::string data;
  bool finished = false;
  bool operator==(const decoded&) const = default;
};

decoded decode(std::string_view body, size_t piece_size) {
  http_chunk_state chunks;
  decoded out;
  while (!body.empty() && out.code == SUCCESS && chunks.phase != chunk_phase::FINISHED) {
    std::string_view piece = body.substr(0, piece_size);
    body.remove_prefix(piece.size());
    while (!piece.empty() && chunks.phase != chunk_phase::FINISHED) {
      out.code = http_skip_chunk_framing(chunks, piece);
      if (out.code != SUCCESS) break;
      if (chunks.phase != chunk_phase::DATA) continue;
      const size_t taken = static_cast<size_t>(std::min<uint64_t>(chunks.data_left, piece.size()));
      out.data.append(piece.substr(0, taken));
      piece.remove_prefix(taken);
      http_count_chunk_data(chunks, taken);
    }
  }
  out.finished = chunks.phase == chunk_phase::FINISHED;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = fuzz::bytes_of(data, size);
  const size_t piece_size = fuzz::take_selector(input) % 16 + 1;
  const std::string_view body = fuzz::text_of(input.data(), input.size());
  DRAVEX_FUZZ_EXPECT(decode(body, piece_size) == decode(body, body.size() + 1));
  return 0;
}
