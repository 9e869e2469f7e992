// The typed, named values of the eMule peer, server and KAD protocols, one at a time or as a list with a
// count in front. A tag holds its value itself, so none needs a pool. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codecs/byte_buffer.h"
#include "platform/result.h"

namespace dravex {

// The types that peers send. Only those with a creator below are ever written.
namespace emule_tag_type {
constexpr uint8_t HASH = 1;  // 16 bytes
constexpr uint8_t STRING = 2;
constexpr uint8_t U32 = 3;
constexpr uint8_t FOUR_BYTES = 4;  // read as a number, but no 32-bit tag for the queries below
constexpr uint8_t ONE_BYTE = 5;
constexpr uint8_t U16 = 8;
constexpr uint8_t U8 = 9;
constexpr uint8_t U64 = 11;
// A string of (type - 16) bytes without a length field.
constexpr uint8_t FIRST_SHORT_STRING = 17;
constexpr uint8_t LAST_SHORT_STRING = 38;
}  // namespace emule_tag_type

constexpr size_t EMULE_TAG_MAX_NAME = 5;

struct emule_tag {
  std::string name;  // one id byte such as 0x01 or 0xFB, or a short text such as "U"
  uint8_t type = 0;
  uint64_t number = 0;  // the integer types
  std::string text;     // strings, short strings and hashes
};

[[nodiscard]] emule_tag emule_create_str_tag(std::string_view name, std::string_view text);
[[nodiscard]] emule_tag emule_create_u64_tag(std::string_view name, uint64_t value);
[[nodiscard]] emule_tag emule_create_u32_tag(std::string_view name, uint32_t value);
[[nodiscard]] emule_tag emule_create_u16_tag(std::string_view name, uint16_t value);
[[nodiscard]] emule_tag emule_create_u8_tag(std::string_view name, uint8_t value);

// Exactly types 3, 8 and 2.
[[nodiscard]] bool emule_tag_is_u32(const emule_tag& tag);
[[nodiscard]] bool emule_tag_is_u16(const emule_tag& tag);
[[nodiscard]] bool emule_tag_is_str(const emule_tag& tag);

// Bytes on the wire; only the writable types count their value.
[[nodiscard]] size_t emule_tag_size(const emule_tag& tag);

// INVALID_ARGUMENT for a name of no byte or more than five, or an empty string (whose zero length is written
// first); FAILURE after the head for a type that is never written; BUFFER_OVERFLOW when the writer is full.
[[nodiscard]] result emule_tag_to_buffer(const emule_tag& tag, byte_writer& out);
// FAILURE for a name of six bytes or more or an unknown type, BUFFER_OVERFLOW for a short input; `tag` is
// set only on success.
[[nodiscard]] result emule_tag_from_buffer(byte_reader& in, emule_tag& tag);

enum class emule_count_type : uint32_t { ONE_BYTE = 0, FOUR_BYTES = 1, NONE = 2 };

// Tags ordered by name, bytes compared unsigned and the shorter name first, which is the order on the wire.
class emule_tag_list {
 public:
  [[nodiscard]] emule_count_type count_type() const { return count_type_; }
  void set_count_type(emule_count_type kind) { count_type_ = kind; }

  // MAP_DUPLICATE_KEY when a tag of that name is already held; the list is then unchanged.
  [[nodiscard]] result add(emule_tag tag);
  [[nodiscard]] const emule_tag* get(std::string_view name) const;
  [[nodiscard]] size_t count() const { return tags_.size(); }
  [[nodiscard]] bool empty() const { return tags_.empty(); }
  void clear() { tags_.clear(); }

  // 0 when empty, otherwise four count bytes whatever the count type, so that senders may size buffers by it.
  [[nodiscard]] size_t size() const;

  [[nodiscard]] auto begin() const { return tags_.begin(); }
  [[nodiscard]] auto end() const { return tags_.end(); }

 private:
  emule_count_type count_type_ = emule_count_type::FOUR_BYTES;
  std::map<std::string, emule_tag, std::less<>> tags_;
};

// The count as the list's count type says, then the tags in name order; the first tag that fails ends it.
[[nodiscard]] result emule_tag_list_to_buffer(const emule_tag_list& list, byte_writer& out);
// Reads a four-byte count whatever the count type (none for a count that is 0 or negative as a signed
// number), then that many tags. A repeated name keeps the first tag. A failed tag ends the read with its
// code and leaves the tags read before it in the list.
[[nodiscard]] result emule_tag_list_from_buffer(byte_reader& in, emule_tag_list& list);

}  // namespace dravex
