// A resolver that speaks DNS itself over UDP.
#include "platform/asyn_frame/dns_client.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hashes.h"
#include "platform/os/clock.h"
#include "platform/os/customed_interface.h"
#include "platform/os/directory.h"
#include "platform/text/strings.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr size_t MAX_DATAGRAM = 1024;
constexpr size_t MIN_ANSWER = 16;
constexpr size_t MAX_LABEL = 63;
constexpr uint16_t RECURSION_DESIRED = 0x0100;
constexpr uint16_t TYPE_A = 1;
constexpr uint16_t CLASS_IN = 1;
constexpr uint16_t IPV4_BYTES = 4;
constexpr uint8_t LABEL_KIND_MASK = 0xC0;
constexpr uint8_t POINTER = 0xC0;
constexpr size_t POINTER_REST = 1;   // the second byte of a compression pointer
constexpr size_t FIELD_16 = 2;       // flags, counts and classes that are not read
constexpr size_t QUESTION_TAIL = 4;  // type and class
constexpr uint16_t ONE_QUESTION = 1;
constexpr size_t OTHER_COUNTS = 6;  // answers, authorities and additional records of a query
constexpr uint32_t LONGEST_TTL_SECONDS = 7 * 24 * 3600;
constexpr auto RELOAD_CHECK = 2s;
constexpr uint32_t NEVER_EXPIRES = 0xFFFFFFFF;
constexpr std::string_view FORBIDDEN_IN_NAME = "\"*/?\\|";

// Elapsed time on a clock that wraps.
bool has_passed(uint32_t since, std::chrono::milliseconds span) {
  return std::chrono::milliseconds{ka_monotonic_ms() - since} >= span;
}

// "address" or "address:port"; the port of name servers is implied.
std::optional<ka_sockaddr> read_server(std::string_view text) {
  const size_t colon = text.find(':');
  const auto address = ka_inet_aton(text.substr(0, colon));
  if (!address) return std::nullopt;
  uint16_t port = DNS_PORT;
  if (colon != std::string_view::npos) {
    const std::string_view digits = text.substr(colon + 1);
    const auto [end, error] = std::from_chars(digits.begin(), digits.end(), port);
    if (error != std::errc{} || end != digits.end() || port == 0) return std::nullopt;
  }
  return ka_sockaddr{.port = ka_htons(port), .address = *address};
}

std::array<std::string, 2> server_texts(const dns_client_settings& settings) {
  const auto host = ci_ptr(SLOT_NAME_SERVERS);
  if (!host) return settings.fallback_servers;
  std::array<char, DRAVEX_NAME_SERVER_TEXT_SIZE> primary{};
  std::array<char, DRAVEX_NAME_SERVER_TEXT_SIZE> secondary{};
  if (host(primary.data(), secondary.data()) != SUCCESS) return {};
  primary.back() = secondary.back() = '\0';
  return {primary.data(), secondary.data()};
}

void dns_server_ip_load(dns_parser& client) {
  client.servers.clear();
  client.last_check = ka_monotonic_ms();
  for (const std::string& text : server_texts(client.settings)) {
    if (const auto address = read_server(text); address && client.servers.size() < DNS_MAX_SERVERS) {
      client.servers.push_back({.address = *address});
    }
  }
  client.resolver_file_size = 0;
  client.resolver_file_time = 0;
  (void)ka_get_file_size_and_modified_time(client.settings.resolver_file, client.resolver_file_size,
                                           client.resolver_file_time);
}

bool dns_server_ip_need_reload(dns_parser& client) {
  if (client.servers.empty()) return true;
  if (!has_passed(client.last_check, RELOAD_CHECK)) return false;
  client.last_check = ka_monotonic_ms();
  uint64_t size = 0;
  uint32_t time = 0;
  return ka_get_file_size_and_modified_time(client.settings.resolver_file, size, time) != SUCCESS ||
         size != client.resolver_file_size || time != client.resolver_file_time;
}

bool is_skipped(const dns_server& server) {
  return server.complaints.size() >= DNS_COMPLAINTS_TO_SKIP;
}

