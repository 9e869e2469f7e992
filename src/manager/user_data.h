// The user data block of a task: {u16 0, u16 0xFFFF, u16 0, u16 item count}, then items of {u16 type, u16
// length, value}, little-endian. Stored files hold it so. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dravex {

enum class user_item : uint16_t {
  COMMON = 0,  // the host's own text; a "Cookie:" text is the task's cookie
  SERVER = 1,
  PEER = 2,
  QUENZO_MODE = 3,
  VOD_MODE = 4,
  BRONDEL_URL = 5,
  MAGNET_URL = 6,
};

inline constexpr size_t USER_DATA_HEADER = 8;
inline constexpr size_t ITEM_HEADER = 4;
inline constexpr size_t ITEM_LIMIT = 0xFFFF;

// At least `minimum` bytes, the right header and at least one item.
[[nodiscard]] bool is_valid_user_data(std::string_view block, size_t minimum = 13);

// The value of the first item of the type, while the items lie inside the block.
[[nodiscard]] std::optional<std::string_view> find_user_item(std::string_view block, user_item type);
// The value of the first item when it is of the type COMMON and not empty.
[[nodiscard]] std::optional<std::string_view> common_user_text(std::string_view block);

// Appends the item, or starts a new block when the old one is none. INVALID_USER_DATA for a value that its
// u16 length cannot hold.
result append_user_item(std::string& block, user_item type, std::string_view value);
// Overwrites the value of the first item of the type, which must have the same length.
bool replace_user_item(std::string& block, user_item type, std::string_view value);

}  // namespace dravex
