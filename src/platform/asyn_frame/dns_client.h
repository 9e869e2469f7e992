// A resolver that speaks DNS itself over UDP, for a caller that drives it: it submits names, and calls
// dns_parser_get whenever the socket may hold an answer or a query may have timed out. It keeps up to 29
// queries in flight and caches what it learns. The engine resolves through its worker (resolver.h) instead.
// A client belongs to one thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asyn_frame/dns_cache.h"
#include "platform/os/address.h"
#include "platform/os/socket.h"

namespace dravex {

inline constexpr size_t DNS_MAX_REQUESTS = 29;
inline constexpr size_t DNS_MAX_SERVERS = 3;
inline constexpr size_t DNS_COMPLAINTS_TO_SKIP = 3;
inline constexpr std::chrono::seconds DNS_QUERY_TIMEOUT{5};
inline constexpr uint16_t DNS_PORT = 53;

struct dns_client_settings {
  // Used when the host has no function for its name servers. "address" or "address:port".
  std::array<std::string, 2> fallback_servers{"8.8.8.8", "208.67.222.222"};
  // A change of this file reloads the servers.
  std::string resolver_file = "/etc/resolv.conf";
};

struct dns_server {
  ka_sockaddr address;
  std::vector<uint32_t> complaints;  // url hashes of the names it failed, at most three
};

struct dns_request {
  uint16_t id = 0;
  std::string name;
  uint32_t send_time = 0;
  std::chrono::milliseconds timeout = DNS_QUERY_TIMEOUT;
  std::optional<size_t> server;  // none once the servers were reloaded after the query was sent
  ka_sockaddr sent_to;           // the one sender whose answer counts
  uint32_t tried = 0;            // a bit for each server already asked, so that a failing name ends
  uint64_t owner = 0;
};

struct dns_parser {
  dns_client_settings settings;
  std::vector<dns_request> requests;  // oldest first
  std::vector<dns_server> servers;
  uint64_t resolver_file_size = 0;
  uint32_t resolver_file_time = 0;
  uint32_t last_check = 0;
  uint16_t last_id = 0;
  dns_cache cache;
  socket_handle socket;
};

// What a query's datagram says, as far as this client reads it.
struct dns_answer {
  uint16_t id = 0;
  std::string name;  // of the question, or of the first answer
  std::vector<uint32_t> addresses;
  std::vector<uint32_t> ttl_ms;
};

result dns_parser_init(dns_parser& client, dns_client_settings settings = {});
void dns_parser_uninit(dns_parser& client);

// When `pending` comes back false, `entry` already holds the answer: its error is DNS_INVALID_ADDR for a name
// that cannot be asked, DNS_NO_SERVER or DNS_NETWORK_EXCEPTION when the query could not be sent.
result dns_parser_query(dns_parser& client, std::string_view name, uint64_t owner, bool& pending,
                        dns_entry& entry);

// Reads at most one answer and handles at most one time-out. When `more` comes back false, `entry` holds the
// answer for `owner`.
result dns_parser_get(dns_parser& client, bool& more, uint64_t& owner, dns_entry& entry);

result dns_parser_query_cancel(dns_parser& client, size_t index);

[[nodiscard]] bool dns_parser_is_ready(const dns_parser& client);
[[nodiscard]] bool dns_parser_is_finished(const dns_parser& client);
[[nodiscard]] size_t dns_parser_request_count(const dns_parser& client);
[[nodiscard]] const dns_request* dns_parser_request_record_const(const dns_parser& client, size_t index);
[[nodiscard]] size_t dns_parser_dns_server_count(const dns_parser& client);
[[nodiscard]] std::optional<ka_sockaddr> dns_parser_dns_server_info(const dns_parser& client, size_t index);

// 1 to 127 characters, none of them NUL or one of "*/?\|.
[[nodiscard]] bool is_valid_host_name(std::string_view name);

// Nothing for a name with an empty label or one of more than 63 bytes.
[[nodiscard]] std::optional<std::vector<uint8_t>> package_dns_request_package(uint16_t id,
                                                                              std::string_view name);

// Nothing for a datagram that is cut short, carries neither answers nor authorities, or whose names do not
// decode.
[[nodiscard]] std::optional<dns_answer> parse_dns_answer_package(std::span<const uint8_t> datagram);

}  // namespace dravex
