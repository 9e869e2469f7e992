// The request about one pick code, sent as a small HTTP job of the engine.
#include "control/pickcode_task/pickcode_request.h"

#include <dravex/mini_http.h>

#include "control/json/json_handlers.h"
#include "manager/engine_wrappers.h"
#include "manager/settings.h"
#include "platform/bytes.h"
#include "platform/text/url.h"

namespace dravex {
namespace {

// The item is complete when its state says so: every other field is written first.
void finish(pickcode_item& item, result error) {
  item.error = error;
  item.receive_block.clear();
  if (error != SUCCESS) item.response.clear();
  item.state.store(error == SUCCESS ? item_state::PARSED : item_state::FAILED, std::memory_order_release);
}

result parse_reply(pickcode_item& item) {
  if (item.response_too_long) return JSON_MEMBER_MISSING;
  if (item.response.empty()) return PICKCODE_EMPTY_REPLY;
  return item.kind == item_kind::FOLDER
             ? pickcode_parser_dir(item, item.response)
             : pickcode_parser_file(item, item.response, static_cast<cdn_line>(mc_cdn_type()));
}

// Core thread.
uint32_t pickcode_parser_http_callback(mini_http_event* event) {
  if (event == nullptr || event->user_data == nullptr) return SUCCESS;
  auto& item = *static_cast<pickcode_item*>(event->user_data);
  if (item.state.load(std::memory_order_acquire) != item_state::REQUESTING) return PICKCODE_SERVICE_FAILED;
  switch (event->event) {
    case MINI_HTTP_BUFFER_WANTED:
      item.receive_block.assign(PICKCODE_RECEIVE_BLOCK, 0);
      *event->recv_buffer = item.receive_block.data();
      *event->recv_length = static_cast<uint32_t>(item.receive_block.size());
      return SUCCESS;
    case MINI_HTTP_DATA_RECEIVED:
      if (item.response.size() + event->data_length > PICKCODE_REPLY_LIMIT) {
        item.response_too_long = true;
      } else if (event->data_buffer != nullptr) {
        item.response.append(text_of({event->data_buffer, event->data_length}));
      }
      return SUCCESS;
    case MINI_HTTP_FINISHED:
      finish(item, event->result != SUCCESS ? PICKCODE_TRANSFER_FAILED : parse_reply(item));
      return SUCCESS;
    default: return SUCCESS;
  }
}

}  // namespace

std::string pickcode_cookie(std::string_view user_data) {
  std::string_view value = user_data;
  if (value.starts_with(COOKIE_PREFIX)) value.remove_prefix(COOKIE_PREFIX.size());
  while (value.ends_with('\n') || value.ends_with('\r')) value.remove_suffix(1);
  return std::string{COOKIE_PREFIX} + std::string{value};
}

result pickcode_parser_request(pickcode_item& item, std::string_view cookie) {
  std::string url;
  const std::string host = zo_settings_get_str(PICKCODE_API_HOST, DEFAULT_PICKCODE_API_HOST);
  DRAVEX_TRY(pickcode_request_url(host, item.kind, item.pick_code, url));
  item.response.clear();
  item.response_too_long = false;
  item.server_message.clear();
  item.error = SUCCESS;
  item.state.store(item_state::REQUESTING, std::memory_order_release);
  const mini_http_request request{.url = url.c_str(),
                                  .url_length = static_cast<uint32_t>(url.size()),
                                  .cookie = cookie.data(),
                                  .cookie_length = static_cast<uint32_t>(cookie.size()),
                                  .callback = pickcode_parser_http_callback,
                                  .user_data = &item};
  uint32_t job = 0;
  if (const result started = iog_http_get(&request, &job); started != SUCCESS) {
    item.error = started;
    item.state.store(item_state::FAILED, std::memory_order_release);
    return started;
  }
  item.http_request_id = job;
  return SUCCESS;
}

void pickcode_parser_close(pickcode_item& item) {
  if (item.http_request_id == 0) return;
  ignore_result(iog_http_close(item.http_request_id));
  item.http_request_id = 0;
}

}  // namespace dravex
