// The rows that make HTTP servers and their pipes known to the core.
#include "transfer/http_data_pipe/http_module.h"

#include "core/connect_manager/kinds.h"
#include "transfer/http_data_pipe/http_data_pipe.h"

namespace dravex {
namespace {

// Fills one table of functions for HTTP servers and one for their pipes, and registers both under
// the http types, which lets the core work through its general resource and pipe types. The
// entries cast back down without a check, so each table must only ever be given objects of its own
// kind.
const http_resource& as_http(const resource& source) {
  return static_cast<const http_resource&>(source);
}

http_data_pipe& as_http(data_pipe& pipe) {
  return static_cast<http_data_pipe&>(pipe);
}

result create_server(const server_source& source, resource_ptr& created) {
  std::unique_ptr<http_resource> server;
  DRAVEX_TRY(http_resource_create(source.url, source.referrer, source.is_origin, server));
  http_resource_set_cookies(*server, source.cookie);
  // Handed over last, with its cookies set; a failed creation returns before this.
  created = std::move(server);
  return SUCCESS;
}

result create_pipe(resource& source, pipe_ptr& created) {
  // Creates no connection: that waits until the pipe is opened.
  created = http_pipe_create(static_cast<http_resource&>(source));
  return SUCCESS;
}

constexpr resource_kind HTTP_RESOURCE_KIND{
    .create_server = create_server,
    .create_pipe = create_pipe,
    .keeps_failures_when_connected = true,
    .is_support_range = [](const resource& source) { return as_http(source).supports_range; },
    .get_file_name = [](resource& source) { return http_resource_get_file_name(as_http(source), false); },
    .get_gzip = [](const resource& source) { return as_http(source).gzip; },
};

// The restart flag is ignored, as a change of ranges replaces the waiting ones either way.
constexpr pipe_kind HTTP_PIPE_KIND{
    .open = [](data_pipe& pipe) { return http_pipe_open(as_http(pipe)); },
    .close = http_pipe_close,
    .change_ranges = [](data_pipe& pipe, range units,
                        bool /*restart*/) { return http_pipe_change_ranges(as_http(pipe), units); },
    .get_speed = [](data_pipe& pipe) { return calculate_speed(as_http(pipe).received); },
};

}  // namespace

result init_http_pipe_module() {
  register_resource_kind(resource_type::http, HTTP_RESOURCE_KIND);
  register_pipe_kind(pipe_type::http, HTTP_PIPE_KIND);
  return SUCCESS;
}

}  // namespace dravex
