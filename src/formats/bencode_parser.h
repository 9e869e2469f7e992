// Reads bencoding value by value, from memory or through a small window over a file. What the caller skips is
// checked but not stored. A parser belongs to one thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/codecs/sha1.h"
#include "platform/os/file.h"
#include "platform/result.h"

namespace dravex {

enum class bencode_type : uint32_t { INTEGER, STRING, LIST, DICTIONARY };

// A read answers BT_ERR_MALFORMED for a value of another type, a text that ends early and nesting deeper than
// MAX_DEPTH; INVALID_ARGUMENT for a number that is none. The parser is of no use after a failure.
class bencode_parser {
 public:
  static constexpr size_t MAX_DEPTH = 64;
  static constexpr size_t WINDOW_SIZE = 1024;

  bencode_parser() = default;
  bencode_parser(const bencode_parser&) = delete;
  bencode_parser& operator=(const bencode_parser&) = delete;

  // A parser is opened once. A text has at least 16 bytes and outlives it; a file has less than 4 GiB.
  result open_text(std::string_view text);
  result open_file(std::string_view path);

  [[nodiscard]] bool next_is(bencode_type type);

  // "i-1e" is all ones, and the only negative there is.
  result read_integer(uint64_t& value);

  // Stores the first `max_kept` bytes. `length` receives the whole length.
  result read_string(std::string& value, size_t max_kept = SIZE_MAX, uint64_t* length = nullptr);

  // The callback reads or skips exactly one value each time. Keys come as they stand, repeated ones too.
  result read_list(const std::function<result()>& read_element);
  result read_dictionary(const std::function<result(std::string_view key)>& read_value);

  result skip();

  // Feeds the digest with every byte that `read` consumes.
  result hashing(sha1_ctx& digest, const std::function<result()>& read);

  [[nodiscard]] uint64_t consumed() const { return consumed_; }
  [[nodiscard]] uint64_t size() const { return size_; }

 private:
  result refill();
  result peek(char& next);
  std::string_view consume(size_t count);
  result expect(char mark);
  result read_number(char terminator, uint64_t& value);
  result read_container(char opener, const std::function<result()>& read_item);

  std::string_view unread_;  // the rest of the text, or of the window
  uint64_t consumed_ = 0;
  uint64_t size_ = 0;
  size_t depth_ = 0;
  sha1_ctx* digest_ = nullptr;
  file_handle file_;
  std::array<uint8_t, WINDOW_SIZE> window_{};
};

}  // namespace dravex
