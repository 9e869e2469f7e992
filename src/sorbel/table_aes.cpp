// The table-driven AES: the tables are built from the field's power and logarithm tables, and every round is
// four lookups a word.
#include <mutex>

#include <sorbel/table_aes.h>

// All of these stay zero until the first aes_set_key. An FT table joins the S-box with the column
// mixing of encryption, an RT table does the same for decryption, and a KT table holds the inverse
// mixing alone.
aes_table FSb{}, FT0{}, FT1{}, FT2{}, FT3{};
aes_table RSb{}, RT0{}, RT1{}, RT2{}, RT3{};
std::array<aes_word, 10> RCON{};
aes_table KT0{}, KT1{}, KT2{}, KT3{};
// Both flags drop to 0 once their tables are filled. In this code they only report that; the
// once_flags below are what keep the building to a single run.
int32_t do_init = 1;
int32_t KT_init = 1;

namespace {

constexpr unsigned FIELD_SIZE = 256;
constexpr unsigned GROUP_ORDER = 255;
constexpr unsigned REDUCTION = 0x1B;
constexpr unsigned AFFINE_CONSTANT = 0x63;
constexpr size_t WORDS_A_BLOCK = 4;

std::once_flag tables_built;
std::once_flag key_tables_built;

// Doubling in the AES field: a bit shifted out at the top is folded back by the reduction, so 0x40
// gives 0x80 and 0x80 gives 0x1B.
constexpr unsigned twice(unsigned x) {
  return ((x << 1) ^ ((x & 0x80) != 0 ? REDUCTION : 0)) & 0xFF;
}
constexpr unsigned rotate_byte(unsigned x) {
  return ((x << 1) | (x >> 7)) & 0xFF;
}
// The masks keep the result within 32 bits even where aes_word is wider.
constexpr aes_word rotate_right_8(aes_word x) {
  return ((x << 24) & 0xFFFFFFFF) | ((x & 0xFFFFFFFF) >> 8);
}
// Index 0 is the lowest byte and 3 the highest, which is the first byte of the word in the input.
constexpr size_t byte_of(aes_word word, unsigned index) {
  return (word >> (8 * index)) & 0xFF;
}

// Each table is the one before it turned by a byte, so the three assignments must stay in this
// order.
void fill_rotations(const aes_table& first, aes_table& second, aes_table& third, aes_table& fourth) {
  for (size_t i = 0; i < FIELD_SIZE; ++i) {
    second[i] = rotate_right_8(first[i]);
    third[i] = rotate_right_8(second[i]);
    fourth[i] = rotate_right_8(third[i]);
  }
}

// An RT table undoes the S-box before it mixes. Indexing it with FSb[i] cancels that step and
// leaves the inverse mixing of i alone, so FSb and the RT tables must be filled first.
void build_key_tables() {
  for (size_t i = 0; i < FIELD_SIZE; ++i) {
    KT0[i] = RT0[FSb[i]];
    KT1[i] = RT1[FSb[i]];
    KT2[i] = RT2[FSb[i]];
    KT3[i] = RT3[FSb[i]];
  }
}

// The S-box of each byte of a word, rotated left by one byte when the key schedule asks for it.
aes_word substitute(aes_word word, bool rotate) {
  // Adding 3 modulo 4 picks the next lower byte for each place: 0x01020304 becomes the S-box
  // values of 02, 03, 04, 01.
  const unsigned shift = rotate ? 3 : 0;
  aes_word result = 0;
  for (unsigned position = 4; position-- > 0;)
    result = result << 8 | FSb[byte_of(word, (position + shift) % 4)];
  return result;
}

aes_word inverse_mix(aes_word word) {
  return KT0[byte_of(word, 3)] ^ KT1[byte_of(word, 2)] ^ KT2[byte_of(word, 1)] ^ KT3[byte_of(word, 0)];
}

// Key words for the standard expansion: each step of `length` words starts from the one before it.
void expand_key(aes_context& context, size_t length, size_t steps) {
  auto& keys = context.erk;
  // The last step may write more words than the rounds use. For 256 bits, step 6 ends at word 63,
  // while 14 rounds need 60 words, so the array's 64 are just enough.
  for (size_t step = 0; step < steps; ++step) {
    aes_word* words = &keys[step * length];
    words[length] = words[0] ^ RCON[step] ^ substitute(words[length - 1], true);
    for (size_t i = 1; i < length; ++i) {
      aes_word previous = words[length + i - 1];
      // 256-bit keys pass the middle word of each step through the S-box as well.
      if (length == 8 && i == 4) previous = substitute(previous, false);
      words[length + i] = words[i] ^ previous;
    }
  }
}

// Decryption runs the same round code as encryption, which requires the round keys in reverse
// order and the inner ones passed through the inverse mixing. With 14 rounds, drk round 1 comes
// from erk round 13. The outer two are copied unmixed, as no mixing goes with them.
void set_decryption_keys(aes_context& context) {
  const auto rounds = static_cast<size_t>(context.nr);
  for (size_t i = 0; i < WORDS_A_BLOCK; ++i) {
    context.drk[i] = context.erk[rounds * WORDS_A_BLOCK + i];
    context.drk[rounds * WORDS_A_BLOCK + i] = context.erk[i];
  }
  for (size_t round = 1; round < rounds; ++round) {
    for (size_t i = 0; i < WORDS_A_BLOCK; ++i) {
      context.drk[round * WORDS_A_BLOCK + i] = inverse_mix(context.erk[(rounds - round) * WORDS_A_BLOCK + i]);
    }
  }
}

// The tables are held by reference, so the two constants below can be set up before the tables are
// filled.
struct round_tables {
  const aes_table& t0;
  const aes_table& t1;
  const aes_table& t2;
  const aes_table& t3;
  const aes_table& box;
  size_t step;  // which word gives each byte: word i, i + step, i + 2 step, i + 3 step
};

const round_tables ENCRYPTION{FT0, FT1, FT2, FT3, FSb, 1};
// A step of 3 is one word backwards modulo 4, which undoes the row shift that encryption makes
// with a step of 1.
const round_tables DECRYPTION{RT0, RT1, RT2, RT3, RSb, 3};

void run_cipher(const std::array<aes_word, 64>& keys, int32_t rounds, const round_tables& tables,
                std::span<const uint8_t, 16> input, std::span<uint8_t, 16> output) {
  using words = std::array<aes_word, WORDS_A_BLOCK>;
  words y{};
  for (size_t i = 0; i < WORDS_A_BLOCK; ++i) {
    // The whole input is read into y before any output is written, so both spans may name the same
    // block.
    for (size_t b = 0; b < 4; ++b) y[i] = y[i] << 8 | input[4 * i + b];
    y[i] ^= keys[i];
  }
  const auto source = [&](size_t i, size_t k) { return y[(i + k * tables.step) % WORDS_A_BLOCK]; };
  const auto last = static_cast<size_t>(rounds);
  for (size_t round = 1; round < last; ++round) {
    // Every new word draws on all four old ones, so the round is built in x and y is replaced only
    // afterwards.
    words x{};
    for (size_t i = 0; i < WORDS_A_BLOCK; ++i) {
      x[i] = keys[round * WORDS_A_BLOCK + i] ^ tables.t0[byte_of(source(i, 0), 3)] ^
             tables.t1[byte_of(source(i, 1), 2)] ^ tables.t2[byte_of(source(i, 2), 1)] ^
             tables.t3[byte_of(source(i, 3), 0)];
    }
    y = x;
  }
  // The last round has no column mixing, so it looks up the plain S-box and shifts each byte into
  // place.
  for (size_t i = 0; i < WORDS_A_BLOCK; ++i) {
    const aes_word word = keys[last * WORDS_A_BLOCK + i] ^ (tables.box[byte_of(source(i, 0), 3)] << 24) ^
                          (tables.box[byte_of(source(i, 1), 2)] << 16) ^
                          (tables.box[byte_of(source(i, 2), 1)] << 8) ^ tables.box[byte_of(source(i, 3), 0)];
    for (size_t b = 0; b < 4; ++b) output[4 * i + b] = static_cast<uint8_t>(byte_of(word, 3 - b));
  }
}

}  // namespace