// The first server that this request has not asked yet and that has not failed three names. Each server is
// asked once, so a name that fails everywhere ends.
std::optional<size_t> dns_server_ip_get_next(const dns_parser& client, const dns_request& request) {
  for (size_t index = 0; index < client.servers.size(); ++index) {
    if ((request.tried >> index & 1U) == 0 && !is_skipped(client.servers[index])) return index;
  }
  return std::nullopt;
}

void dns_server_ip_complain(dns_server& server, std::string_view name) {
  const uint32_t hash = ka_get_url_hash_value(name);
  if (std::ranges::find(server.complaints, hash) == server.complaints.end() && !is_skipped(server)) {
    server.complaints.push_back(hash);
  }
}

void dns_server_ip_complain_clear(dns_parser& client) {
  for (dns_server& server : client.servers) server.complaints.clear();
}

result create_socket(dns_parser& client) {
  return ka_create_socket(socket_type::DATAGRAM, client.socket);
}

// A broken pipe means a dead socket: one more try on a new one.
result send_dns_request_package(dns_parser& client, std::span<const uint8_t> packet, const ka_sockaddr& to) {
  size_t done = 0;
  result sent = ka_sendto(client.socket.get(), packet, to, done);
  if (sent == from_errno(EPIPE)) {
    client.socket.reset();
    DRAVEX_TRY(create_socket(client));
    sent = ka_sendto(client.socket.get(), packet, to, done);
  }
  if (sent != SUCCESS) return sent;
  return done == packet.size() ? SUCCESS : DNS_NETWORK_EXCEPTION;
}

// Sends the request's query to `server` under a new id. DNS_INVALID_ADDR when the name makes no packet.
result ask(dns_parser& client, dns_request& request, size_t server) {
  request.id = ++client.last_id;
  const auto packet = package_dns_request_package(request.id, request.name);
  if (!packet) return DNS_INVALID_ADDR;
  request.server = server;
  request.sent_to = client.servers[server].address;
  request.tried |= 1U << server;
  request.send_time = ka_monotonic_ms();
  return send_dns_request_package(client, *packet, request.sent_to) == SUCCESS ? SUCCESS
                                                                               : DNS_NETWORK_EXCEPTION;
}

dns_entry failure(std::string_view name, result error) {
  return {.name = std::string{name}, .ttl_ms = DNS_FAILURE_TTL_MS, .time = ka_monotonic_ms(), .error = error};
}

// The request has failed at its server: ask the next one, or end with `entry`. Answers whether it ended.
bool ask_next_or_end(dns_parser& client, dns_request request, dns_entry& entry) {
  const auto next = dns_server_ip_get_next(client, request);
  if (!next) {
    // Every server was asked, or a reload left none: remember the failure only for names that were asked.
    entry = failure(request.name, client.servers.empty() ? DNS_NO_SERVER : DNS_INVALID_ADDR);
    if (entry.error == DNS_INVALID_ADDR) dns_cache_append(client.cache, entry);
    return true;
  }
  if (const result sent = ask(client, request, *next); sent != SUCCESS) {
    entry = failure(request.name, sent);
    return true;
  }
  client.requests.push_back(std::move(request));
  return false;
}

// The request that the answer is for, unless somebody else sent the answer.
std::optional<dns_request> take_request(dns_parser& client, const dns_answer& answer,
                                        const ka_sockaddr& sender) {
  const auto found = std::ranges::find_if(client.requests, [&](const dns_request& request) {
    return request.id == answer.id && equals_ignoring_case(request.name, answer.name);
  });
  if (found == client.requests.end() || found->sent_to != sender) return std::nullopt;
  dns_request request = std::move(*found);
  client.requests.erase(found);
  return request;
}

