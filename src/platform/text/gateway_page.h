// Recognises the prompt page that a mobile operator's gateway delivers in place of a download. Any thread.
#pragma once

#include <string_view>

namespace dravex {

// Takes an HTTP response from its status line on.
[[nodiscard]] bool is_cmwap_prompt_page(std::string_view response);

}  // namespace dravex
