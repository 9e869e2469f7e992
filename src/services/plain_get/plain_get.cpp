// One plain HTTP GET of a small text, from the request to the whole body.
#include "services/plain_get/plain_get.h"

#include <cctype>
#include <charconv>
#include <optional>

#include "platform/bytes.h"
#include "services/hub_framing/hub_request.h"

namespace dravex {
namespace {

constexpr size_t RECEIVE_SIZE = 4096;
constexpr size_t MAX_HEAD_LENGTH = 8192;
constexpr std::string_view LENGTH_FIELD = "\r\ncontent-length:";

// The declared length of the body, if the head names one.
std::optional<uint64_t> content_length(std::string_view head) {
  std::string lower{head};
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t field = lower.find(LENGTH_FIELD);
  if (field == std::string::npos) return std::nullopt;
  std::string_view value = std::string_view{lower}.substr(field + LENGTH_FIELD.size());
  while (value.starts_with(' ')) value.remove_prefix(1);
  uint64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  return error == std::errc{} ? std::optional{length} : std::nullopt;
}

bool is_success_status(std::string_view head) {
  return head.starts_with("HTTP/1.") && head.substr(8, 5) == " 200 ";
}

}  // namespace

result plain_get::start(std::string_view host, uint16_t port, std::string request, size_t max_body,
                        plain_get_callback callback) {
  request_ = std::move(request);
  max_body_ = max_body;
  callback_ = std::move(callback);
  received_.clear();
  DRAVEX_TRY(socket_proxy_create(socket_, socket_type::STREAM));
  return socket_proxy_connect_by_domain(socket_, host, port, [this](result connected) {
    if (connected != SUCCESS) return finish(connected, {});
    socket_proxy_send(socket_, bytes_of(request_), [this](result sent) {
      if (sent != SUCCESS) return finish(sent, {});
      receive();
    });
  });
}

void plain_get::receive() {
  socket_proxy_uncomplete_recv(
      socket_, RECEIVE_SIZE, [this](result code, std::span<const uint8_t> bytes) { on_bytes(code, bytes); });
}

void plain_get::on_bytes(result code, std::span<const uint8_t> bytes) {
  received_.insert(received_.end(), bytes.begin(), bytes.end());
  const std::optional<size_t> head = http_head_length(received_);
  if (!head) {
    if (code != SUCCESS || received_.size() > MAX_HEAD_LENGTH)
      return finish(code == SUCCESS ? FAILURE : code, {});
    return receive();
  }
  const std::string_view text = text_of(received_);
  const std::string_view body = text.substr(*head);
  if (body.size() > max_body_) return finish(FAILURE, {});
  const std::optional<uint64_t> length = content_length(text.substr(0, *head));
  const bool whole = length ? body.size() >= *length : code == SOCKET_CLOSED;
  if (whole) {
    if (!is_success_status(text)) return finish(FAILURE, {});
    return finish(SUCCESS, length ? body.substr(0, *length) : body);
  }
  if (code != SUCCESS) return finish(code, {});
  receive();
}

void plain_get::finish(result outcome, std::string_view body) {
  const std::string kept{body};
  socket_.close();
  const plain_get_callback callback = std::move(callback_);
  if (callback) callback(outcome, kept);
}

}  // namespace dravex
