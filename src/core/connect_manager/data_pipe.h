// The common head of every connection that fetches ranges from one resource. A kind of pipe derives from it
// and reports through it; its owner reads the head at its next pass. Core thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "core/connect_manager/resource.h"
#include "platform/containers/range_list.h"

namespace dravex {

struct download_task;
struct pipe_interface;

enum class pipe_type : uint32_t { p2p = 201, http, ftp, bt, emule };

enum class pipe_state { idle, connecting, connected, choked, downloading, failure };

inline constexpr uint32_t NO_FILE_INDEX = 0xFFFFFFFF;  // the whole task, not one file of it
inline constexpr uint32_t NO_TIME = 0xFFFFFFFF;

// A range in the pipe's own space, which differs from the dispatcher's behind a range switch (a torrent's
// sub-file counts from its own first unit). Plain ranges are the dispatcher's.
struct pipe_units;
using pipe_range = basic_range<uint32_t, pipe_units>;

// A kind of pipe counts in its own space with plain ranges, whatever that space is. These mark such a range
// where it meets the switch, and are used there alone.
[[nodiscard]] constexpr pipe_range in_pipe_space(range kind_units) {
  return {kind_units.index, kind_units.num};
}
[[nodiscard]] constexpr range in_kind_terms(pipe_range units) {
  return {units.index, units.num};
}

struct data_pipe {
  data_pipe(pipe_type kind, resource& from) : type{kind}, source{&from} {}
  data_pipe(const data_pipe&) = delete;
  data_pipe& operator=(const data_pipe&) = delete;
  virtual ~data_pipe() = default;

  const pipe_type type;
  resource* source;                           // may be gone once the pipe is closed
  const pipe_interface* interface = nullptr;  // null once closed, but for a job's and a kept one
  uint32_t job_id = 0;                        // of the small HTTP job that owns the pipe
  bool browser = false;                       // its sockets bypass the speed limiter
  bool keep_interface = false;

  // Kept by the kind.
  pipe_state state = pipe_state::idle;
  uint32_t state_time = 0;  // when it became downloading or choked
  uint32_t last_data_time = NO_TIME;
  bool any_range = true;  // the source serves a requested range
  bool transfer = true;   // the channel can take a new range before the present one ends
  bool buffer_wait = false;

  // In the dispatcher's range space. A kind goes through the dp_ functions below, which convert.
  range_list can_download;
  range_list uncompleted;  // assigned and not yet received
  range download_range;

  // Kept by the connect manager.
  uint32_t speed = 0;
  uint32_t best_speed = 0;
  uint32_t score = 0;
  uint32_t low_speed_strikes = 0;
  bool in_call = false;  // its own code is on the stack, below a pi_ call

  // Kept by the dispatcher.
  range check_range;           // the failed block that it fetches again
  bool dispatch_mark = false;  // its next range replaces the one that it is fetching
};

// Detaches the pipe from its interface and hands it to its kind's `close`.
struct pipe_closer {
  void operator()(data_pipe* pipe) const;
};

// Dropping the pointer closes the pipe.
using pipe_ptr = std::unique_ptr<data_pipe, pipe_closer>;

// These take and answer ranges in the pipe's own space, as its kind counts them. An empty answer means that
// there is none.
[[nodiscard]] range dp_get_download_range(const data_pipe& pipe);
void dp_set_download_range(data_pipe& pipe, range units);
void dp_add_can_download_ranges(data_pipe& pipe, range units);
void dp_add_uncomplete_ranges(data_pipe& pipe, range units);
void dp_delete_uncomplete_ranges(data_pipe& pipe, range units);
[[nodiscard]] range dp_get_uncomplete_ranges_head_range(const data_pipe& pipe);

// Nothing changes while the can-download list is empty.
void dp_adjust_uncomplete_2_can_download_ranges(data_pipe& pipe);

[[nodiscard]] uint32_t dp_get_pipe_file_index(const data_pipe& pipe);

// Null for a closed pipe, and for one that no connect manager owns.
[[nodiscard]] download_task* dp_get_task_ptr(const data_pipe& pipe);

}  // namespace dravex
