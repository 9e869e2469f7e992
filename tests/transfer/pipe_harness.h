// What the tests of the transfer pipes stand on: a core loop with the socket layer and the pipe kinds, and a
// stand-in for a task's data manager and dispatcher that keeps the file in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/connect_manager/pipe_interface.h"
#include "support/running_loop.h"

namespace dravex::test {

// The socket layer and the HTTP and FTP kinds, started on the loop's thread.
class transfer_loop : public running_loop {
 public:
  transfer_loop();
};

// Takes the pieces that a pipe hands over, and gives it the units that are still missing, as a dispatcher
// would. Core thread only.
class stand_in_task {
 public:
  explicit stand_in_task(uint64_t known_size = 0, std::string_view present = {});

  [[nodiscard]] pipe_interface& interface() { return interface_; }

  // What the pipe is given when it asks for work. Without it, the first missing units from the first.
  std::function<void(data_pipe& pipe)> on_free;

  [[nodiscard]] bool is_complete() const;
  [[nodiscard]] uint64_t file_size() const { return size_; }
  [[nodiscard]] const std::string& content() const { return content_; }
  [[nodiscard]] const std::vector<uint64_t>& sizes_set() const { return sizes_set_; }
  // Pieces that did not lie inside the file, or that were not a unit long but at its end.
  [[nodiscard]] uint32_t misplaced_pieces() const { return misplaced_; }
  [[nodiscard]] const std::vector<bool>& received_units() const { return received_; }

  // The first and the last unit that is missing, 0xFFFFFFFF when none is.
  [[nodiscard]] uint32_t first_missing_unit(range skipped = {}) const;
  [[nodiscard]] uint32_t last_missing_unit(range skipped = {}) const;
  void give_missing_units(data_pipe& pipe);

 private:
  result put(const range_data_buffer& piece);

  pipe_interface interface_;
  uint64_t size_ = 0;
  std::string content_;
  std::vector<bool> received_;
  std::vector<uint64_t> sizes_set_;
  uint32_t misplaced_ = 0;
};

}  // namespace dravex::test

namespace dravex::test {

// How a download through one pipe ended.
struct pipe_outcome {
  bool complete = false;
  result error = SUCCESS;  // the resource's, once the pipe has failed
  std::string content;
  std::vector<uint64_t> sizes_set;
  uint32_t misplaced_pieces = 0;
  std::vector<bool> received_units;
};

struct download_options {
  std::string referrer;
  std::string cookie;  // beginning with "Cookie:"
  uint64_t known_size = 0;
  std::string_view present;  // whole units at the file's start, as if they were on disk already
  bool is_origin = true;
  // Gives the pipe work when it asks; give_missing_units when empty.
  std::function<void(stand_in_task& task, data_pipe& pipe)> dispatch;
};

// Fetches the URL through one HTTP or FTP pipe, by its scheme, until the stand-in holds the whole file or the
// pipe has failed.
pipe_outcome download(transfer_loop& loop, const std::string& url, const download_options& options = {});

}  // namespace dravex::test
