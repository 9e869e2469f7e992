// What the torrent benchmarks share: files of random bytes, a torrent task run from the start to its end
// through the engine's exports, and aria2c checking the same torrent over the same bytes.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <dravex/engine.h>
#include <dravex/formats.h>

#include "core/data_manager/cfg_file.h"
#include "platform/bytes.h"
#include "support/child_process.h"
#include "support/files.h"

namespace dravex::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `count` files of `total` bytes in all, each a little off the unit size so that pieces straddle the files.
inline std::vector<std::string> write_files(const std::string& folder, size_t count, uint64_t total) {
  std::vector<std::string> names;
  std::string block = test::random_bytes(1_MiB, 3);
  for (size_t index = 0; index < count; ++index) {
    const std::string name = "part" + std::to_string(100 + index) + ".bin";
    const uint64_t size = total / count - 1000 + index;
    std::string path = folder + '/';
    path += name;
    FILE* out = std::fopen(path.c_str(), "wb");
    for (uint64_t written = 0; written < size; written += block.size()) {
      block[0] = static_cast<char>(written >> 20U);  // no two blocks alike
      std::fwrite(block.data(), 1, std::min<uint64_t>(block.size(), size - written), out);
    }
    std::fclose(out);
    names.push_back(name);
  }
  return names;
}

// "<name>.tud" with a record that says every unit is written, as a stopped download leaves it.
inline void make_resumable(const std::string& path) {
  const uint64_t size = std::filesystem::file_size(path);
  std::filesystem::rename(path, path + ".tud");
  cfg_record record{.file_size = size, .is_temporary = true};
  record.written.add({0, static_cast<uint32_t>((size + 65535) / 65536)});
  const std::vector<uint8_t> bytes = encode_cfg(record);
  test::write_file(path + ".tud.cfg", text_of(bytes));
}

// aria2c checking the torrent over the bytes in `data`, hard-linked under the names that the torrent gives
// them in `folder`'s "set": every file of `data` whose name ends in `suffix`, without it. -1 when it fails or
// finds a piece wrong.
inline double aria2_check(const std::string& torrent, const std::string& data, const std::string& folder,
                          const std::string& suffix) {
  const std::filesystem::path linked = std::filesystem::path{folder} / "set";
  std::filesystem::create_directories(linked);
  for (const auto& entry : std::filesystem::directory_iterator{data}) {
    const std::string name = entry.path().filename();
    if (name.ends_with(suffix))
      std::filesystem::create_hard_link(entry.path(), linked / name.substr(0, name.size() - suffix.size()));
  }
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = test::run_command(
      {test::find_program("aria2c"), "--hash-check-only=true", "--check-integrity=true", "--enable-dht=false",
       "--bt-enable-lpd=false", "--summary-interval=0", "--quiet=true", "--dir=" + folder, torrent});
  return outcome.exit_code == 0 ? seconds_since(start) : -1;
}

// From the start of the task until its row shows the end; the row follows the task once a second.
inline double run_task(const std::string& torrent, const std::string& save, size_t count,
                       og_task_info& info) {
  if (og_init(0) != 0) return -1;
  std::vector<uint32_t> all(count);
  for (uint32_t index = 0; index < count; ++index) all[index] = index;
  uint32_t id = 0;
  const auto start = std::chrono::steady_clock::now();
  if (og_create_bt_task(torrent.c_str(), static_cast<uint32_t>(torrent.size()), save.c_str(),
                        static_cast<uint32_t>(save.size()), all.data(), static_cast<uint32_t>(count),
                        OG_NAMES_BY_DEFAULT, &id) != 0 ||
      og_start_task(id) != 0)
    return -1;
  while (og_get_task_info(id, &info) == 0 && info.state == OG_TASK_RUNNING) {
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  const double taken = seconds_since(start);
  og_uninit();
  return taken;
}

}  // namespace dravex::bench
