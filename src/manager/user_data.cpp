// The reader and writer of a task's user data block.
#include "manager/user_data.h"

namespace dravex {
namespace {

uint16_t u16_at(std::string_view block, size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(block[offset]) | static_cast<uint8_t>(block[offset + 1])
                                                                         << 8);
}

void put_u16(std::string& block, size_t offset, uint16_t value) {
  block[offset] = static_cast<char>(value & 0xFF);
  block[offset + 1] = static_cast<char>(value >> 8);
}

// Calls `found` with the offset of each item's value and its length, until it answers true.
template <typename Found>
std::optional<size_t> walk(std::string_view block, Found found) {
  if (!is_valid_user_data(block, USER_DATA_HEADER + 1)) return std::nullopt;
  for (size_t at = USER_DATA_HEADER; at + ITEM_HEADER <= block.size();) {
    const uint16_t type = u16_at(block, at);
    const uint16_t length = u16_at(block, at + 2);
    if (at + ITEM_HEADER + length > block.size()) return std::nullopt;
    if (found(type, at + ITEM_HEADER, length)) return at;
    at += ITEM_HEADER + length;
  }
  return std::nullopt;
}

}  // namespace

bool is_valid_user_data(std::string_view block, size_t minimum) {
  return block.size() >= minimum && block.size() >= USER_DATA_HEADER && u16_at(block, 0) == 0 &&
         u16_at(block, 2) == 0xFFFF && u16_at(block, 6) != 0;
}

std::optional<std::string_view> find_user_item(std::string_view block, user_item type) {
  std::optional<std::string_view> value;
  walk(block, [&](uint16_t item, size_t offset, uint16_t length) {
    if (item != static_cast<uint16_t>(type)) return false;
    value = block.substr(offset, length);
    return true;
  });
  return value;
}

std::optional<std::string_view> common_user_text(std::string_view block) {
  if (!is_valid_user_data(block) || u16_at(block, USER_DATA_HEADER) != 0) return std::nullopt;
  const uint16_t length = u16_at(block, USER_DATA_HEADER + 2);
  if (length == 0 || USER_DATA_HEADER + ITEM_HEADER + length > block.size()) return std::nullopt;
  return block.substr(USER_DATA_HEADER + ITEM_HEADER, length);
}

result append_user_item(std::string& block, user_item type, std::string_view value) {
  if (value.size() > ITEM_LIMIT) return INVALID_USER_DATA;
  if (!is_valid_user_data(block, USER_DATA_HEADER + 1) || u16_at(block, 6) == 0xFFFF) {
    block.assign(USER_DATA_HEADER, '\0');
    put_u16(block, 2, 0xFFFF);
  }
  put_u16(block, 6, static_cast<uint16_t>(u16_at(block, 6) + 1));
  const size_t at = block.size();
  block.resize(at + ITEM_HEADER);
  put_u16(block, at, static_cast<uint16_t>(type));
  put_u16(block, at + 2, static_cast<uint16_t>(value.size()));
  block.append(value);
  return SUCCESS;
}

bool replace_user_item(std::string& block, user_item type, std::string_view value) {
  const auto at = walk(block, [&](uint16_t item, size_t, uint16_t length) {
    return item == static_cast<uint16_t>(type) && length == value.size();
  });
  if (!at) return false;
  block.replace(*at + ITEM_HEADER, value.size(), value);
  return true;
}

}  // namespace dravex
