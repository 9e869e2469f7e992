// The moves between the lists of a connect manager, which keep the counts in the resource heads true.
// For the connect manager's own files. Core thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/connect_manager/connect_manager.h"

namespace dravex {

inline constexpr uint32_t MAX_CDN_RESOURCES = 3;  // servers, and as many peers

using pipe_test = std::function<bool(const data_pipe& pipe)>;
using resource_test = std::function<bool(const resource& source)>;

// 0 when the clock has gone back.
[[nodiscard]] constexpr uint32_t elapsed_ms(uint32_t since, uint32_t now) {
  return static_cast<int32_t>(now - since) < 0 ? 0 : now - since;
}

[[nodiscard]] constexpr uint32_t minus_or_zero(uint32_t value, uint32_t part) {
  return value > part ? value - part : 0;
}

[[nodiscard]] source_family& family_of(connect_manager& cm, const resource& source);

// Servers and peers take turns at coming first.
[[nodiscard]] std::array<source_family*, 2> families_in_turn(connect_manager& cm);

// These leave out the CDN list and the sub connect managers.
[[nodiscard]] uint32_t cm_get_res_num(const connect_manager& cm);
[[nodiscard]] uint32_t cm_get_pipe_num(const connect_manager& cm);
[[nodiscard]] uint32_t cm_get_idle_res_num(const connect_manager& cm);
[[nodiscard]] uint32_t cm_get_retry_res_num(const connect_manager& cm);

// Within the limit of all connect managers together, or the few that each may hold regardless.
[[nodiscard]] bool has_room_for_resource(const connect_manager& cm);

[[nodiscard]] bool is_known(const source_family& family, const std::string& identity);
[[nodiscard]] uint32_t count_cdn_servers(const connect_manager& cm);

// Moves a resource of the list `from` in front of a place of the list `to`, or to its end.
void move_resource(const resource& source, resource_list& from, resource_list& to,
                   resource_list::const_iterator place);
void move_resource(const resource& source, resource_list& from, resource_list& to);

// The resource has no pipes. It may not come back until its family forgets it.
void cm_destroy_res(connect_manager& cm, resource_list& resources, resource_list::iterator place);

// These open a pipe and put it among the connecting pipes, or on the CDN list.
result cm_create_single_pipe(connect_manager& cm, resource& source);
result cm_create_single_cdn_pipe(connect_manager& cm, resource& source);

// Tries each resource that passes the test once, until the wanted pipes are open, and answers how many are.
// A resource goes to those in use, or is discarded when its pipe cannot be made.
uint32_t cm_create_pipes_from_res_list(connect_manager& cm, resource_list& resources, uint32_t wanted,
                                       const resource_test& test = {});

// Closes a pipe of any list, and answers the place behind it. Its resource stays where it is.
pipe_list::iterator cm_destroy_single_pipe(connect_manager& cm, pipe_list& pipes, pipe_list::iterator place);
void cm_destroy_pipes_if(connect_manager& cm, pipe_list& pipes, const pipe_test& test);
void cm_destroy_pipes_if(connect_manager& cm, source_family& family, const pipe_test& test);

// Closes a working pipe that has not failed. A resource left without pipes becomes a candidate.
pipe_list::iterator cm_shelve_pipe(connect_manager& cm, source_family& family, pipe_list::iterator place);

}  // namespace dravex
