// How the engine names its product to the service's servers. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace dravex {

inline constexpr uint32_t PRODUCT_FLAG = 8192;
inline constexpr std::string_view PARTNER_ID = "20000000";
inline constexpr std::string_view ENGINE_VERSION = "5.0.0";

}  // namespace dravex
