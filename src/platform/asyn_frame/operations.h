// The operations that a loop's reactors carry out. Each record holds its arguments and, at the callback,
// its results. A span is never copied: its bytes must stay valid until the last callback, or until the
// loop's stop hook runs.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/os/address.h"
#include "platform/os/descriptor.h"
#include "platform/result.h"

namespace dravex {

// A failure remembered from the last five seconds answers SUCCESS with no address.
struct dns_param {
  std::string host;
  std::vector<uint32_t> addresses;  // out, in network byte order
};

struct connect_param {
  ka_sockaddr peer;
};

struct proxy_connect_param {
  std::string dotted_address;
  uint16_t port = 0;  // host byte order
};

// The callback owns an accepted socket, even when it is told TIMED_OUT or CANCELLED.
struct accept_param {
  int accepted = NO_DESCRIPTOR;  // out
  ka_sockaddr peer;              // out
};

// The peer's close arrives as SOCKET_CLOSED. `done` holds under every code.
struct recv_param {
  std::span<uint8_t> buffer;
  bool one_shot = false;  // finish with the first bytes, not with a full buffer
  size_t done = 0;        // out
};

struct send_param {
  std::span<const uint8_t> data;
  size_t done = 0;  // out
};

struct recvfrom_param {
  std::span<uint8_t> buffer;
  size_t done = 0;   // out
  ka_sockaddr peer;  // out
};

struct sendto_param {
  std::span<const uint8_t> data;
  ka_sockaddr peer;
  size_t done = 0;  // out
};

// File operations run on several workers, so they may overlap and finish in any order. One that is
// cancelled or times out still runs, and is called back only when it has ended.

// Opens for reading and writing. The callback owns an opened file under every code.
struct fs_open_param {
  std::string path;
  bool create = false;
  uint64_t wanted_size = 0;     // 0 leaves the size alone
  uint64_t resulting_size = 0;  // out
  int opened = NO_DESCRIPTOR;   // out
};

struct fs_read_param {
  std::span<uint8_t> buffer;
  uint64_t offset = 0;
  size_t done = 0;  // out
};

struct fs_write_param {
  std::span<const uint8_t> data;
  uint64_t offset = 0;
  size_t done = 0;  // out
};

// Several writes for one trip to a worker, in order; the first failure ends them.
struct fs_write_list_param {
  std::vector<fs_write_param> writes;
};

// By path, since a descriptor that the host opened cannot be cut.
struct fs_truncate_param {
  std::string path;
  uint64_t size = 0;
};

// Grows an open file without touching its content; a file that is large enough is left alone.
struct fs_grow_param {
  uint64_t wanted_size = 0;
};

// Syncs the open file, and only then replaces the small file at `path` atomically.
struct fs_checkpoint_param {
  std::string path;
  std::string side_path;  // written and synced first, then renamed to `path`
  std::vector<uint8_t> content;
  bool data_synced = false;  // out: tells a failed replacement from a failed sync
};

// Syncs and closes. The descriptor is the loop's from the post on: it is closed even if the loop stops first.
struct fs_close_param {};

// Blocking work of the poster's own, such as hashing files, run on a file worker like the operations above.
struct fs_job_param {
  std::function<result()> run;
};

// A timer is a message without an operation.
using operation = std::variant<std::monostate, dns_param, connect_param, proxy_connect_param, accept_param,
                               recv_param, send_param, recvfrom_param, sendto_param, fs_open_param,
                               fs_read_param, fs_write_param, fs_write_list_param, fs_truncate_param,
                               fs_grow_param, fs_checkpoint_param, fs_close_param, fs_job_param>;

template <typename... Params>
[[nodiscard]] bool is_one_of(const operation& parameter) {
  return (std::holds_alternative<Params>(parameter) || ...);
}

}  // namespace dravex
