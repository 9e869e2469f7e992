// Scratch folders and file contents for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravex::test {

// A new folder that is removed with everything in it.
class temp_dir {
 public:
  temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  ~temp_dir();

  // Without a final '/'.
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(std::string_view name) const { return path_ + '/' + std::string{name}; }

  // The names directly inside, sorted.
  [[nodiscard]] std::vector<std::string> entries() const;

 private:
  std::string path_;
};

// Empty for a missing file.
std::string read_file(const std::string& path);

// Makes the folders above it too.
void write_file(const std::string& path, std::string_view content);

bool file_exists(const std::string& path);

// The same bytes for the same seed. They do not repeat, so data at a wrong offset never compares equal.
std::string random_bytes(size_t size, uint64_t seed = 1);

}  // namespace dravex::test
