// Recognising a mobile gateway's prompt page in place of a download.
#include "platform/text/gateway_page.h"

#include "platform/text/strings.h"

namespace dravex {

bool is_cmwap_prompt_page(std::string_view response) {
  constexpr std::string_view HEADER = "Content-Type:";
  constexpr size_t INSPECTED_LENGTH = 63;

  response = field_text(response);
  const size_t header = response.find(HEADER);
  if (!contains(response, "HTTP/1.1 200 ") || header == std::string_view::npos) return false;
  const std::string_view rest = response.substr(header + HEADER.size());
  const size_t line_end = rest.find("\r\n");
  return line_end != std::string_view::npos &&
         contains(rest.substr(0, line_end).substr(0, INSPECTED_LENGTH), "vnd.wap.");
}

}  // namespace dravex
