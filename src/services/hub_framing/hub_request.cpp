// A command's POST head and RSA envelope on the way out, and the length of its reply on the way back.
#include "services/hub_framing/hub_request.h"

#include <memory>
#include <utility>

#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/md5.h"
#include "platform/os/customed_interface.h"
#include "platform/os/random.h"
#include "services/hub_framing/hub_command.h"

namespace dravex {
namespace {

constexpr uint32_t ENVELOPE_MAGIC = 0x26035888;
constexpr uint32_t SEALED_KEY_LENGTH = 128;
constexpr int PKCS1_PADDING = 1;
constexpr size_t LENGTH_FIELD = sizeof(uint32_t);

bool uses_envelope(hub_server_kind kind) {
  return hub_server_of(kind).use_rsa && !hub_key_of(kind).empty() && is_available_openssli();
}

result put_in_envelope(std::vector<uint8_t>& command, hub_server_kind kind, uint32_t key_id,
                       uint32_t session_number) {
  const aes_128_key session_key = gen_aes_key_by_user_data(session_number);
  std::vector<uint8_t> sealed_key;
  DRAVEX_TRY(res_query_rsa_pub_encrypt(session_key, kind, sealed_key));
  if (sealed_key.size() != SEALED_KEY_LENGTH) return FAILURE;
  aes_encrypt_with_known_key(command, session_key);

  byte_writer envelope;
  envelope.le32(ENVELOPE_MAGIC).le32(key_id).le32(SEALED_KEY_LENGTH).bytes(sealed_key);
  command = envelope.le32(static_cast<uint32_t>(command.size())).bytes(command).take();
  return SUCCESS;
}

// Both forms of a reply end their prefix with the length of the rest.
std::optional<uint64_t> announced_length(std::span<const uint8_t> reply, size_t prefix_length) {
  byte_reader in{reply};
  in.skip(prefix_length - LENGTH_FIELD);
  const uint64_t rest = in.le32();
  return in.ok() ? std::optional{prefix_length + rest} : std::nullopt;
}

}  // namespace

std::string build_http_header(std::string_view host, uint16_t port, size_t content_length) {
  const std::string authority = std::string{host} + ':' + std::to_string(port);
  return "POST http://" + authority + "/ HTTP/1.1\r\nHost: " + authority +
         "\r\nContent-Length: " + std::to_string(content_length) +
         "\r\nContent-Type: application/octet-stream\r\nConnection: Close\r\n"
         "User-Agent: Mozilla/4.0\r\nAccept: */*\r\n\r\n";
}

result build_hub_request(hub_server_kind kind, std::vector<uint8_t> command, uint32_t key_id,
                         hub_request& request, std::optional<uint32_t> session_number) {
  request = {};
  DRAVEX_TRY(aes_encrypt(command));
  if (uses_envelope(kind)) {
    request.session_number = session_number.value_or(ka_rand());
    DRAVEX_TRY(put_in_envelope(command, kind, key_id, *request.session_number));
  }
  // The VIP hub is addressed under the eMule hub's name.
  const hub_server& named =
      hub_server_of(kind == hub_server_kind::VIP_HUB ? hub_server_kind::EMULE_HUB : kind);
  request.bytes =
      byte_writer{}.text(build_http_header(named.host, named.port, command.size())).bytes(command).take();
  return SUCCESS;
}

aes_128_key gen_aes_key_by_user_data(uint32_t session_number) {
  return md5_of(byte_writer{}.le32(session_number).written());
}

result res_query_rsa_pub_encrypt(std::span<const uint8_t> input, hub_server_kind kind,
                                 std::vector<uint8_t>& output) {
  if (!is_available_openssli()) return FAILURE;
  const openssl_interface host = openssli();
  const rsa_public_key& der = hub_key_of(kind);
  if (der.empty()) return RSA_KEY_UNREADABLE;

  const uint8_t* cursor = der.data();
  const std::unique_ptr<host_rsa, void (*)(host_rsa*)> key{
      host.d2i_RSAPublicKey(nullptr, &cursor, static_cast<long>(der.size())), host.RSA_free};
  if (!key) return RSA_KEY_UNREADABLE;
  const int key_size = host.RSA_size(key.get());
  if (key_size <= 0) return RSA_KEY_EMPTY;
  if (static_cast<size_t>(key_size) < input.size()) return RSA_KEY_TOO_SMALL;

  output.resize(static_cast<size_t>(key_size));
  const int written = host.RSA_public_encrypt(static_cast<int>(input.size()), input.data(), output.data(),
                                              key.get(), PKCS1_PADDING);
  return written == key_size ? SUCCESS : FAILURE;
}

std::optional<size_t> http_head_length(std::span<const uint8_t> received) {
  constexpr std::string_view HEAD_END = "\r\n\r\n";
  const size_t end = text_of(received).find(HEAD_END);
  return end == std::string_view::npos ? std::nullopt : std::optional{end + HEAD_END.size()};
}

std::optional<uint64_t> framed_reply_length(std::span<const uint8_t> reply) {
  return announced_length(reply, HUB_PLAIN_PREFIX_LENGTH);
}

std::optional<uint64_t> enveloped_reply_length(std::span<const uint8_t> reply) {
  return announced_length(reply, LENGTH_FIELD);
}

void receive_hub_reply(proxy_socket& socket, std::vector<uint8_t>& received, size_t length, size_t capacity,
                       socket_callback then) {
  auto on_bytes = [&received, then = std::move(then)](result code, std::span<const uint8_t> bytes) {
    received.insert(received.end(), bytes.begin(), bytes.end());
    then(code);
  };
  if (length > 0) {
    socket_proxy_recv(socket, length, std::move(on_bytes));
  } else {
    socket_proxy_uncomplete_recv(socket, capacity, std::move(on_bytes));
  }
}

result open_hub_reply(std::vector<uint8_t>& reply, std::optional<uint32_t> session_number) {
  if (session_number) {
    if (reply.size() <= LENGTH_FIELD) return FAILURE;
    reply.erase(reply.begin(), reply.begin() + LENGTH_FIELD);
    if (aes_decrypt_with_known_key(reply, gen_aes_key_by_user_data(*session_number)) != SUCCESS)
      return FAILURE;
  }
  return aes_decrypt(reply);
}

}  // namespace dravex
