// The reader and writer of eMule tags and tag lists.
#include "formats/emule_tag.h"

#include <limits>

namespace dravex {
namespace {

constexpr size_t HEAD_SIZE = 3;  // type and name length
constexpr size_t HASH_SIZE = 16;

emule_tag number_tag(std::string_view name, uint8_t type, uint64_t value) {
  return {.name = std::string{name}, .type = type, .number = value};
}

bool is_short_string(uint8_t type) {
  return type >= emule_tag_type::FIRST_SHORT_STRING && type <= emule_tag_type::LAST_SHORT_STRING;
}

// The width of a number on the wire, 0 for no number.
size_t number_width(uint8_t type) {
  switch (type) {
    case emule_tag_type::U32:
    case emule_tag_type::FOUR_BYTES: return 4;
    case emule_tag_type::ONE_BYTE:
    case emule_tag_type::U8: return 1;
    case emule_tag_type::U16: return 2;
    case emule_tag_type::U64: return 8;
    default: return 0;
  }
}

uint64_t read_number(byte_reader& in, size_t width) {
  switch (width) {
    case 1: return in.u8();
    case 2: return in.le16();
    case 4: return in.le32();
    default: return in.le64();
  }
}

void write_number(byte_writer& out, size_t width, uint64_t value) {
  switch (width) {
    case 1: out.u8(static_cast<uint8_t>(value)); break;
    case 2: out.le16(static_cast<uint16_t>(value)); break;
    case 4: out.le32(static_cast<uint32_t>(value)); break;
    default: out.le64(value);
  }
}

// The length of a text value on the wire, before the bytes themselves, or nullopt for a number type.
std::optional<size_t> text_length(byte_reader& in, uint8_t type) {
  if (type == emule_tag_type::STRING) return in.le16();
  if (type == emule_tag_type::HASH) return HASH_SIZE;
  if (is_short_string(type)) return size_t{type} - 16U;
  return std::nullopt;
}

}  // namespace

emule_tag emule_create_str_tag(std::string_view name, std::string_view text) {
  return {.name = std::string{name}, .type = emule_tag_type::STRING, .text = std::string{text}};
}
emule_tag emule_create_u64_tag(std::string_view name, uint64_t value) {
  return number_tag(name, emule_tag_type::U64, value);
}
emule_tag emule_create_u32_tag(std::string_view name, uint32_t value) {
  return number_tag(name, emule_tag_type::U32, value);
}
emule_tag emule_create_u16_tag(std::string_view name, uint16_t value) {
  return number_tag(name, emule_tag_type::U16, value);
}
emule_tag emule_create_u8_tag(std::string_view name, uint8_t value) {
  return number_tag(name, emule_tag_type::U8, value);
}

bool emule_tag_is_u32(const emule_tag& tag) {
  return tag.type == emule_tag_type::U32;
}
bool emule_tag_is_u16(const emule_tag& tag) {
  return tag.type == emule_tag_type::U16;
}
bool emule_tag_is_str(const emule_tag& tag) {
  return tag.type == emule_tag_type::STRING;
}

size_t emule_tag_size(const emule_tag& tag) {
  const size_t head = HEAD_SIZE + tag.name.size();
  if (tag.type == emule_tag_type::STRING) return head + 2 + tag.text.size();
  if (tag.type == emule_tag_type::FOUR_BYTES || tag.type == emule_tag_type::ONE_BYTE) return head;
  return head + number_width(tag.type);
}

result emule_tag_to_buffer(const emule_tag& tag, byte_writer& out) {
  // Names longer than the readers take would make the frame unreadable to every peer.
  const bool valid_name = !tag.name.empty() && tag.name.size() <= EMULE_TAG_MAX_NAME;
  out.u8(tag.type).le16(static_cast<uint16_t>(tag.name.size()));
  if (!valid_name) return out.ok() ? INVALID_ARGUMENT : out.status();
  out.text(tag.name);
  if (tag.type == emule_tag_type::STRING) {
    if (tag.text.size() > std::numeric_limits<uint16_t>::max()) return INVALID_ARGUMENT;
    out.le16(static_cast<uint16_t>(tag.text.size()));
    if (tag.text.empty()) return out.ok() ? INVALID_ARGUMENT : out.status();
    out.text(tag.text);
    return out.status();
  }
  const bool written = tag.type == emule_tag_type::U32 || tag.type == emule_tag_type::U16 ||
                       tag.type == emule_tag_type::U8 || tag.type == emule_tag_type::U64;
  if (!written) return out.ok() ? FAILURE : out.status();
  write_number(out, number_width(tag.type), tag.number);
  return out.status();
}

result emule_tag_from_buffer(byte_reader& in, emule_tag& tag) {
  emule_tag read{.type = in.u8()};
  const uint16_t name_length = in.le16();
  if (!in.ok()) return in.status();
  if (name_length > EMULE_TAG_MAX_NAME) return FAILURE;
  read.name = in.text(name_length);

  if (const auto length = text_length(in, read.type)) {
    read.text = in.text(*length);
  } else if (const size_t width = number_width(read.type); width != 0) {
    read.number = read_number(in, width);
  } else {
    return in.ok() ? FAILURE : in.status();
  }
  if (!in.ok()) return in.status();
  tag = std::move(read);
  return SUCCESS;
}

result emule_tag_list::add(emule_tag tag) {
  const auto [place, added] = tags_.try_emplace(tag.name);
  if (!added) return MAP_DUPLICATE_KEY;
  place->second = std::move(tag);
  return SUCCESS;
}

const emule_tag* emule_tag_list::get(std::string_view name) const {
  const auto found = tags_.find(name);
  return found == tags_.end() ? nullptr : &found->second;
}

size_t emule_tag_list::size() const {
  if (tags_.empty()) return 0;
  size_t total = 4;
  for (const auto& [name, tag] : tags_) total += emule_tag_size(tag);
  return total;
}

result emule_tag_list_to_buffer(const emule_tag_list& list, byte_writer& out) {
  const auto count = static_cast<uint32_t>(list.count());
  if (list.count_type() == emule_count_type::ONE_BYTE) out.u8(static_cast<uint8_t>(count));
  if (list.count_type() == emule_count_type::FOUR_BYTES) out.le32(count);
  for (const auto& [name, tag] : list) DRAVEX_TRY(emule_tag_to_buffer(tag, out));
  return out.status();
}

result emule_tag_list_from_buffer(byte_reader& in, emule_tag_list& list) {
  const auto count = static_cast<int32_t>(in.le32());
  if (!in.ok()) return in.status();
  for (int32_t i = 0; i < count; ++i) {
    emule_tag tag;
    DRAVEX_TRY(emule_tag_from_buffer(in, tag));
    ignore_result(list.add(std::move(tag)));
  }
  return SUCCESS;
}

}  // namespace dravex
