/*
 * Makes scratch folders that last as long as their object, and reads, writes and generates file
 * contents. Setting up a folder or writing a file throws on failure, while reading and cleaning up
 * do not.
 */
#include "support/files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace dravex::test {

namespace fs = std::filesystem;

temp_dir::temp_dir() : path_{fs::temp_directory_path() / "dravex-XXXXXX"} {
  // mkdtemp replaces the X's inside path_ itself, which then holds the final name.
  if (!mkdtemp(path_.data())) throw std::system_error{errno, std::generic_category(), path_};
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::vector<std::string> temp_dir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator{path_}) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

std::string read_file(const std::string& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error) return {};
  std::string content(size, '\0');
  std::ifstream in{path, std::ios::binary};
  in.read(content.data(), std::ssize(content));
  // Cuts the string to what was really read, which is nothing if the file did not open.
  content.resize(in.gcount());
  return content;
}

void write_file(const std::string& path, std::string_view content) {
  fs::create_directories(fs::absolute(path).parent_path());
  std::ofstream out;
  // Set before open(), so that a failed open throws too.
  out.exceptions(std::ios::failbit | std::ios::badbit);
  out.open(path, std::ios::binary);
  out.write(content.data(), std::ssize(content));
  // Closed by hand, because the stream's destructor would swallow a failed flush.
  out.close();
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  // Does not follow links, so a dangling one exists.
  return fs::exists(fs::symlink_status(path, ignored));
}

std::string random_bytes(size_t size, uint64_t seed) {
  std::mt19937_64 generator{seed};
  std::string content(size, '\0');
  for (size_t at = 0; at < size; at += sizeof(uint64_t)) {
    const uint64_t word = generator();
    // For 10 bytes, the second word gives only its first 2.
    std::memcpy(&content[at], &word, std::min(sizeof word, size - at));
  }
  return content;
}

}  // namespace dravex::test
