// An FTP server that holds a task's file, with what its pipes have learnt about it. Core thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/url.h"
#include "transfer/server_pipe/server_pipe.h"

namespace dravex {

// A directory or a file name, which a server may know under another escaping or code page.
struct ftp_name {
  std::string text;
  url_form form = url_form::AS_GIVEN;  // another one once it has worked; EXHAUSTED when none has
};

enum class ftp_restart_support : uint8_t { UNKNOWN, OFFERED, REFUSED };

struct ftp_resource : server_resource {
  ftp_resource() : server_resource{resource_type::ftp} {}

  url_object url;
  ftp_name directory;  // with its slashes; empty for the login directory
  ftp_name file;
  bool is_redirected = false;  // a reply has replaced the directory, which it may do once
  ftp_restart_support restart = ftp_restart_support::UNKNOWN;
  // Until a login has been accepted, a refused one may say that the user or the password is wrong, or that
  // the server is full for now: only refusals that last tell the two apart.
  bool has_accepted_login = false;
  uint32_t refused_logins = 0;   // counted once for each wait
  uint32_t next_login_time = 0;  // no pipe logs in before it while refusals are counted
};

// FTP_INVALID_URL unless it is an ftp URL without a query that names a file and brings no control byte into a
// command.
result ftp_resource_create(std::string_view url, bool is_origin, resource_ptr& created);

// The URL's file name, when it has a binary suffix and is fit for a local file.
[[nodiscard]] std::optional<std::string> ftp_resource_get_file_name(const ftp_resource& server);

// How long a pipe waits before it logs in again, after refusals of a login that was never accepted.
[[nodiscard]] uint32_t ftp_login_wait_ms(const ftp_resource& server);

// The name in the form that a pipe is trying, or else in the form that has worked.
[[nodiscard]] std::string ftp_spell(const ftp_name& name, url_form tried);

// After a refusal, moves `tried` on to the next form. False when there is none.
[[nodiscard]] bool ftp_try_next_form(const ftp_name& name, url_form& tried);

// Keeps the form that was tried for the pipes to come.
void ftp_settle_form(ftp_name& name, url_form tried);

}  // namespace dravex