// Reads the name at the reader's place. `into` gets its labels, unless it is null; a compressed tail is not
// followed, since only the first name of a packet is wanted, and it comes uncompressed.
bool read_name(byte_reader& in, std::string* into) {
  for (;;) {
    const uint8_t length = in.u8();
    if (!in.ok()) return false;
    if ((length & LABEL_KIND_MASK) == POINTER) {
      in.skip(POINTER_REST);
      return in.ok();
    }
    if ((length & LABEL_KIND_MASK) != 0) return false;
    if (length == 0) return true;
    const std::string_view label = in.text(length);
    if (!in.ok()) return false;
    if (into) {
      if (!into->empty()) *into += '.';
      *into += label;
    }
  }
}

// Answers whether a datagram came and was taken in. Only the server that was asked may answer.
bool take_answer(dns_parser& client, dns_entry& entry, uint64_t& owner, bool& done) {
  std::array<uint8_t, MAX_DATAGRAM> datagram{};
  ka_sockaddr sender;
  size_t size = 0;
  if (ka_recvfrom(client.socket.get(), datagram, sender, size) != SUCCESS) return false;
  const auto answer = parse_dns_answer_package(std::span{datagram}.first(size));
  if (!answer) return true;
  auto request = take_request(client, *answer, sender);
  if (!request) return true;
  owner = request->owner;
  if (request->server && !answer->addresses.empty()) {
    entry = {.name = request->name,
             .addresses = answer->addresses,
             .ttl_ms = answer->ttl_ms.front(),
             .time = ka_monotonic_ms()};
    dns_cache_append(client.cache, entry);
    done = true;
    return true;
  }
  if (!request->server) request->tried = 0;
  done = ask_next_or_end(client, std::move(*request), entry);
  return true;
}

// The oldest request, once its time is up.
void handle_timeout(dns_parser& client, dns_entry& entry, uint64_t& owner, bool& done) {
  if (client.requests.empty()) return;
  dns_request& oldest = client.requests.front();
  if (!has_passed(oldest.send_time, oldest.timeout)) return;
  dns_request request = std::move(oldest);
  client.requests.erase(client.requests.begin());
  if (request.server) {
    dns_server_ip_complain(client.servers[*request.server], request.name);
  } else {
    request.tried = 0;
  }
  owner = request.owner;
  done = ask_next_or_end(client, std::move(request), entry);
}

}  // namespace

result dns_parser_init(dns_parser& client, dns_client_settings settings) {
  client = {.settings = std::move(settings)};
  dns_server_ip_load(client);
  return create_socket(client);
}

void dns_parser_uninit(dns_parser& client) {
  client.socket.reset();
  client.requests.clear();
  client.cache = {};
}

result dns_parser_query(dns_parser& client, std::string_view name, uint64_t owner, bool& pending,
                        dns_entry& entry) {
  pending = false;
  if (!is_valid_host_name(name)) {
    entry = {.name = std::string{name}, .error = DNS_INVALID_ADDR};
    return SUCCESS;
  }
  if (const auto address = ka_inet_aton(name)) {
    entry = {.name = std::string{name}, .addresses = {*address}, .ttl_ms = NEVER_EXPIRES};
    return SUCCESS;
  }
  if (dns_server_ip_need_reload(client)) {
    dns_server_ip_load(client);
    for (dns_request& request : client.requests) request.server.reset();
    client.cache = {};
  }
  if (const auto cached = dns_cache_query(client.cache, name)) {
    entry = *cached;
    return SUCCESS;
  }
  if (client.requests.size() >= DNS_MAX_REQUESTS) return BUFFER_OVERFLOW;

  dns_request request{.name = std::string{name}, .owner = owner};
  auto server = dns_server_ip_get_next(client, request);
  if (!server && !client.servers.empty()) {
    dns_server_ip_complain_clear(client);
    server = dns_server_ip_get_next(client, request);
  }
  if (!server) {
    entry = failure(name, DNS_NO_SERVER);
    return SUCCESS;
  }
  if (const result sent = ask(client, request, *server); sent != SUCCESS) {
    entry = failure(name, sent);
    return SUCCESS;
  }
  client.requests.push_back(std::move(request));
  pending = true;
  return SUCCESS;
}

