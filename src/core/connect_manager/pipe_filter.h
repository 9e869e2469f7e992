// Measures and scores working pipes, and closes those that add too little to the speed, so that their share
// of the pipe limit goes to better sources. Core thread only.
#pragma once

#include <cstdint>

#include "core/connect_manager/connect_manager.h"

namespace dravex {

// What pipes are judged against, fixed at the start of a pass.
struct filter_parameters {
  uint64_t task_speed = 0;
  uint64_t threshold = 0;  // a pipe is slow when the others reach more than this without it
  uint32_t time = 0;
};

[[nodiscard]] filter_parameters make_filter_parameters(uint64_t task_speed);

// Stores and answers the pipe's present speed, which is 0 unless it is downloading.
uint32_t cm_update_data_pipe_speed(data_pipe& pipe);

// Answers the speed of the pipes together.
[[nodiscard]] uint32_t cm_update_list_pipe_score(const pipe_list& pipes);

// What a choked pipe may be expected to deliver. It decays while the pipe stays choked.
[[nodiscard]] uint32_t cm_get_choke_pipe_score(const data_pipe& pipe, uint32_t now);

void cm_order_using_pipes(connect_manager& cm);

// It has not been in its state for long enough to be judged.
[[nodiscard]] bool cm_is_new_pipe(const filter_parameters& filter, const data_pipe& pipe);

// A pipe that was once fast first collects strikes, and is slow only when it has too many in a row.
[[nodiscard]] bool cm_is_lower_speed_pipe(const filter_parameters& filter, data_pipe& pipe);

void cm_filter_pipes(connect_manager& cm);

}  // namespace dravex
