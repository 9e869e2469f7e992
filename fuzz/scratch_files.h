// Files for the readers that take a path and not bytes: one in memory, opened by its path, and a folder of
// the process's own for those that want a directory. Neither outlives the process.
#pragma once

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace dravex::fuzz {

class memory_file {
 public:
  memory_file() : descriptor_{memfd_create("fuzz_input", 0)} {
    if (descriptor_ < 0) std::abort();
  }
  memory_file(const memory_file&) = delete;
  memory_file& operator=(const memory_file&) = delete;
  ~memory_file() { close(descriptor_); }

  // Replaces the content, and answers the path to open it by.
  std::string hold(const uint8_t* data, size_t size) {
    if (ftruncate(descriptor_, 0) != 0) std::abort();
    for (size_t done = 0; done < size;) {
      const ssize_t written = pwrite(descriptor_, data + done, size - done, static_cast<off_t>(done));
      if (written <= 0) std::abort();
      done += static_cast<size_t>(written);
    }
    return "/proc/self/fd/" + std::to_string(descriptor_);
  }

 private:
  int descriptor_;
};

class scratch_folder {
 public:
  scratch_folder() {
    std::string pattern = std::filesystem::temp_directory_path() / "dravex_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  ~scratch_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  [[nodiscard]] const std::string& path() const { return path_; }

  // Empties the folder and writes the one file, whose path it answers.
  std::string hold(std::string_view name, const uint8_t* data, size_t size) const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator{path_, ignored}) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
    const std::string file = path_ + "/" + std::string{name};
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) std::abort();
    return file;
  }

 private:
  std::string path_;
};

}  // namespace dravex::fuzz
