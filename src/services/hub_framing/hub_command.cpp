// The header, body and AES layer of a command to a service server and of its reply.
#include "services/hub_framing/hub_command.h"

#include "platform/codecs/aes.h"
#include "platform/codecs/md5.h"

namespace dravex {
namespace {

constexpr size_t KEY_SOURCE_LENGTH = 8;  // version and sequence

aes_128_key key_of(std::span<const uint8_t> packet) {
  return md5_of(packet.first(KEY_SOURCE_LENGTH));
}

}  // namespace

std::vector<uint8_t> build_hub_command(const hub_cmd_header& header, std::span<const uint8_t> body) {
  byte_writer rest;
  if (header.form == hub_form::PEER_HUB) {
    rest.u8(static_cast<uint8_t>(header.command_id));
  } else {
    rest.le32(header.word).le16(0).le16(header.command_id);
  }
  rest.bytes(body);

  const size_t length = header.form == hub_form::QUENZO ? body.size() : rest.size();
  byte_writer command;
  command.le32(static_cast<uint32_t>(header.form)).le32(header.sequence).le32(static_cast<uint32_t>(length));
  return command.bytes(rest.written()).take();
}

byte_writer& hub_string(byte_writer& out, std::string_view text) {
  return out.le32(static_cast<uint32_t>(text.size())).text(text);
}

std::string_view read_hub_string(byte_reader& in) {
  return in.text(in.le32());
}

std::optional<hub_cmd_header> read_hub_cmd_header(byte_reader& reply, hub_form form) {
  hub_cmd_header header{.form = form};
  reply.skip(sizeof(uint32_t));  // version
  header.sequence = reply.le32();
  reply.skip(sizeof(uint32_t));  // length
  if (form == hub_form::PEER_HUB) {
    header.command_id = reply.u8();
  } else {
    header.word = reply.le32();
    reply.skip(sizeof(uint16_t));
    header.command_id = reply.le16();
  }
  return reply.ok() ? std::optional{header} : std::nullopt;
}

result aes_encrypt(std::vector<uint8_t>& command) {
  if (command.size() < HUB_PLAIN_PREFIX_LENGTH) return FAILURE;
  std::vector<uint8_t> rest(command.begin() + HUB_PLAIN_PREFIX_LENGTH, command.end());
  aes_encrypt_with_known_key(rest, key_of(command));

  byte_writer framed;
  framed.bytes(std::span{command}.first(KEY_SOURCE_LENGTH)).le32(static_cast<uint32_t>(rest.size()));
  command = framed.bytes(rest).take();
  return SUCCESS;
}

result aes_decrypt(std::vector<uint8_t>& reply) {
  if (reply.size() % AES_BLOCK_BYTES != HUB_PLAIN_PREFIX_LENGTH) return SUCCESS;
  std::vector<uint8_t> rest(reply.begin() + HUB_PLAIN_PREFIX_LENGTH, reply.end());
  if (rest.empty() || aes_decrypt_with_known_key(rest, key_of(reply)) != SUCCESS) return FAILURE;

  reply.resize(HUB_PLAIN_PREFIX_LENGTH);
  reply.insert(reply.end(), rest.begin(), rest.end());
  return SUCCESS;
}

}  // namespace dravex