void aes_gen_tables() {
  std::array<unsigned, FIELD_SIZE> power{};
  std::array<unsigned, FIELD_SIZE> logarithm{};
  // x ^ twice(x) is x times 3, whose powers run through all 255 nonzero field elements. At i = 255
  // x is back at 1, so logarithm[1] ends as 255, which the lookups below accept.
  for (unsigned i = 0, x = 1; i < FIELD_SIZE; ++i, x ^= twice(x)) {
    power[i] = x;
    logarithm[x] = i;
  }
  const auto times = [&](unsigned a, unsigned b) {
    return a != 0 && b != 0 ? power[(logarithm[a] + logarithm[b]) % GROUP_ORDER] : 0;
  };

  // The constants are the powers of two in the field, 01, 02, 04 up to 80, then 1B and 36, each in
  // the top byte.
  for (unsigned i = 0, x = 1; i < RCON.size(); ++i, x = twice(x)) RCON[i] = aes_word{x} << 24;

  // Zero has no inverse and no logarithm, so its entry is set by hand and the loop starts at 1.
  FSb[0] = AFFINE_CONSTANT;
  RSb[AFFINE_CONSTANT] = 0;
  for (unsigned i = 1; i < FIELD_SIZE; ++i) {
    // Subtracting the logarithm from 255 gives the multiplicative inverse.
    unsigned x = power[GROUP_ORDER - logarithm[i]];
    unsigned y = x;
    // The affine step XORs the inverse with its four rotations. For i = 1 that is 01 ^ 02 ^ 04 ^
    // 08 ^ 10 = 1F, and 1F ^ 63 gives 7C.
    for (int k = 0; k < 4; ++k) {
      y = rotate_byte(y);
      x ^= y;
    }
    x ^= AFFINE_CONSTANT;
    FSb[i] = x;
    RSb[x] = i;
  }

  for (size_t i = 0; i < FIELD_SIZE; ++i) {
    const auto s = static_cast<unsigned>(FSb[i]);
    // From the top byte down the factors are 2, 1, 1 and 3. For i = 0, s is 63, so the entry is
    // C66363A5.
    FT0[i] = aes_word{twice(s)} << 24 | aes_word{s} << 16 | aes_word{s} << 8 | (twice(s) ^ s);
    const auto r = static_cast<unsigned>(RSb[i]);
    RT0[i] = aes_word{times(0x0E, r)} << 24 | aes_word{times(0x09, r)} << 16 | aes_word{times(0x0D, r)} << 8 |
             times(0x0B, r);
  }
  fill_rotations(FT0, FT1, FT2, FT3);
  fill_rotations(RT0, RT1, RT2, RT3);
}

