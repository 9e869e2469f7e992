// The builder of HTTP requests.
#include "transfer/http_data_pipe/http_request.h"

#include <algorithm>

#include "platform/bytes.h"
#include "platform/codecs/base_n.h"
#include "platform/text/formatter.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

constexpr uint16_t UNWRITTEN_PORT = 80;
constexpr size_t MAX_REQUEST_LINE_LENGTH = 4095;

bool is_control_or_blank(char c) {
  return is_control(c) || c == ' ';
}

std::string escape_if(std::string_view text, bool (*must_escape)(char)) {
  std::string escaped;
  for (const char c : text) {
    if (must_escape(c)) {
      escaped += url_object_encode({&c, 1});
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string escape_value(std::string_view text) {
  return escape_if(text, is_control);
}

bool is_post(const http_request& request) {
  return request.job && request.job->post_content_length != 0;
}

std::string authority_of(const url_object& url) {
  return url.port == UNWRITTEN_PORT ? url.host : ka_format("%s:%u", url.host, url.port);
}

std::string request_line(const url_object& url, const http_request& request) {
  const std::string server = request.proxy_token ? "http://" + authority_of(url) : "";
  return ka_format("%s %s%s HTTP/1.1\r\n", is_post(request) ? "POST" : "GET", server,
                   http_escape_word(request.path));
}

std::string login_line(const url_object& url) {
  if (url.user.empty() || url.password.empty()) return {};
  return ka_format("Authorization:Basic %s\r\n", ka_base64_encode(bytes_of(url.user + ':' + url.password)));
}

std::string range_lines(const http_request& request) {
  if (is_post(request)) {
    return ka_format("Content-Length: %llu\r\nContent-Type: application/octet-stream\r\n",
                     request.job->post_content_length);
  }
  if (!request.range) return {};
  const auto& [start, end] = *request.range;
  return ka_format("Range: bytes=%llu-%s\r\n", start, end ? std::to_string(*end - 1) : "");
}

// The text may hold several lines, each with or without the field's name and its line end.
std::string cookie_lines(std::string_view cookie) {
  std::string lines;
  for (std::string_view line : ka_divide_str(cookie, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trim_lws(line).empty()) continue;
    const bool named = starts_with_ignoring_case(line, "Cookie:");
    lines += ka_format("%s%s\r\n", named ? "" : "Cookie: ", escape_value(line));
  }
  return lines;
}

std::string agent_lines(const http_request& request) {
  std::string lines = ka_format(
      "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/31.0.1650.63 Safari/537.36 ZarnikBrowser/%s\r\n",
      escape_value(request.browser_version));
  if (!request.proxy_token) {
    lines += "Pragma: no-cache\r\nCache-Control: no-cache\r\nConnection: Keep-Alive\r\n";
  } else {
    lines += "Proxy-Connection: keep-alive\r\n";
    if (!request.proxy_token->empty()) {
      lines += ka_format("Proxy-Authorization: %s\r\n", escape_value(*request.proxy_token));
    }
  }
  return lines + "Accept: */*\r\n";
}

std::string job_lines(const http_job_options& job) {
  std::string lines;
  if (job.accept_gzip) lines += "Accept-Encoding: gzip,deflate\r\n";
  if (job.send_gzip && job.post_content_length != 0) lines += "Content-Encoding: gzip\r\n";
  // Not a transfer coding, but servers may tell our jobs by it.
  return lines + ka_format("TE: %s&0x0\r\n", escape_value(job.os_name));
}

}  // namespace

result http_create_request(const url_object& url, const http_request& request, std::string& text) {
  if (std::any_of(url.host.begin(), url.host.end(), is_control_or_blank)) return HTTP_ERR_INVALID_URL;
  text = request_line(url, request);
  if (text.size() > MAX_REQUEST_LINE_LENGTH) return HTTP_ERR_PATH_TOO_LONG;

  const bool may_carry_secrets = url.schema != url_schema::HTTPS;
  text += ka_format("Host: %s\r\n", authority_of(url));
  if (may_carry_secrets) text += login_line(url);
  text += range_lines(request);
  if (!request.referrer.empty()) text += ka_format("Referer: %s\r\n", http_escape_word(request.referrer));
  if (may_carry_secrets) text += cookie_lines(request.cookie);
  text += agent_lines(request);
  if (request.job) text += job_lines(*request.job);
  text += "\r\n";
  return SUCCESS;
}

std::string http_escape_word(std::string_view text) {
  return escape_if(text, is_control_or_blank);
}

}  // namespace dravex
