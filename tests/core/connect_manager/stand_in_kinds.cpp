#include "core/connect_manager/stand_in_kinds.h"

#include <memory>

namespace dravex::test {
namespace {

uint32_t g_created = 0;
uint32_t g_closed = 0;

}  // namespace

void register_stand_in_http_kinds() {
  register_resource_kind(resource_type::http,
                         {.create_server =
                              [](const server_source&, resource_ptr& created) {
                                created = std::make_unique<stand_in_server>();
                                return SUCCESS;
                              },
                          .create_pipe =
                              [](resource& source, pipe_ptr& created) {
                                created.reset(new stand_in_http_pipe{source});
                                ++g_created;
                                return SUCCESS;
                              },
                          .keeps_failures_when_connected = true,
                          .is_support_range =
                              [](const resource& source) {
                                return static_cast<const stand_in_server&>(source).supports_range;
                              }});
  register_pipe_kind(
      pipe_type::http,
      {.open =
           [](data_pipe& pipe) {
             pipe.state = pipe_state::connecting;
             return SUCCESS;
           },
       .close =
           [](std::unique_ptr<data_pipe> pipe) {
             ++g_closed;
             pipe.reset();
           },
       .change_ranges =
           [](data_pipe& pipe, range units, bool) {
             static_cast<stand_in_http_pipe&>(pipe).given.push_back(units);
             pipe.download_range = units;
             return SUCCESS;
           },
       .get_speed = [](data_pipe& pipe) { return static_cast<stand_in_http_pipe&>(pipe).programmed_speed; }});
}

uint32_t created_stand_in_pipes() {
  return g_created;
}

uint32_t closed_stand_in_pipes() {
  return g_closed;
}

}  // namespace dravex::test
