// The replies of an FTP server, and the values in their texts. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dravex {

// A server may send any other number too.
enum class ftp_code : uint16_t {
  TRANSFER_STARTING = 125,
  OPENING_DATA_CONNECTION = 150,
  COMMAND_OK = 200,
  FEATURE_LIST = 211,
  FILE_STATUS = 213,
  GREETING = 220,
  GOODBYE = 221,
  NO_TRANSFER = 225,
  TRANSFER_COMPLETE = 226,
  PASSIVE_MODE = 227,
  LOGGED_IN = 230,
  FILE_ACTION_OK = 250,
  NEED_PASSWORD = 331,
  RESTART_ACCEPTED = 350,
  TRANSFER_ABORTED = 426,
  LOCAL_ERROR = 451,
  SYNTAX_ERROR = 500,
  PARAMETER_SYNTAX_ERROR = 501,
  NOT_IMPLEMENTED = 502,
  NOT_LOGGED_IN = 530,
  UNAVAILABLE = 550,
};

struct ftp_reply {
  ftp_code code{};
  std::string text;   // of the last line
  std::string lines;  // the whole reply, as it came
};

// The first complete reply. It ends with the first line that holds three digits and then a blank or nothing.
[[nodiscard]] std::optional<ftp_reply> ftp_parse_reply(std::string_view received);

// The port of a 227 reply. Its address is not read: a server must not send us to another host.
result ftp_parse_passive_port(std::string_view text, uint16_t& port);

// The "(1234 bytes)" of a 125 or 150 reply. A size in kilobytes is rounded, and so of no use.
[[nodiscard]] std::optional<uint64_t> ftp_parse_transfer_size(std::string_view text);

// The directory that a 550 reply names before its last colon, with a final '/'.
[[nodiscard]] std::optional<std::string> ftp_parse_suggested_directory(std::string_view text);

}  // namespace dravex
