// Reads bencoding value by value, from memory or through a window over a file.
#include "formats/bencode_parser.h"

#include <algorithm>

#include "platform/bytes.h"
#include "platform/os/directory.h"
#include "platform/text/number_text.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

constexpr size_t MIN_TEXT_SIZE = 16;
constexpr uint64_t MAX_FILE_SIZE = 4_GiB - 1;

}  // namespace

result bencode_parser::open_text(std::string_view text) {
  if (text.size() < MIN_TEXT_SIZE) return BT_ERR_TEXT_TOO_SHORT;
  unread_ = text;
  size_ = text.size();
  return SUCCESS;
}

result bencode_parser::open_file(std::string_view path) {
  if (!ka_file_exist(path)) return BT_ERR_SEED_NOT_FOUND;
  DRAVEX_TRY(ka_open_ex(path, open_mode::READ_ONLY, file_));
  DRAVEX_TRY(ka_filesize(file_.get(), size_));
  if (size_ == 0) return BT_ERR_MALFORMED;
  return size_ > MAX_FILE_SIZE ? BT_ERR_SEED_TOO_LARGE : SUCCESS;
}

bool bencode_parser::next_is(bencode_type type) {
  char next = 0;
  if (peek(next) != SUCCESS) return false;
  switch (type) {
    case bencode_type::INTEGER: return next == 'i';
    case bencode_type::STRING: return is_digit(next);
    case bencode_type::LIST: return next == 'l';
    case bencode_type::DICTIONARY: return next == 'd';
  }
  return false;
}

result bencode_parser::read_integer(uint64_t& value) {
  DRAVEX_TRY(expect('i'));
  return read_number('e', value);
}

result bencode_parser::read_string(std::string& value, size_t max_kept, uint64_t* length) {
  char first = 0;
  DRAVEX_TRY(peek(first));
  if (!is_digit(first)) return BT_ERR_MALFORMED;
  uint64_t wanted = 0;
  DRAVEX_TRY(read_number(':', wanted));
  if (wanted > size_ - consumed_) return BT_ERR_MALFORMED;
  if (length != nullptr) *length = wanted;

  value.clear();
  while (wanted > 0) {
    if (unread_.empty()) DRAVEX_TRY(refill());
    const std::string_view chunk = consume(std::min(wanted, unread_.size()));
    value += chunk.substr(0, max_kept - value.size());
    wanted -= chunk.size();
  }
  return SUCCESS;
}

result bencode_parser::read_list(const std::function<result()>& read_element) {
  return read_container('l', read_element);
}

result bencode_parser::read_dictionary(const std::function<result(std::string_view key)>& read_value) {
  return read_container('d', [&] {
    std::string key;
    DRAVEX_TRY(read_string(key));
    return read_value(key);
  });
}

result bencode_parser::skip() {
  if (next_is(bencode_type::LIST)) return read_list([this] { return skip(); });
  if (next_is(bencode_type::DICTIONARY)) return read_dictionary([this](std::string_view) { return skip(); });
  if (uint64_t number = 0; next_is(bencode_type::INTEGER)) return read_integer(number);
  std::string nothing;
  return read_string(nothing, 0);
}

result bencode_parser::hashing(sha1_ctx& digest, const std::function<result()>& read) {
  digest_ = &digest;
  const result outcome = read();
  digest_ = nullptr;
  return outcome;
}

// Adds at least one byte to the unread ones.
result bencode_parser::refill() {
  const size_t kept = unread_.size();
  const uint64_t offset = consumed_ + kept;
  if (offset == size_ || kept == window_.size()) return BT_ERR_MALFORMED;

  for (size_t i = 0; i < kept; ++i) window_[i] = static_cast<uint8_t>(unread_[i]);
  unread_ = text_of(std::span{window_}.first(kept));
  const auto room = std::span{window_}.subspan(kept, std::min(window_.size() - kept, size_ - offset));
  if (ka_pread_all(file_.get(), room, offset) != SUCCESS) return BT_ERR_SEED_UNREADABLE;
  unread_ = text_of(std::span{window_}.first(kept + room.size()));
  return SUCCESS;
}

result bencode_parser::peek(char& next) {
  if (unread_.empty()) DRAVEX_TRY(refill());
  next = unread_.front();
  return SUCCESS;
}

// The view lasts until the next refill.
std::string_view bencode_parser::consume(size_t count) {
  const std::string_view taken = unread_.substr(0, count);
  if (digest_ != nullptr) sha1_update(*digest_, bytes_of(taken));
  unread_.remove_prefix(count);
  consumed_ += count;
  return taken;
}

result bencode_parser::expect(char mark) {
  char next = 0;
  DRAVEX_TRY(peek(next));
  if (next != mark) return BT_ERR_MALFORMED;
  consume(1);
  return SUCCESS;
}

result bencode_parser::read_number(char terminator, uint64_t& value) {
  while (unread_.find(terminator) == std::string_view::npos) DRAVEX_TRY(refill());
  const size_t length = unread_.find(terminator);
  const std::string_view digits = consume(length + 1).substr(0, length);
  // Torrents in the wild write "i-1e" for all ones, and the reader takes any text that begins "-1" so.
  return ka_str_to_u64(digits, value);
}

result bencode_parser::read_container(char opener, const std::function<result()>& read_item) {
  DRAVEX_TRY(expect(opener));
  if (++depth_ > MAX_DEPTH) return BT_ERR_MALFORMED;
  while (true) {
    char next = 0;
    DRAVEX_TRY(peek(next));
    if (next == 'e') break;
    DRAVEX_TRY(read_item());
  }
  --depth_;
  return expect('e');
}

}  // namespace dravex
