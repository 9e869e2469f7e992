// The time to verify 2 GiB of resumed torrent data across 20 files, against sha1sum over the same files and
// aria2c checking the same torrent over them, in one run and from the same page cache; and the same for a
// torrent of 1,000 small resumed files.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <dravex/engine.h>
#include <dravex/formats.h>

#include "core/data_manager/cfg_file.h"
#include "figures.h"
#include "platform/bytes.h"
#include "support/child_process.h"
#include "support/files.h"

namespace dravex {
namespace {

constexpr size_t FILE_COUNT = 20;
constexpr uint64_t TOTAL_SIZE = 2_GiB;
constexpr size_t SMALL_FILE_COUNT = 1000;
constexpr size_t SMALL_FILE_SIZE = 10000;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each file's bytes, a little off the unit size so that pieces straddle the files.
std::vector<std::string> write_files(const std::string& folder) {
  std::vector<std::string> names;
  std::string block = test::random_bytes(1_MiB, 3);
  for (size_t index = 0; index < FILE_COUNT; ++index) {
    const std::string name = "part" + std::to_string(100 + index) + ".bin";
    const uint64_t size = TOTAL_SIZE / FILE_COUNT - 1000 + index;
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
void make_resumable(const std::string& path) {
  const uint64_t size = std::filesystem::file_size(path);
  std::filesystem::rename(path, path + ".tud");
  cfg_record record{.file_size = size, .is_temporary = true};
  record.written.add({0, static_cast<uint32_t>((size + 65535) / 65536)});
  const std::vector<uint8_t> bytes = encode_cfg(record);
  test::write_file(path + ".tud.cfg", text_of(bytes));
}

// aria2c checking the torrent over the same bytes, hard-linked under the names that the torrent gives them in
// `folder`'s "set"; -1 when it fails or finds a piece wrong.
double aria2_check(const std::string& torrent, const std::string& data, const std::string& folder) {
  const std::filesystem::path linked = std::filesystem::path{folder} / "set";
  std::filesystem::create_directories(linked);
  for (const auto& entry : std::filesystem::directory_iterator{data}) {
    if (entry.path().extension() == ".tud")
      std::filesystem::create_hard_link(entry.path(), linked / entry.path().stem());
  }
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = test::run_command(
      {test::find_program("aria2c"), "--hash-check-only=true", "--check-integrity=true", "--enable-dht=false",
       "--bt-enable-lpd=false", "--summary-interval=0", "--quiet=true", "--dir=" + folder, torrent});
  return outcome.exit_code == 0 ? seconds_since(start) : -1;
}

// From the start of the task until its row shows the end; the row follows the task once a second.
double run_task(const std::string& torrent, const std::string& save, size_t count, og_task_info& info) {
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

}  // namespace
}  // namespace dravex

int main() {
  using namespace dravex;
  const test::temp_dir scratch;
  const std::string folder = scratch / "set";
  std::filesystem::create_directories(folder);
  const std::vector<std::string> names = write_files(folder);
  const std::string torrent = scratch / "set.torrent";
  if (test::run_command({"mktorrent", "-l", "20", "-o", torrent, folder}).exit_code != 0) return 1;
  std::vector<std::string> sum_command{"sha1sum"};
  for (const std::string& name : names) {
    std::string path = folder + '/';
    path += name;
    make_resumable(path);
    sum_command.push_back(path + ".tud");
  }

  // Resumed data lies on the disk already: nothing is left for a sync to write while the engine runs.
  if (test::run_command({"sync"}).exit_code != 0) return 1;
  auto start = std::chrono::steady_clock::now();
  if (test::run_command(sum_command).exit_code != 0) return 1;
  const double sha1sum = seconds_since(start);
  const double aria2c = aria2_check(torrent, folder, scratch / "aria2c");

  og_task_info info{};
  const double engine = run_task(torrent, scratch.path() + "/", FILE_COUNT, info);
  std::printf(
      "verifying %zu files of 2 GiB in all: engine %.2f s (state %u), sha1sum %.2f s, aria2c %.2f s\n",
      FILE_COUNT, engine, info.state, sha1sum, aria2c);
  if (info.state != OG_TASK_SUCCESS || aria2c < 0) return 1;
  bench::report_figure("verifying 2 GiB of resumed torrent data in 20 files", engine, "s",
                       {{"sha1sum", sha1sum}, {"aria2c", aria2c}});

  const test::temp_dir small;
  const std::string small_folder = small / "set";
  std::filesystem::create_directories(small_folder);
  for (size_t index = 0; index < SMALL_FILE_COUNT; ++index) {
    test::write_file(small_folder + "/f" + std::to_string(10000 + index),
                     test::random_bytes(SMALL_FILE_SIZE, index));
  }
  const std::string small_torrent = small / "set.torrent";
  if (test::run_command({"mktorrent", "-l", "15", "-o", small_torrent, small_folder}).exit_code != 0)
    return 1;
  for (size_t index = 0; index < SMALL_FILE_COUNT; ++index) {
    make_resumable(small_folder + "/f" + std::to_string(10000 + index));
  }
  const double small_aria2c = aria2_check(small_torrent, small_folder, small / "aria2c");
  const double small_files = run_task(small_torrent, small.path() + "/", SMALL_FILE_COUNT, info);
  std::printf("verifying %zu resumed files of %zu bytes: %.2f s (state %u), aria2c %.2f s\n",
              SMALL_FILE_COUNT, SMALL_FILE_SIZE, small_files, info.state, small_aria2c);
  if (info.state != OG_TASK_SUCCESS || small_aria2c < 0) return 1;
  bench::report_figure("a torrent of 1,000 resumed files of 10 kB, verified and named", small_files, "s",
                       {{"aria2c", small_aria2c}});
  return 0;
}
