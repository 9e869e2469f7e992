// Runs a fuzz target once on each file that its arguments name, reading folders one level deep, so that a
// compiler without libFuzzer still replays the corpus and every input that once made a target fail.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

bool append_inputs(const fs::path& argument, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (!fs::is_directory(argument, error)) {
    inputs.push_back(argument);
    return true;
  }
  const size_t first = inputs.size();
  for (fs::directory_iterator entry{argument, error}; !error && entry != fs::directory_iterator{};
       entry.increment(error)) {
    if (entry->is_regular_file(error)) inputs.push_back(entry->path());
  }
  // The same order on every machine, so that a failure is found again where it was.
  std::sort(inputs.begin() + static_cast<std::ptrdiff_t>(first), inputs.end());
  return !error;
}

bool read_whole(const fs::path& path, std::vector<uint8_t>& content) {
  std::ifstream file{path, std::ios::binary};
  content.assign(std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{});
  return !file.bad() && file.is_open();
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!append_inputs(argv[i], inputs)) {
      std::fprintf(stderr, "cannot list %s\n", argv[i]);
      return 1;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
    return 1;
  }
  std::vector<uint8_t> content;
  for (const fs::path& input : inputs) {
    if (!read_whole(input, content)) {
      std::fprintf(stderr, "cannot read %s\n", input.c_str());
      return 1;
    }
    std::fprintf(stderr, "%s\n", input.c_str());
    LLVMFuzzerTestOneInput(content.data(), content.size());
  }
  std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
  return 0;
}