int32_t aes_set_key(aes_context& context, const uint8_t* key, int32_t bits) {
  // Threads that set their first keys at the same time wait here until the tables are complete.
  std::call_once(tables_built, [] {
    aes_gen_tables();
    do_init = 0;
  });
  // Rounds, key words and expansion steps of each key size.
  struct key_size {
    int32_t bits, rounds;
    size_t words, steps;
  };
  static constexpr key_size SIZES[] = {{128, 10, 4, 10}, {192, 12, 6, 8}, {256, 14, 8, 7}};
  const key_size* size = nullptr;
  for (const auto& candidate : SIZES) {
    if (candidate.bits == bits) size = &candidate;
  }
  // Answers 1 for any other key size or a null key, before the context is touched.
  if (size == nullptr || key == nullptr) return 1;

  context.nr = size->rounds;
  // Clears the words that a longer key may have left from an earlier call.
  context.erk = {};
  for (size_t i = 0; i < size->words; ++i) {
    context.erk[i] = aes_word{key[4 * i]} << 24 | aes_word{key[4 * i + 1]} << 16 |
                     aes_word{key[4 * i + 2]} << 8 | key[4 * i + 3];
  }
  expand_key(context, size->words, size->steps);

  // Must come after the first tables, which it reads, and before set_decryption_keys, which uses
  // the KT tables.
  std::call_once(key_tables_built, [] {
    build_key_tables();
    KT_init = 0;
  });
  context.drk = {};
  set_decryption_keys(context);
  return 0;
}

// The context must come from an aes_set_key that answered 0, which sets the round count and also
// fills the shared tables.
void aes_encrypt(const aes_context& context, std::span<const uint8_t, 16> input,
                 std::span<uint8_t, 16> output) {
  run_cipher(context.erk, context.nr, ENCRYPTION, input, output);
}

void aes_decrypt(const aes_context& context, std::span<const uint8_t, 16> input,
                 std::span<uint8_t, 16> output) {
  // Same routine as encryption, with the reversed key schedule; drk and the DECRYPTION tables only
  // work as a pair.
  run_cipher(context.drk, context.nr, DECRYPTION, input, output);
}
