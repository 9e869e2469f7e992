// What the product says of itself and of the system it runs on. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dravex {

inline constexpr std::string_view VERSION_TEXT = "5.0.0";
inline constexpr uint32_t PRODUCT_FLAG = 0x2000;
inline constexpr uint32_t PRODUCT_ID = 0x52FFF;
inline constexpr std::string_view PARTNER_ID = "20000000";
inline constexpr uint32_t SCREEN_WIDTH = 240;
inline constexpr uint32_t SCREEN_HEIGHT = 320;

// The system's name and release, joined by '-', in at most 63 characters.
[[nodiscard]] std::string ka_get_os();

}  // namespace dravex
