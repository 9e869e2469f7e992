// The one reader and the one writer of every wire and file format. Both fail once and stay failed, so a
// format is read or written field by field and checked at its end.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/result.h"

namespace dravex {

class byte_reader {
 public:
  explicit byte_reader(std::span<const uint8_t> input) : rest_{input} {}

  // A read beyond the end moves nothing and answers zero, or an empty view.
  uint8_t u8() { return little_endian<uint8_t>(); }
  uint16_t le16() { return little_endian<uint16_t>(); }
  uint32_t le32() { return little_endian<uint32_t>(); }
  uint64_t le64() { return little_endian<uint64_t>(); }
  uint16_t be16() { return big_endian<uint16_t>(); }
  uint32_t be32() { return big_endian<uint32_t>(); }
  uint64_t be64() { return big_endian<uint64_t>(); }

  std::span<const uint8_t> bytes(size_t count) {
    ok_ = ok_ && count <= rest_.size();
    if (!ok_) return {};
    const auto taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
  }
  std::string_view text(size_t count) { return text_of(bytes(count)); }
  void skip(size_t count) { bytes(count); }

  template <size_t Count>
  std::array<uint8_t, Count> array() {
    std::array<uint8_t, Count> copy{};
    std::ranges::copy(bytes(Count), copy.begin());
    return copy;
  }

  [[nodiscard]] size_t remaining() const { return rest_.size(); }
  [[nodiscard]] bool ok() const { return ok_; }
  result status() const { return ok_ ? SUCCESS : BUFFER_OVERFLOW; }

 private:
  template <typename Integer>
  Integer little_endian() {
    const auto field = bytes(sizeof(Integer));
    uint64_t value = 0;
    for (size_t i = 0; i < field.size(); ++i) value |= uint64_t{field[i]} << (8 * i);
    return static_cast<Integer>(value);
  }

  template <typename Integer>
  Integer big_endian() {
    uint64_t value = 0;
    for (const uint8_t byte : bytes(sizeof(Integer))) value = value << 8 | byte;
    return static_cast<Integer>(value);
  }

  std::span<const uint8_t> rest_;
  bool ok_ = true;
};

class byte_writer {
 public:
  // A write that would pass the limit writes nothing.
  explicit byte_writer(size_t limit = std::numeric_limits<size_t>::max()) : limit_{limit} {}

  byte_writer& u8(uint8_t value) { return little_endian(value); }
  byte_writer& le16(uint16_t value) { return little_endian(value); }
  byte_writer& le32(uint32_t value) { return little_endian(value); }
  byte_writer& le64(uint64_t value) { return little_endian(value); }
  byte_writer& be16(uint16_t value) { return big_endian(value); }
  byte_writer& be32(uint32_t value) { return big_endian(value); }
  byte_writer& be64(uint64_t value) { return big_endian(value); }

  byte_writer& bytes(std::span<const uint8_t> run) {
    if (grow(run.size())) std::ranges::copy_backward(run, output_.end());
    return *this;
  }
  byte_writer& text(std::string_view run) { return bytes(bytes_of(run)); }
  byte_writer& zeros(size_t count) {
    grow(count);
    return *this;
  }

  [[nodiscard]] std::span<const uint8_t> written() const { return output_; }
  [[nodiscard]] size_t size() const { return output_.size(); }
  [[nodiscard]] std::vector<uint8_t> take() { return std::move(output_); }
  [[nodiscard]] bool ok() const { return ok_; }
  result status() const { return ok_ ? SUCCESS : BUFFER_OVERFLOW; }

 private:
  bool grow(size_t count) {
    ok_ = ok_ && count <= limit_ - output_.size();
    if (ok_) output_.resize(output_.size() + count);
    return ok_;
  }

  template <typename Integer>
  static std::array<uint8_t, sizeof(Integer)> low_byte_first(Integer value) {
    std::array<uint8_t, sizeof(Integer)> field{};
    for (size_t i = 0; i < field.size(); ++i) field[i] = static_cast<uint8_t>(value >> (8 * i));
    return field;
  }

  template <typename Integer>
  byte_writer& little_endian(Integer value) {
    return bytes(low_byte_first(value));
  }

  template <typename Integer>
  byte_writer& big_endian(Integer value) {
    auto field = low_byte_first(value);
    std::ranges::reverse(field);
    return bytes(field);
  }

  std::vector<uint8_t> output_;
  size_t limit_;
  bool ok_ = true;
};

}  // namespace dravex
