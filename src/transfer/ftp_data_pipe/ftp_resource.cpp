// An FTP server of a task's file, and what its pipes have learnt of it.
#include "transfer/ftp_data_pipe/ftp_resource.h"

#include "platform/os/clock.h"
#include "platform/os/path.h"
#include "platform/text/strings.h"
#include "platform/text/url_file_name.h"

namespace dravex {

result ftp_resource_create(std::string_view url, bool is_origin, resource_ptr& created) {
  auto parsed = ka_url_to_object(url);
  // A path that ends in '/' names a directory, which the parser also gives as the file name. A query means
  // nothing to an FTP server, which would look for a file whose name holds it.
  if (!parsed || parsed->schema != url_schema::FTP || parsed->file_name().empty() ||
      parsed->full_path.ends_with('/') || parsed->full_path.find('?') != std::string::npos ||
      has_control_byte(parsed->user + parsed->password + parsed->host + parsed->full_path)) {
    return FTP_INVALID_URL;
  }

  auto server = std::make_unique<ftp_resource>();
  server->is_origin = is_origin;
  server->directory.text = parsed->path();
  server->file.text = parsed->file_name();
  server->url = std::move(*parsed);
  created = std::move(server);
  return SUCCESS;
}

std::optional<std::string> ftp_resource_get_file_name(const ftp_resource& server) {
  const std::string_view written = server.url.file_name();
  const size_t dot = written.rfind('.');
  if (dot == std::string_view::npos || !ka_is_binary_file(written.substr(dot))) return std::nullopt;
  std::string name = ka_decode_file_name(written);
  return ka_is_file_name_valid(name) ? std::optional{std::move(name)} : std::nullopt;
}

uint32_t ftp_login_wait_ms(const ftp_resource& server) {
  const auto left = static_cast<int32_t>(server.next_login_time - ka_monotonic_ms());
  return server.has_accepted_login || server.refused_logins == 0 || left <= 0 ? 0
                                                                              : static_cast<uint32_t>(left);
}

std::string ftp_spell(const ftp_name& name, url_form tried) {
  const url_form form = tried == url_form::AS_GIVEN ? name.form : tried;
  return url_convert_format_to_step(name.text, form).value_or(name.text);
}

bool ftp_try_next_form(const ftp_name& name, url_form& tried) {
  if (name.form != url_form::AS_GIVEN || url_get_encode_mode(name.text) == encode_mode::PLAIN) return false;
  return url_convert_format(name.text, tried).has_value();
}

void ftp_settle_form(ftp_name& name, url_form tried) {
  if (name.form == url_form::AS_GIVEN) name.form = tried;
}

}  // namespace dravex
