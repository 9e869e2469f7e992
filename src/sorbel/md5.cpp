// The companion library's MD5.
#include <algorithm>
#include <bit>

#include <sorbel/md5.h>

namespace {

constexpr std::array<uint32_t, 4> INITIAL_STATE{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
constexpr size_t BLOCK_BYTES = 64;
constexpr size_t LENGTH_OFFSET = 56;  // where the bit count goes in the last block
constexpr size_t FILE_CHUNK = 1024;

// The shift of each step, four to a round, and the sine constants of RFC 1321.
constexpr std::array<int, 16> SHIFTS{7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
constexpr std::array<uint32_t, 64> SINES{
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

// Only the first byte is set and the rest are zero. The longest padding that final() takes is 64
// bytes, when 56 are buffered, so the array is just long enough.
const std::array<uint8_t, 64> MD5::PADDING{0x80};
const std::array<char, 16> MD5::HEX{'0', '1', '2', '3', '4', '5', '6', '7',
                                    '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

MD5::MD5() {
  reset();
}

MD5::MD5(const void* input, size_t length) : MD5() {
  update(input, length);
}

MD5::MD5(const std::string& input) : MD5() {
  update(input);
}

MD5::MD5(std::ifstream& input) : MD5() {
  update(input);
}

void MD5::reset() {
  state_ = INITIAL_STATE;
  count_ = {};
  buffer_ = {};
  digest_ = {};
  finished_ = false;
}

// Takes a message in pieces of any length. Between calls buffer_ holds the bytes of the unfinished
// block, and their number is not stored but derived from the bit count.
void MD5::update(const void* input, size_t length) {
  // A digest computed earlier no longer covers the message, so the next digest() must compute it
  // again.
  finished_ = false;
  const auto* bytes = static_cast<const uint8_t*>(input);
  size_t index = (count_[0] >> 3) % BLOCK_BYTES;
  // The two halves are joined so that a carry out of the low word reaches the high one; the total
  // wraps at 2^64 bits.
  const uint64_t bits = (uint64_t{count_[1]} << 32 | count_[0]) + (uint64_t{length} << 3);
  count_ = {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};

  size_t taken = 0;
  // With 10 bytes buffered and 130 arriving, 54 complete the buffered block, one whole block is
  // hashed straight from the input, and the last 12 go to the start of the buffer.
  if (index + length >= BLOCK_BYTES) {
    taken = BLOCK_BYTES - index;
    std::copy_n(bytes, taken, buffer_.begin() + static_cast<ptrdiff_t>(index));
    transform(buffer_.data());
    for (; taken + BLOCK_BYTES <= length; taken += BLOCK_BYTES) transform(bytes + taken);
    index = 0;
  }
  std::copy_n(bytes + taken, length - taken, buffer_.begin() + static_cast<ptrdiff_t>(index));
}

void MD5::update(const std::string& input) {
  update(input.data(), input.size());
}

// Hashes from the stream's current position to its end and closes it. A stream already in a failed
// state, such as one whose file did not open, is left alone and adds nothing to the message.
void MD5::update(std::ifstream& input) {
  if (!input) return;
  std::array<char, FILE_CHUNK> chunk{};
  while (input) {
    input.read(chunk.data(), chunk.size());
    // The last read usually comes up short and sets the failure state that ends the loop, so
    // gcount() rather than the chunk size says how much was read.
    update(chunk.data(), static_cast<size_t>(input.gcount()));
  }
  input.close();
}

const std::array<uint8_t, 16>& MD5::digest() {
  if (!finished_) {
    final();
    // Set after final(), because the update() calls in there clear the flag.
    finished_ = true;
  }
  return digest_;
}

std::string MD5::toString() {
  const auto& bytes = digest();
  return bytesToHexString(bytes.data(), bytes.size());
}

std::string MD5::bytesToHexString(const uint8_t* bytes, size_t length) {
  std::string text;
  text.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    text += HEX[bytes[i] >> 4];
    text += HEX[bytes[i] & 0x0F];
  }
  return text;
}

// Pads a copy, so that the message can go on after its digest has been read.
void MD5::final() {
  const auto saved_state = state_;
  const auto saved_count = count_;
  const auto saved_buffer = buffer_;

  std::array<uint8_t, 8> length{};
  // The length has to be taken before the padding goes in, since update() counts padding bytes as
  // well.
  encode(count_.data(), length.data(), length.size());
  const size_t index = (count_[0] >> 3) % BLOCK_BYTES;
  // Fills up to byte 56 of a block, leaving 8 for the length. With 3 bytes buffered the padding is
  // 53; with 60 it is 60 and runs into a second block. It is at least one byte, as the end marker
  // is required.
  const size_t padding = index < LENGTH_OFFSET ? LENGTH_OFFSET - index : BLOCK_BYTES + LENGTH_OFFSET - index;
  update(PADDING.data(), padding);
  // These 8 bytes complete the block, so this call runs the last transform and state_ then holds
  // the digest.
  update(length.data(), length.size());
  encode(state_.data(), digest_.data(), digest_.size());

  state_ = saved_state;
  count_ = saved_count;
  buffer_ = saved_buffer;
}

void MD5::transform(const uint8_t* block) {
  std::array<uint32_t, 16> x{};
  // Whole block in, sixteen little-endian words out; the length passed is in bytes.
  decode(block, x.data(), BLOCK_BYTES);
  auto [a, b, c, d] = state_;
  for (size_t step = 0; step < SINES.size(); ++step) {
    const size_t round = step / 16;
    uint32_t mixed = 0;
    // Each round visits all sixteen words in its own order. Step 17, for example, is in round 1
    // and takes word (5 * 17 + 1) % 16 = 6.
    size_t word = 0;
    switch (round) {
      case 0: mixed = (b & c) | (~b & d), word = step; break;
      case 1: mixed = (b & d) | (c & ~d), word = (5 * step + 1) % 16; break;
      case 2: mixed = b ^ c ^ d, word = (3 * step + 5) % 16; break;
      default: mixed = c ^ (b | ~d), word = (7 * step) % 16; break;
    }
    const uint32_t next = b + std::rotl(a + mixed + SINES[step] + x[word], SHIFTS[round * 4 + step % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // The block's result is added to the state that it started from, which chains the blocks
  // together.
  const std::array<uint32_t, 4> added{a, b, c, d};
  for (size_t i = 0; i < added.size(); ++i) state_[i] += added[i];
}

// Lowest byte first, with length in bytes: the word 0x67452301 is written as 01 23 45 67.
void MD5::encode(const uint32_t* words, uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
}

void MD5::decode(const uint8_t* bytes, uint32_t* words, size_t length) {
  for (size_t i = 0; i < length / 4; ++i) {
    words[i] = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 | uint32_t{bytes[4 * i + 2]} << 16 |
               uint32_t{bytes[4 * i + 3]} << 24;
  }
}
