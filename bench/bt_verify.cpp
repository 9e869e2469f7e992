// The time to verify 2 GiB of resumed torrent data across 20 files, against sha1sum over the same files and
// aria2c checking the same torrent over them, in one run and from the same page cache. The quick form checks
// 200 MiB in 5 files: still several of the engine's check jobs, with pieces that straddle the files.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "figures.h"
#include "torrent_bench.h"

namespace dravex {
namespace {

const size_t FILE_COUNT = bench::sized<size_t>(20, 5);
const uint64_t TOTAL_SIZE = bench::sized(2_GiB, 200_MiB);

}  // namespace
}  // namespace dravex

int main() {
  using namespace dravex;
  const test::temp_dir scratch;
  const std::string folder = scratch / "set";
  std::filesystem::create_directories(folder);
  const std::vector<std::string> names = bench::write_files(folder, FILE_COUNT, TOTAL_SIZE);
  const std::string torrent = scratch / "set.torrent";
  if (test::run_command({"mktorrent", "-l", "20", "-o", torrent, folder}).exit_code != 0) return 1;
  std::vector<std::string> sum_command{"sha1sum"};
  for (const std::string& name : names) {
    std::string path = folder + '/';
    path += name;
    bench::make_resumable(path);
    sum_command.push_back(path + ".tud");
  }

  // Resumed data lies on the disk already: nothing is left for a sync to write while the engine runs.
  if (test::run_command({"sync"}).exit_code != 0) return 1;
  auto start = std::chrono::steady_clock::now();
  if (test::run_command(sum_command).exit_code != 0) return 1;
  const double sha1sum = bench::seconds_since(start);
  const double aria2c = bench::aria2_check(torrent, folder, scratch / "aria2c", ".tud");

  og_task_info info{};
  const double engine = bench::run_task(torrent, scratch.path() + "/", FILE_COUNT, info);
  std::printf("verifying %zu files of %s in all: engine %.2f s (state %u), sha1sum %.2f s, aria2c %.2f s\n",
              FILE_COUNT, bench::size_text(TOTAL_SIZE).c_str(), engine, info.state, sha1sum, aria2c);
  if (info.state != OG_TASK_SUCCESS || aria2c < 0) return 1;
  bench::report_figure("verifying " + bench::size_text(TOTAL_SIZE) + " of resumed torrent data in " +
                           std::to_string(FILE_COUNT) + " files",
                       engine, "s", {{"sha1sum", sha1sum}, {"aria2c", aria2c}});

  return 0;
}
