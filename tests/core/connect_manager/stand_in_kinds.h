// HTTP servers and their pipes as a test programs them: a pipe connects when told, runs at the speed it is
// given and records the ranges it is handed. Core thread only, like the kinds that they stand in for.
#pragma once

#include <cstdint>
#include <vector>

#include "core/connect_manager/data_pipe.h"
#include "core/connect_manager/kinds.h"
#include "core/connect_manager/resource.h"

namespace dravex::test {

struct stand_in_server : resource {
  stand_in_server() : resource{resource_type::http} {}
  bool supports_range = true;
};

struct stand_in_http_pipe : data_pipe {
  explicit stand_in_http_pipe(resource& from) : data_pipe{pipe_type::http, from} {}
  uint32_t programmed_speed = 0;
  std::vector<range> given;  // every range it was handed, in its own space
};

// Makes HTTP resources and pipes of these kinds; counts the pipes made and closed.
void register_stand_in_http_kinds();
[[nodiscard]] uint32_t created_stand_in_pipes();
[[nodiscard]] uint32_t closed_stand_in_pipes();

}  // namespace dravex::test
