// The key exchange of the obfuscated server link and its two RC4 streams.
#include "emule/emule_obfuscation.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "emule/emule_obfuscation_number.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hex.h"
#include "platform/codecs/md5.h"
#include "platform/os/random.h"

namespace dravex {
namespace {

// Runs the client's side of a Diffie-Hellman exchange and keys one RC4 stream for each direction
// from its outcome. The private value drawn for the opening is used again when the server's value
// arrives, and the keys derived there serve the answer and the data after it. The opening, the
// taking of the key and the answer must come in that order: the last two check the encryptor's
// state and refuse to run out of turn. RC4 keeps its position between calls, so bytes must pass
// through each stream once and in the order they travel.
constexpr std::string_view DH768_PRIME =
    "F2BF52C55F587ADD5371A936E886EB3C6217A33EC34CB40DC73A41A643AFFCE721FC286366535BDBCE259F2286DA4A91"
    "B207CBAA5255D4F61CCEAED45AD5E0747DF7781828105F340F762387F88B289142FB42688F05150F548B5F436AF70DF3";
// Two hex characters make a byte, so 96 bytes need 192. A digit lost from either half of the
// literal stops the build instead of letting prime() read past its end.
static_assert(DH768_PRIME.size() == 2 * DH768_BYTES);
constexpr uint32_t GENERATOR = 2;
// The two salts must differ: the same secret with the same salt would give both directions one
// keystream.
constexpr uint8_t SEND_KEY_SALT = 0x22;
constexpr uint8_t RECV_KEY_SALT = 0xCB;
// Keeps the low four bits, hence a length of 0 to 15: 0x9A & 15 is 10.
constexpr uint8_t OPENING_PADDING_MASK = 15;
constexpr uint8_t ANSWER_PADDING_MASK = 15;
constexpr uint32_t ANSWER_PADDING_BYTE_LIMIT = 128;
constexpr size_t MARKER_DRAWS = 128;
constexpr std::array<uint8_t, 4> PROTOCOL_BYTES{0x00, 0xC5, 0xD4, 0xE3};

// Decoded on the first call and kept, since each handshake needs the prime twice.
const dh768_number& prime() {
  static const dh768_number number = [] {
    std::array<uint8_t, DH768_BYTES> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] =
          static_cast<uint8_t>(ka_hex_2_int(DH768_PRIME[2 * i]) << 4U | ka_hex_2_int(DH768_PRIME[2 * i + 1]));
    }
    return dh768_decode(bytes);
  }();
  return number;
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// from where it got to. After a failure the span may be partly filled and must not be used.
result fill_from_system(std::span<uint8_t> bytes) {
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return from_errno();
    }
    filled += static_cast<size_t>(got);
  }
  return SUCCESS;
}

// A 128-bit exponent, least significant digit first as dh768_mod_exp expects. Both exponentiations
// of a handshake must read the private value this same way, or the shared secret would not match
// the public value sent.
std::array<uint32_t, 4> exponent_of(const std::array<uint8_t, 16>& private_value) {
  std::array<uint32_t, 4> digits{};
  byte_reader in{private_value};
  for (uint32_t& digit : digits) digit = in.le32();
  return digits;
}

rc4_key derive_key(std::span<const uint8_t> secret, uint8_t salt) {
  md5_ctx context;
  md5_update(context, secret);
  const std::array<uint8_t, 1> tail{salt};
  md5_update(context, tail);
  const md5_digest digest = md5_finish(context);
  return rc4_init_key(digest);
}

}  // namespace

// Draws again while the byte is a protocol marker. The number of draws is bounded so that the
// function ends whatever ka_rand returns; the last byte drawn is then returned as it is.
uint8_t emule_generate_random_not_protocol_marker() {
  uint8_t byte = 0;
  for (size_t draw = 0; draw < MARKER_DRAWS; ++draw) {
    byte = static_cast<uint8_t>(ka_rand());
    if (std::ranges::find(PROTOCOL_BYTES, byte) == PROTOCOL_BYTES.end()) return byte;
  }
  return byte;
}

