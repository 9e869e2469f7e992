// AES blocks, and whole messages in the form that the service servers expect.
#include "platform/codecs/aes.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace dravex {
namespace {

// A block is a square of bytes, stored column by column. A word of the key schedule is one column.
constexpr size_t SIDE = 4;
constexpr size_t ROUNDS_BEYOND_KEY_WORDS = 6;
constexpr size_t LONGEST_KEY_WORDS = 8;

using column = std::array<uint8_t, SIDE>;
using substitution = std::array<uint8_t, 256>;

constexpr column MIX{0x02, 0x03, 0x01, 0x01};
constexpr column UNMIX{0x0E, 0x0B, 0x0D, 0x09};
constexpr size_t SHIFT_LEFT = 1;
constexpr size_t SHIFT_RIGHT = SIDE - 1;

// The product in GF(2^8).
constexpr uint8_t multiply(uint8_t value, uint8_t factor) {
  constexpr uint8_t REDUCTION = 0x1B;
  uint8_t product = 0;
  for (; factor != 0; factor >>= 1) {
    if ((factor & 1) != 0) product ^= value;
    value = static_cast<uint8_t>(value << 1 ^ (value >> 7) * REDUCTION);
  }
  return product;
}

// Each byte's inverse in the field, through the affine map. The powers of 3 reach every byte but 0.
constexpr substitution SBOX = [] {
  constexpr uint8_t AFFINE_CONSTANT = 0x63;
  constexpr uint8_t INVERSE_OF_3 = 0xF6;
  substitution box{AFFINE_CONSTANT};
  uint8_t value = 1;
  uint8_t inverse = 1;
  for (size_t power = 1; power < box.size(); ++power) {
    box[value] = AFFINE_CONSTANT;
    for (int turn = 0; turn <= 4; ++turn) box[value] ^= std::rotl(inverse, turn);
    value = multiply(value, 3);
    inverse = multiply(inverse, INVERSE_OF_3);
  }
  return box;
}();

constexpr substitution INVERSE_SBOX = [] {
  substitution box{};
  for (size_t value = 0; value < box.size(); ++value) box[SBOX[value]] = static_cast<uint8_t>(value);
  return box;
}();

void add_round_key(aes_block& block, const aes_block& key) {
  for (size_t i = 0; i < block.size(); ++i) block[i] ^= key[i];
}

void sub_bytes(std::span<uint8_t> bytes, const substitution& box) {
  for (uint8_t& byte : bytes) byte = box[byte];
}

void shift_rows(aes_block& block, size_t columns_per_row) {
  const aes_block before = block;
  for (size_t i = 0; i < block.size(); ++i) {
    block[i] = before[(i + i % SIDE * columns_per_row * SIDE) % block.size()];
  }
}

void mix_columns(aes_block& block, const column& factors) {
  aes_block mixed{};
  for (size_t i = 0; i < block.size(); ++i) {
    const size_t top = i - i % SIDE;
    for (size_t k = 0; k < SIDE; ++k) mixed[i] ^= multiply(block[top + (i + k) % SIDE], factors[k]);
  }
  block = mixed;
}

void for_each_block(std::span<uint8_t> message, const aes_128_key& key,
                    aes_block (*cipher)(const aes_ctx&, aes_block)) {
  const aes_ctx ctx = aes_init(key);
  for (; !message.empty(); message = message.subspan(AES_BLOCK_BYTES)) {
    aes_block block;
    std::ranges::copy(message.first(AES_BLOCK_BYTES), block.begin());
    std::ranges::copy(cipher(ctx, block), message.begin());
  }
}

}  // namespace

aes_ctx aes_init(std::span<const uint8_t> key) {
  assert(key.size() == 16 || key.size() == 24 || key.size() == 32);
  const size_t key_words = key.size() / SIDE;
  aes_ctx ctx{.rounds = key_words + ROUNDS_BEYOND_KEY_WORDS};
  const auto word_at = [&](size_t i) {
    return std::span{ctx.round_keys[i / SIDE]}.subspan(i % SIDE * SIDE, SIDE);
  };

  for (size_t i = 0; i < key_words; ++i) std::ranges::copy(key.subspan(i * SIDE, SIDE), word_at(i).begin());
  uint8_t round_constant = 1;
  for (size_t i = key_words; i < (ctx.rounds + 1) * SIDE; ++i) {
    const auto word = word_at(i);
    std::ranges::copy(word_at(i - 1), word.begin());
    if (i % key_words == 0) {
      std::rotate(word.begin(), word.begin() + 1, word.end());
      sub_bytes(word, SBOX);
      word[0] ^= round_constant;
      round_constant = multiply(round_constant, 2);
    } else if (key_words == LONGEST_KEY_WORDS && i % key_words == SIDE) {
      sub_bytes(word, SBOX);
    }
    for (size_t k = 0; k < SIDE; ++k) word[k] ^= word_at(i - key_words)[k];
  }
  return ctx;
}

aes_block aes_cipher(const aes_ctx& ctx, aes_block block) {
  add_round_key(block, ctx.round_keys[0]);
  for (size_t round = 1; round <= ctx.rounds; ++round) {
    sub_bytes(block, SBOX);
    shift_rows(block, SHIFT_LEFT);
    if (round != ctx.rounds) mix_columns(block, MIX);
    add_round_key(block, ctx.round_keys[round]);
  }
  return block;
}

aes_block aes_invcipher(const aes_ctx& ctx, aes_block block) {
  for (size_t round = ctx.rounds; round >= 1; --round) {
    add_round_key(block, ctx.round_keys[round]);
    if (round != ctx.rounds) mix_columns(block, UNMIX);
    shift_rows(block, SHIFT_RIGHT);
    sub_bytes(block, INVERSE_SBOX);
  }
  add_round_key(block, ctx.round_keys[0]);
  return block;
}

void aes_encrypt_with_known_key(std::vector<uint8_t>& message, const aes_128_key& key) {
  const size_t padding = AES_BLOCK_BYTES - message.size() % AES_BLOCK_BYTES;
  message.insert(message.end(), padding, static_cast<uint8_t>(padding));
  for_each_block(message, key, aes_cipher);
}

result aes_decrypt_with_known_key(std::vector<uint8_t>& message, const aes_128_key& key) {
  if (message.size() % AES_BLOCK_BYTES != 0) return AES_PARTIAL_BLOCK;
  for_each_block(message, key, aes_invcipher);
  if (message.empty() || message.back() == 0 || message.back() > AES_BLOCK_BYTES) return AES_BAD_PADDING;
  message.resize(message.size() - message.back());
  return SUCCESS;
}

}  // namespace dravex
