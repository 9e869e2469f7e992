// A P2SP data manager on a loop of its own, fed by a stand-in pipe with pieces of a known content. The test
// thread calls in; every call runs on the loop's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/connect_manager/data_pipe.h"
#include "core/connect_manager/pipe_interface.h"
#include "core/connect_manager/resource.h"
#include "core/data_manager/data_manager.h"
#include "support/files.h"
#include "support/running_loop.h"

namespace dravex::test {

inline constexpr std::string_view DOWNLOAD_NAME = "file.bin";

struct stand_in_source : resource {
  stand_in_source() : resource{resource_type::http} {}
};

struct stand_in_pipe : data_pipe {
  explicit stand_in_pipe(resource& from) : data_pipe{pipe_type::http, from} {}
};

// Runs of 1 to 5 units that cover the units of a content of that size, in file order.
[[nodiscard]] std::vector<range> pieces_of(uint64_t size, uint64_t seed = 7);

// The same runs in an order of their own for each seed.
[[nodiscard]] std::vector<range> shuffled(std::vector<range> runs, uint64_t seed = 3);

// Names the cases of a test that runs in both write modes.
[[nodiscard]] std::string mode_name(const testing::TestParamInfo<write_mode>& mode);

class download {
 public:
  // The data manager is made at once; nothing is set yet.
  download(running_loop& loop, std::string folder, std::string bytes);
  download(running_loop& loop, const temp_dir& dir, std::string bytes)
      : download{loop, dir.path(), std::move(bytes)} {}
  download(const download&) = delete;
  download& operator=(const download&) = delete;
  ~download();  // closes, unless `close` did, and waits

  // A new download of `content`, with or without its size.
  void start(bool with_size = true, write_mode mode = write_mode::direct);

  // Continues from "file.bin.tud.cfg", as after a restart.
  [[nodiscard]] result resume();

  // From `content` unless `bytes` is given; the length is cut at the content's end.
  void put(range units, std::optional<std::string> bytes = std::nullopt, resource* from = nullptr);
  void put_all(const std::vector<range>& runs);

  [[nodiscard]] result set_size(uint64_t size);

  // Waits until the status leaves "running", and answers it.
  [[nodiscard]] result wait_for_end();
  [[nodiscard]] result status();

  // Releases the data manager and waits for its file to close. A deleted task's files go too.
  void close(bool delete_files = false);

  // Runs on the loop's thread, with the data manager.
  void with_manager(const std::function<void(data_manager&)>& action);

  [[nodiscard]] std::string data_path() const { return folder_ + '/' + std::string{DOWNLOAD_NAME} + ".tud"; }
  [[nodiscard]] std::string cfg_path() const { return data_path() + ".cfg"; }
  [[nodiscard]] std::string finished_path() const {
    return folder_ + '/' + std::string{DOWNLOAD_NAME} + ".tmp";
  }

  stand_in_source origin;
  stand_in_source mirror;
  const std::string content;

 private:
  running_loop& loop_;
  const std::string folder_;
  std::unique_ptr<data_manager> manager_;
  pipe_interface interface_;
  std::unique_ptr<stand_in_pipe> pipe_;
  bool closed_ = false;
};

}  // namespace dravex::test
