// MD5 (RFC 1321), fed from memory, byte strings or files. C++ linkage. An object belongs to its caller.
// OpenSSL's <openssl/md5.h> declares a function of the same name: a file includes one or the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include <sorbel/export.h>

class SORBEL_API MD5 {
 public:
  static const std::array<uint8_t, 64> PADDING;  // 0x80, then zeros
  static const std::array<char, 16> HEX;         // lowercase digits

  MD5();
  MD5(const void* input, size_t length);
  explicit MD5(const std::string& input);
  explicit MD5(std::ifstream& input);

  void update(const void* input, size_t length);
  void update(const std::string& input);
  // Reads to the end of the file in blocks of 1024 bytes, then closes it; a stream already failed is left
  // alone.
  void update(std::ifstream& input);

  // Of everything since the last reset. Later updates continue the same message.
  const std::array<uint8_t, 16>& digest();
  // The digest in lowercase hexadecimal.
  std::string toString();
  static std::string bytesToHexString(const uint8_t* bytes, size_t length);

  void reset();

 private:
  void final();
  void transform(const uint8_t* block);
  static void encode(const uint32_t* words, uint8_t* bytes, size_t length);
  static void decode(const uint8_t* bytes, uint32_t* words, size_t length);

  std::array<uint32_t, 4> state_;
  std::array<uint32_t, 2> count_;  // bits hashed, low word first
  std::array<uint8_t, 64> buffer_;
  std::array<uint8_t, 16> digest_;
  bool finished_;
};
