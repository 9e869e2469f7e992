/*
 * Runs a real nginx out of a scratch home and returns from the constructor once its port accepts
 * connections. Files go below "files", and the several locations serve that one folder in
 * different ways. What the server did is read back from its access log, whose columns accesses()
 * parses in the order that the configuration writes them.
 */
#include "support/nginx.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "platform/text/formatter.h"
#include "support/network.h"

namespace dravex::test {
namespace {

// One process that keeps the test's user, with every path under its home. A body filter that never matches
// is what makes nginx drop the length.
constexpr std::string_view CONFIGURATION = R"(
daemon off;
master_process off;
pid nginx.pid;
events { worker_connections 512; }
http {
  client_body_temp_path spool;
  proxy_temp_path spool;
  fastcgi_temp_path spool;
  uwsgi_temp_path spool;
  scgi_temp_path spool;
  log_format plain '$connection $connections_active $status $body_bytes_sent $http_range $request_uri';
  access_log access.log plain;
  default_type application/octet-stream;
  sendfile on;
  sub_filter_types *;
  server {
    listen 127.0.0.1:%u;
    root files;
    location /chunked/ { alias files/; sub_filter 'occurs in no test file' ''; }
    location /until-close/ {
      alias files/;
      sub_filter 'occurs in no test file' '';
      chunked_transfer_encoding off;
    }
    location /no-ranges/ { alias files/; max_ranges 0; }
    %s
  }
}
)";

}  // namespace

nginx::nginx(std::string_view directives) : port_{free_port()} {
  std::filesystem::create_directory(home_ / "files");
  write_file(home_ / "nginx.conf", ka_format(CONFIGURATION, port_, directives));
  // With the home as prefix, the relative paths in the configuration lie below it. "-e" names the
  // error log before the configuration is read, so complaints about that file land there too.
  process_.emplace(std::vector<std::string>{find_program("nginx"), "-p", home_.path(), "-c", "nginx.conf",
                                            "-e", "error.log"});
  if (!wait_until_listening(port_)) throw std::runtime_error{"nginx: " + read_file(home_ / "error.log")};
}

std::string nginx::url(std::string_view name) const {
  return ka_format("http://127.0.0.1:%u/%s", port_, name);
}

std::string nginx::path_of(std::string_view name) const {
  // One file answers under several URLs: after put("a.bin", ...), both url("a.bin") and
  // url("chunked/a.bin") reach it.
  return home_ / ka_format("files/%s", name);
}

std::string nginx::put(std::string_view name, std::string_view content) {
  write_file(path_of(name), content);
  return url(name);
}

std::vector<nginx_access> nginx::accesses() const {
  std::vector<nginx_access> list;
  // nginx logs a request when it ends, so one still running is not listed. Without a log the list
  // is empty.
  std::istringstream log{read_file(home_ / "access.log")};
  for (std::string line; std::getline(log, line);) {
    nginx_access& entry = list.emplace_back();
    // A request without a Range header logs "-", which keeps the later columns in place.
    std::istringstream{line} >> entry.connection >> entry.open_connections >> entry.status >>
        entry.body_bytes >> entry.range >> entry.target;
  }
  return list;
}

uint64_t nginx::body_bytes_sent() const {
  uint64_t total = 0;
  // Counts bodies without headers: a part of 100 bytes and a whole file of 1000 give 1100.
  for (const nginx_access& entry : accesses()) total += entry.body_bytes;
  return total;
}

}  // namespace dravex::test
