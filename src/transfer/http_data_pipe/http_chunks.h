// The decoder of chunked HTTP bodies: a small state machine that takes the bytes in pieces of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dravex {

enum class chunk_phase : uint8_t {
  SIZE_LINE,
  DATA,
  DATA_END,  // the line end behind the data
  TRAILER,   // the fields behind the chunk of size 0, up to the empty line
  FINISHED,
};

struct http_chunk_state {
  chunk_phase phase = chunk_phase::SIZE_LINE;
  uint64_t data_left = 0;      // of the current chunk
  std::string line;            // what has arrived of a line
  uint64_t trailer_bytes = 0;  // read so far
};

// Takes sizes, line ends and trailer fields off the input, until it starts with chunk data, is used up, or
// the body has ended. HTTP_ERR_BAD_CHUNK for anything else, and for a line of more than 4 KiB.
result http_skip_chunk_framing(http_chunk_state& chunks, std::string_view& input);

// Notes that the caller has taken so many bytes of chunk data, at most `data_left`.
void http_count_chunk_data(http_chunk_state& chunks, size_t length);

}  // namespace dravex
