// A configuration file laid out by hand, field by field, so that tests check the format against its layout
// and not against the writer that they test.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace dravex::test {

class layout {
 public:
  layout& u8(uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  layout& le32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
  }
  layout& le64(uint64_t value) {
    return le32(static_cast<uint32_t>(value)).le32(static_cast<uint32_t>(value >> 32));
  }
  layout& text(std::string_view text) {
    le32(static_cast<uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  layout& raw(std::vector<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  layout& no_hash() { return le32(20).le32(0); }
  layout& hash(uint8_t fill) {
    le32(20).le32(1);
    bytes_.insert(bytes_.end(), 20, fill);
    return *this;
  }
  layout& ranges(const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    le32(static_cast<uint32_t>(runs.size()));
    for (const auto& [first, count] : runs) le32(first).le32(count);
    return *this;
  }
  [[nodiscard]] size_t size() const { return bytes_.size(); }
  [[nodiscard]] std::vector<uint8_t> padded() const {
    std::vector<uint8_t> file = bytes_;
    if (file.size() < 4096) file.resize(4096);
    return file;
  }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace dravex::test
