// A self-contained, table-driven AES block cipher (FIPS 197) for 128-, 192- and 256-bit keys. C++ linkage.
// The tables are built by the first aes_set_key, once per process, under a lock; after that they are only
// read, and contexts are independent.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include <sorbel/export.h>

// Every word holds its value in the low 32 bits; hosts read these tables as 64-bit words.
using aes_word = uint64_t;
using aes_table = std::array<aes_word, 256>;

extern SORBEL_API aes_table FSb;                 // S-box
extern SORBEL_API aes_table FT0, FT1, FT2, FT3;  // encryption rounds: 2s, s, s, 3s from the top byte down
extern SORBEL_API aes_table RSb;                 // inverse S-box
extern SORBEL_API aes_table RT0, RT1, RT2, RT3;  // decryption rounds: 0x0E, 0x09, 0x0D, 0x0B times r
extern SORBEL_API std::array<aes_word, 10> RCON;
extern SORBEL_API aes_table KT0, KT1, KT2, KT3;  // RTn[FSb[x]]: encryption round keys into decryption ones

// 1 until the tables above them are built.
extern SORBEL_API int32_t do_init;
extern SORBEL_API int32_t KT_init;

struct aes_context {
  std::array<aes_word, 64> erk;  // encryption round keys
  std::array<aes_word, 64> drk;  // decryption round keys
  int32_t nr;                    // rounds: 10, 12 or 14
};

SORBEL_API void aes_gen_tables();

// 0, or 1 for a size other than 128, 192 or 256 bits (the context is then left as it was).
SORBEL_API int32_t aes_set_key(aes_context& context, const uint8_t* key, int32_t bits);

SORBEL_API void aes_encrypt(const aes_context& context, std::span<const uint8_t, 16> input,
                            std::span<uint8_t, 16> output);
SORBEL_API void aes_decrypt(const aes_context& context, std::span<const uint8_t, 16> input,
                            std::span<uint8_t, 16> output);