result emule_server_encryptor_build_handshake(emule_server_encryptor& encryptor, std::vector<uint8_t>& out) {
  // Failure here returns before the message or the state is touched.
  DRAVEX_TRY(fill_from_system(encryptor.private_value));
  dh768_number generator{};
  generator[0] = GENERATOR;
  const dh768_number public_value = dh768_mod_exp(generator, exponent_of(encryptor.private_value), prime());

  const uint8_t padding = emule_generate_random_not_protocol_marker() & OPENING_PADDING_MASK;
  byte_writer message;
  // Sent in the clear, as no key is shared yet: 1 + 96 + 1 bytes and the padding, so 98 to 113 in
  // all.
  message.u8(emule_generate_random_not_protocol_marker()).bytes(dh768_encode(public_value)).u8(padding);
  for (uint8_t i = 0; i < padding; ++i) message.u8(emule_generate_random_not_protocol_marker());
  out = message.take();
  encryptor.state = obfuscation_state::HANDSHAKE_SENT;
  return SUCCESS;
}

result emule_server_encryptor_recv_key(emule_server_encryptor& encryptor, std::span<const uint8_t> received,
                                       uint8_t& padding) {
  if (encryptor.state != obfuscation_state::HANDSHAKE_SENT ||
      received.size() < OBFUSCATION_SERVER_KEY_BYTES) {
    return EMULE_ERR_HANDSHAKE;
  }
  const dh768_number server_value = dh768_decode(received.first<DH768_BYTES>());
  // The server's value raised to our private value equals our public value raised to the server's,
  // so both ends reach the same number.
  const dh768_number shared = dh768_mod_exp(server_value, exponent_of(encryptor.private_value), prime());
  // Encoded at the full 96 bytes, leading zeros included, because the digest depends on the length
  // as well as the value.
  const std::array<uint8_t, DH768_BYTES> secret = dh768_encode(shared);
  encryptor.send_key = derive_key(secret, SEND_KEY_SALT);
  encryptor.recv_key = derive_key(secret, RECV_KEY_SALT);

  // The 7 bytes after the public value: 4 of magic, 2 of methods and 1 of padding length. They are
  // copied because RC4 works in place and the received bytes are const. Deciphering them moves the
  // receiving stream on by 7, to where the server's padding begins.
  std::array<uint8_t, OBFUSCATION_SERVER_KEY_BYTES - DH768_BYTES> trailer{};
  std::ranges::copy(received.subspan(DH768_BYTES, trailer.size()), trailer.begin());
  rc4_crypt(encryptor.recv_key, trailer);
  byte_reader in{trailer};
  const uint32_t magic = in.le32();
  in.skip(2);  // the methods the server chose; the link knows only one
  padding = in.u8();
  // The padding length is already written by now, so a caller must look at the result before using
  // it.
  if (magic != OBFUSCATION_MAGIC) return EMULE_ERR_HANDSHAKE;
  encryptor.state = obfuscation_state::KEY_TAKEN;
  return SUCCESS;
}

result emule_server_encryptor_build_handshake_resp(emule_server_encryptor& encryptor,
                                                   std::vector<uint8_t>& out) {
  if (encryptor.state != obfuscation_state::KEY_TAKEN) return EMULE_ERR_HANDSHAKE;
  uint8_t padding = static_cast<uint8_t>(ka_rand()) & ANSWER_PADDING_MASK;
  // The answer carries at least one byte of padding, so its length runs from 1 to 15.
  if (padding == 0) padding = 1;
  byte_writer message;
  message.le32(OBFUSCATION_MAGIC).u8(0).u8(padding);
  for (uint8_t i = 0; i < padding; ++i)
    message.u8(static_cast<uint8_t>(ka_rand() % ANSWER_PADDING_BYTE_LIMIT));
  out = message.take();
  // The whole answer is enciphered, which leaves the sending stream where the link's data begins:
  // with a padding of 5 the answer takes 11 bytes of keystream, and the first data byte uses the
  // twelfth.
  rc4_crypt(encryptor.send_key, out);
  encryptor.state = obfuscation_state::ESTABLISHED;
  return SUCCESS;
}

// Works in every state, since the server's padding has to pass through here while the state is
// still KEY_TAKEN.
void emule_server_encryptor_decode_data(emule_server_encryptor& encryptor, std::span<uint8_t> bytes) {
  rc4_crypt(encryptor.recv_key, bytes);
}

void emule_server_encryptor_encode_data(emule_server_encryptor& encryptor, std::span<uint8_t> bytes) {
  rc4_crypt(encryptor.send_key, bytes);
}

}  // namespace dravex
