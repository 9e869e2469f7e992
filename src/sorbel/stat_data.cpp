// Opening a stat-data message, from the outside in: URL escapes, base64, AES under the stat-data key, a JSON
// envelope, the session key under RSA, and the payload under the session key. Every failure answers -1.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <json/json.h>
#include <sorbel/stat_crypto.h>
#include <sorbel/text_codecs.h>

#include "rsa_pkcs1.h"
#include "secret.h"

namespace {

constexpr const char* STAT_KEY_VARIABLE = "SORBEL_STAT_KEY";
constexpr const char* PRIVATE_KEY_VARIABLE = "SORBEL_STAT_PRIVATE_KEY";
constexpr size_t AES_KEY_BYTES = 32;
constexpr size_t WORK_BYTES = 4096;  // of outer plaintext, and of session-key plaintext
constexpr size_t AES_BLOCK_BYTES = 16;
constexpr int JSON_DEPTH_LIMIT = 16;  // the envelope is one flat object

using work_buffer = std::array<uint8_t, WORK_BYTES>;

struct stat_keys {
  std::string aes_key;  // its characters are the key bytes
  std::string private_key_der;
};

bool read_keys(stat_keys& keys) {
  const char* aes_key = std::getenv(STAT_KEY_VARIABLE);
  const char* private_key = std::getenv(PRIVATE_KEY_VARIABLE);
  if (aes_key == nullptr || private_key == nullptr) return false;
  keys.aes_key = aes_key;
  keys.private_key_der = StringHex2S(private_key);
  return keys.aes_key.size() == AES_KEY_BYTES && !keys.private_key_der.empty();
}

// The text up to the first zero byte, which must come before the end.
std::optional<std::string_view> text_before_zero(std::span<const uint8_t> bytes) {
  const auto end = std::ranges::find(bytes, 0);
  if (end == bytes.end()) return std::nullopt;
  return std::string_view{reinterpret_cast<const char*>(bytes.data()),
                          static_cast<size_t>(end - bytes.begin())};
}

struct envelope {
  std::string payload;      // "astring"
  std::string session_key;  // "rstring"
};

// A member must be text; a missing one counts as empty.
std::optional<std::string> hex_member(const Json::Value& object, const char* name) {
  const Json::Value& member = object[name];
  if (!member.isNull() && !member.isString()) return std::nullopt;
  return StringHex2S(member.asString());
}

std::optional<envelope> read_envelope(std::string_view json) {
  // jsoncpp throws for deep nesting and wrong kinds; none of that may leave the library.
  try {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = JSON_DEPTH_LIMIT;
    const std::unique_ptr<Json::CharReader> reader{builder.newCharReader()};
    Json::Value root;
    std::string errors;
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject()) {
      return std::nullopt;
    }
    auto payload = hex_member(root, "astring");
    auto session_key = hex_member(root, "rstring");
    if (!payload || !session_key) return std::nullopt;
    return envelope{.payload = std::move(*payload), .session_key = std::move(*session_key)};
  } catch (...) {
    return std::nullopt;
  }
}

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

int32_t open_message(std::string_view text, uint8_t* out, int32_t* out_len) {
  stat_keys keys;
  const wiped_on_exit wipe_aes_key{keys.aes_key};
  const wiped_on_exit wipe_private_key{keys.private_key_der};
  if (!read_keys(keys)) return -1;

  const std::string outer = base64_decode(UrlDecode(std::string{text}));
  if (outer.size() % AES_BLOCK_BYTES != 0) return -1;
  work_buffer work{};
  const wiped_on_exit wipe_work{work};
  // Only the first WORK_BYTES of a longer outer layer are used, so running out of room is no failure.
  int32_t outer_length = WORK_BYTES;
  (void)aes_ecb_decrypt(bytes_of(outer).data(), static_cast<int32_t>(outer.size()), work.data(),
                        &outer_length, bytes_of(keys.aes_key).data());
  const auto json = text_before_zero(work);
  if (!json) return -1;
  auto parts = read_envelope(*json);
  if (!parts) return -1;
  const wiped_on_exit wipe_session_key{parts->session_key};

  work.fill(0);
  int32_t key_length = 0;
  if (rsa_private_decrypt(bytes_of(parts->session_key), bytes_of(keys.private_key_der), work, key_length) !=
      0) {
    return -1;
  }
  const auto session_key = text_before_zero(work);
  if (!session_key || session_key->size() < AES_KEY_BYTES) return -1;
  std::array<uint8_t, AES_KEY_BYTES> payload_key{};
  const wiped_on_exit wipe_payload_key{payload_key};
  std::copy_n(work.begin(), AES_KEY_BYTES, payload_key.begin());
  work.fill(0);

  if (parts->payload.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
  return aes_ecb_decrypt(bytes_of(parts->payload).data(), static_cast<int32_t>(parts->payload.size()), out,
                         out_len, payload_key.data());
}

}  // namespace

int32_t decrypt_stat_data(const char* text, int32_t text_len, uint8_t* out, int32_t* out_len) {
  if (text == nullptr || text_len < 0 || out == nullptr || out_len == nullptr) return -1;
  try {
    return open_message({text, static_cast<size_t>(text_len)}, out, out_len);
  } catch (...) {
    return -1;  // out of memory
  }
}