result dns_parser_get(dns_parser& client, bool& more, uint64_t& owner, dns_entry& entry) {
  bool done = false;
  if (client.socket) take_answer(client, entry, owner, done);
  if (!done) handle_timeout(client, entry, owner, done);
  more = !done;
  return SUCCESS;
}

result dns_parser_query_cancel(dns_parser& client, size_t index) {
  if (index >= client.requests.size()) return INVALID_ARGUMENT;
  client.requests.erase(client.requests.begin() + static_cast<ptrdiff_t>(index));
  return SUCCESS;
}

bool dns_parser_is_ready(const dns_parser& client) {
  return client.requests.size() < DNS_MAX_REQUESTS;
}

bool dns_parser_is_finished(const dns_parser& client) {
  return client.requests.empty();
}

size_t dns_parser_request_count(const dns_parser& client) {
  return client.requests.size();
}

const dns_request* dns_parser_request_record_const(const dns_parser& client, size_t index) {
  return index < client.requests.size() ? &client.requests[index] : nullptr;
}

size_t dns_parser_dns_server_count(const dns_parser& client) {
  return client.servers.size();
}

std::optional<ka_sockaddr> dns_parser_dns_server_info(const dns_parser& client, size_t index) {
  if (index >= client.servers.size()) return std::nullopt;
  return client.servers[index].address;
}

bool is_valid_host_name(std::string_view name) {
  return !name.empty() && name.size() <= DNS_MAX_NAME_LENGTH &&
         name.find_first_of(FORBIDDEN_IN_NAME) == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<std::vector<uint8_t>> package_dns_request_package(uint16_t id, std::string_view name) {
  byte_writer out{MAX_DATAGRAM};
  out.be16(id).be16(RECURSION_DESIRED).be16(ONE_QUESTION).zeros(OTHER_COUNTS);
  for (std::string_view rest = name; !rest.empty();) {
    const std::string_view label = rest.substr(0, rest.find('.'));
    if (label.empty() || label.size() > MAX_LABEL) return std::nullopt;
    out.u8(static_cast<uint8_t>(label.size())).text(label);
    rest.remove_prefix(std::min(label.size() + 1, rest.size()));
    if (rest.empty() && name.ends_with('.')) break;
  }
  out.u8(0).be16(TYPE_A).be16(CLASS_IN);
  if (out.status() != SUCCESS) return std::nullopt;
  return out.take();
}

std::optional<dns_answer> parse_dns_answer_package(std::span<const uint8_t> datagram) {
  if (datagram.size() < MIN_ANSWER) return std::nullopt;
  byte_reader in{datagram};
  dns_answer answer{.id = in.be16()};
  in.skip(FIELD_16);  // flags
  const uint16_t questions = in.be16();
  const uint16_t answers = in.be16();
  const uint16_t authorities = in.be16();
  in.skip(FIELD_16);  // additional records
  if (answers == 0 && authorities == 0) return std::nullopt;

  for (uint16_t i = 0; i < questions; ++i) {
    if (!read_name(in, answer.name.empty() ? &answer.name : nullptr)) return std::nullopt;
    in.skip(QUESTION_TAIL);
  }
  for (uint16_t i = 0; i < answers && answer.addresses.size() < DNS_MAX_ADDRESSES; ++i) {
    if (!read_name(in, answer.name.empty() ? &answer.name : nullptr)) return std::nullopt;
    const uint16_t type = in.be16();
    in.skip(FIELD_16);  // class
    const uint32_t ttl_seconds = in.be32();
    const uint16_t length = in.be16();
    const auto data = in.bytes(length);
    if (!in.ok()) return std::nullopt;
    if (type == TYPE_A && length == IPV4_BYTES) {
      byte_reader address{data};
      answer.addresses.push_back(ka_htonl(address.be32()));
      // Lives are compared as signed 32-bit spans, so none may reach half the clock's range.
      answer.ttl_ms.push_back(std::min(ttl_seconds, LONGEST_TTL_SECONDS) * MS_PER_SECOND);
    }
  }
  return in.ok() ? std::optional{std::move(answer)} : std::nullopt;
}

}  // namespace dravex
