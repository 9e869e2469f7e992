// What an HTTP pipe does about a response's status, and what it learns from an accepted header.

#include "core/connect_manager/admission.h"
#include "core/connect_manager/pipe_interface.h"
#include "core/data_manager/file_name.h"
#include "core/download_task/download_task.h"
#include "platform/os/path.h"
#include "platform/text/strings.h"
#include "transfer/http_data_pipe/http_location.h"
#include "transfer/http_data_pipe/http_pipe_steps.h"

namespace dravex {
namespace {

constexpr uint32_t MAX_REDIRECTS = 20;
constexpr size_t MAX_SUBTYPE_LENGTH = 16;
constexpr size_t MAX_SERVER_FILE_NAME_LENGTH = 502;

result hand_ftp_url_to_task(http_data_pipe& pipe, url_object target) {
  download_task* const task = dp_get_task_ptr(pipe);
  if (!task) return HTTP_ERR_REDIRECTED_TO_FTP;

  // The text is parsed again, and a decoded login could hold the delimiters.
  target.user = url_object_encode_ex(target.user);
  target.password = url_object_encode_ex(target.password);
  const std::string url = ka_url_object_to_string(target);
  const std::string referrer = pipe.server().referrer;
  DRAVEX_TRY(pipe.server().is_origin ? dt_add_origin_resource(*task, url, referrer)
                                     : cm_add_server_resource(task->connections, dp_get_pipe_file_index(pipe),
                                                              {.url = url, .referrer = referrer}));
  return HTTP_ERR_REDIRECTED_TO_FTP;
}

result follow_redirect(http_data_pipe& pipe, const http_response_header& header) {
  auto target = http_resolve_location(pipe.current_url(), header.location);
  if (!target || ++pipe.redirect_count > MAX_REDIRECTS) return HTTP_ERR_BAD_REDIRECT;
  if (!pipe.own_request.empty() && !target->has_query && !target->is_binary) return HTTP_ERR_BAD_REDIRECT;

  pipe.server().redirect_url = target;
  if (target->schema == url_schema::FTP) return hand_ftp_url_to_task(pipe, *target);
  if (!header.cookie.empty()) pipe.server().cookie = header.cookie;
  pipe.redirect = std::move(target);
  return http_pipe_reconnect(pipe);
}

// The server may know the path in another escaping or code page.
result retry_with_next_form(http_data_pipe& pipe) {
  const url_object& url = pipe.server().url;
  const bool has_other_forms =
      url.path_encode_mode != encode_mode::PLAIN || url.file_name_encode_mode != encode_mode::PLAIN;
  if (!has_other_forms || url.working_step != url_form::AS_GIVEN || pipe.path_form == url_form::EXHAUSTED) {
    return HTTP_ERR_NOT_FOUND;
  }
  pipe.redirect.reset();
  pipe.redirect_count = 0;
  pipe.try_next_form = true;
  return http_pipe_reconnect(pipe);
}

result act_on_refusal(http_data_pipe& pipe, const http_response_header& header) {
  switch (header.status) {
    case HTTP_MOVED_PERMANENTLY:
    case HTTP_FOUND:
    case HTTP_SEE_OTHER:
    case HTTP_TEMPORARY_REDIRECT:
    case HTTP_PERMANENT_REDIRECT: return follow_redirect(pipe, header);
    case HTTP_BAD_REQUEST:
    case HTTP_NOT_FOUND: return retry_with_next_form(pipe);
    case HTTP_NOT_MODIFIED: return HTTP_ERR_NOT_MODIFIED;
    case HTTP_FORBIDDEN: return HTTP_ERR_FORBIDDEN;
    case HTTP_PROXY_AUTHENTICATION_REQUIRED: return HTTP_ERR_PROXY_LOGIN_NEEDED;
    case HTTP_RANGE_NOT_SATISFIABLE: return HTTP_ERR_RANGE_NOT_SATISFIABLE;
    case HTTP_BAD_GATEWAY:
    case HTTP_SERVICE_UNAVAILABLE: return HTTP_ERR_SERVER_BUSY;
    default: return result{header.status};
  }
}

bool expects_binary_file(const http_data_pipe& pipe) {
  const file_type type = pi_get_file_type(pipe);
  if (type != file_type::unknown) return type == file_type::binary;
  return pipe.server().url.is_binary || pipe.current_url().is_binary;
}

// ".zip" for "application/zip"; empty unless the subtype is a known suffix.
std::string suffix_of_type(std::string_view content_type) {
  const size_t slash = content_type.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view subtype = content_type.substr(slash + 1, MAX_SUBTYPE_LENGTH);
  if (contains(subtype, "charset")) subtype = subtype.substr(0, subtype.find(';'));
  return is_valid_suffix(subtype) ? '.' + ka_string_to_low_case(subtype) : "";
}

void discover_suffix(http_data_pipe& pipe, const http_response_header& header) {
  const std::string type_suffix = suffix_of_type(header.content_type);
  url_object& url = pipe.server().url;
  if (const std::string task_suffix = pi_get_file_suffix(pipe); !is_valid_suffix(task_suffix)) {
    if (!is_valid_suffix(url.suffix) && !type_suffix.empty()) url.suffix = type_suffix;
    // The suffix is decoded URL text, and becomes part of a path.
    if (ka_is_file_name_valid(url.suffix) && !contains(task_suffix, url.suffix)) {
      pi_set_file_suffix(pipe, url.suffix);
    }
  }

  if (!pipe.redirect) return;
  url_object& target = pipe.server().redirect_url.emplace(*pipe.redirect);
  if (!is_valid_suffix(target.suffix) && !type_suffix.empty()) {
    target.suffix = type_suffix;
    target.has_query = false;
    target.is_binary = !header.is_html();
  }
}

void learn_about_server(http_data_pipe& pipe, const http_response_header& header) {
  http_resource& server = pipe.server();
  if (!header.file_name.empty()) {
    server.server_file_name = header.file_name.substr(0, MAX_SERVER_FILE_NAME_LENGTH);
  }
  if (!header.supports_range) server.supports_range = pipe.any_range = false;
  if (!header.keep_alive) server.keep_alive = false;
  if (header.content_encoding == "gzip") server.gzip = true;
  if (server.url.working_step == url_form::AS_GIVEN && pipe.path_form != url_form::EXHAUSTED) {
    server.url.working_step = server.url.working_step_copy = pipe.path_form;
  }
}

}  // namespace

result http_pipe_parse_response(http_data_pipe& pipe, const http_response_header& header,
                                std::string_view early_body, bool& accepted) {
  if (header.status != HTTP_OK && header.status != HTTP_PARTIAL_CONTENT) return act_on_refusal(pipe, header);

  pipe.exchange.may_be_page = header.is_html() && expects_binary_file(pipe);
  if (pipe.exchange.may_be_page) {
    if (pipe.redirect) return retry_with_next_form(pipe);
    if (!header.location.empty()) return follow_redirect(pipe, header);
    // Before the page's length can be taken for the file's.
    if (http_is_error_page(early_body)) return HTTP_ERR_WRONG_FILE;
  }

  pipe.redirect_count = 0;
  learn_about_server(pipe, header);
  DRAVEX_TRY(http_pipe_settle_extent(pipe, header));
  if (early_body.size() > header.content_length.value_or(0)) pipe.exchange.keeps_connection = false;
  discover_suffix(pipe, header);
  accepted = true;
  return SUCCESS;
}

}  // namespace dravex
