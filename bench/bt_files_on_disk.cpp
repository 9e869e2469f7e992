// A torrent task over files already on disk, from its start until it has taken them as finished: 2 GiB in 20
// files under their own names, against sha1sum over the same files and aria2c checking the same torrent over
// them, from the same page cache; and 1,000 resumed files of 10 kB each, against aria2c. With arguments, only
// the works named ("in-place", "small"), so that one can be watched alone. The quick form finds 200 MiB in 5
// files in place: still several of the engine's check jobs, with pieces that straddle the files.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "figures.h"
#include "torrent_bench.h"

namespace dravex {
namespace {

const size_t FILE_COUNT = bench::sized<size_t>(20, 5);
const uint64_t TOTAL_SIZE = bench::sized(2_GiB, 200_MiB);
constexpr size_t SMALL_FILE_COUNT = 1000;
constexpr size_t SMALL_FILE_SIZE = 10000;

bool files_in_place() {
  const test::temp_dir scratch;
  const std::string folder = scratch / "set";
  std::filesystem::create_directories(folder);
  const std::vector<std::string> names = bench::write_files(folder, FILE_COUNT, TOTAL_SIZE);
  const std::string torrent = scratch / "set.torrent";
  if (test::run_command({"mktorrent", "-l", "20", "-o", torrent, folder}).exit_code != 0) return false;
  std::vector<std::string> sum_command{"sha1sum"};
  for (const std::string& name : names) sum_command.push_back(std::filesystem::path{folder} / name);

  // The files lie on the disk already: nothing is left for a sync to write while the engine runs.
  if (test::run_command({"sync"}).exit_code != 0) return false;
  const auto start = std::chrono::steady_clock::now();
  if (test::run_command(sum_command).exit_code != 0) return false;
  const double sha1sum = bench::seconds_since(start);
  const double aria2c = bench::aria2_check(torrent, folder, scratch / "aria2c", "");

  og_task_info info{};
  const double engine = bench::run_task(torrent, scratch.path() + "/", FILE_COUNT, info);
  std::printf(
      "verifying %zu files of %s in all in place: engine %.2f s (state %u), sha1sum %.2f s, "
      "aria2c %.2f s\n",
      FILE_COUNT, bench::size_text(TOTAL_SIZE).c_str(), engine, info.state, sha1sum, aria2c);
  if (info.state != OG_TASK_SUCCESS || aria2c < 0) return false;
  bench::report_figure("verifying " + bench::size_text(TOTAL_SIZE) + " of torrent files found in place in " +
                           std::to_string(FILE_COUNT) + " files",
                       engine, "s", {{"sha1sum", sha1sum}, {"aria2c", aria2c}});
  return true;
}

bool small_resumed_files() {
  const test::temp_dir small;
  const std::string folder = small / "set";
  std::filesystem::create_directories(folder);
  for (size_t index = 0; index < SMALL_FILE_COUNT; ++index) {
    test::write_file(folder + "/f" + std::to_string(10000 + index),
                     test::random_bytes(SMALL_FILE_SIZE, index));
  }
  const std::string torrent = small / "set.torrent";
  if (test::run_command({"mktorrent", "-l", "15", "-o", torrent, folder}).exit_code != 0) return false;
  for (size_t index = 0; index < SMALL_FILE_COUNT; ++index) {
    bench::make_resumable(folder + "/f" + std::to_string(10000 + index));
  }
  // As in place of a download that stopped: its bytes are on the disk already.
  if (test::run_command({"sync"}).exit_code != 0) return false;
  const double aria2c = bench::aria2_check(torrent, folder, small / "aria2c", ".tud");
  og_task_info info{};
  const double engine = bench::run_task(torrent, small.path() + "/", SMALL_FILE_COUNT, info);
  std::printf("verifying %zu resumed files of %zu bytes: %.2f s (state %u), aria2c %.2f s\n",
              SMALL_FILE_COUNT, SMALL_FILE_SIZE, engine, info.state, aria2c);
  if (info.state != OG_TASK_SUCCESS || aria2c < 0) return false;
  bench::report_figure("a torrent of 1,000 resumed files of 10 kB, verified and named", engine, "s",
                       {{"aria2c", aria2c}});
  return true;
}

}  // namespace
}  // namespace dravex

int main(int argc, char** argv) {
  const std::set<std::string> named(argv + 1, argv + argc);
  const auto wanted = [&](const std::string& work) { return named.empty() || named.contains(work); };
  if (wanted("in-place") && !dravex::files_in_place()) return 1;
  if (wanted("small") && !dravex::small_resumed_files()) return 1;
  return 0;
}
