// The moves between a connect manager's lists, keeping the resource heads' counts true.
#include "core/connect_manager/lists.h"

#include <algorithm>
#include <utility>

#include "core/connect_manager/global_dispatch.h"
#include "core/connect_manager/kinds.h"

namespace dravex {
namespace {

result open_pipe(connect_manager& cm, resource& source, pipe_list& pipes) {
  const auto create_pipe = kind_of(source.type).create_pipe;
  if (!create_pipe) return NOT_IMPLEMENT;
  pipe_ptr pipe;
  DRAVEX_TRY(create_pipe(source, pipe));
  pipe->interface = &cm.interface;
  DRAVEX_TRY(kind_of(pipe->type).open(*pipe));
  ++source.pipe_count;
  pipes.push_back(std::move(pipe));
  return SUCCESS;
}

}  // namespace

source_family& family_of(connect_manager& cm, const resource& source) {
  return is_server_resource(source) ? cm.servers : cm.peers;
}

std::array<source_family*, 2> families_in_turn(connect_manager& cm) {
  if (cm.alternation % 2 == 1) return {&cm.peers, &cm.servers};
  return {&cm.servers, &cm.peers};
}

uint32_t cm_get_res_num(const connect_manager& cm) {
  size_t count = 0;
  for (const source_family* family : {&cm.servers, &cm.peers}) {
    count += family->idle.size() + family->in_use.size() + family->candidate.size() + family->retry.size() +
             family->discard.size();
  }
  return count;
}

uint32_t cm_get_pipe_num(const connect_manager& cm) {
  return cm.servers.connecting.size() + cm.servers.working.size() + cm.peers.connecting.size() +
         cm.peers.working.size();
}

uint32_t cm_get_idle_res_num(const connect_manager& cm) {
  return cm.servers.idle.size() + cm.peers.idle.size();
}

uint32_t cm_get_retry_res_num(const connect_manager& cm) {
  return cm.servers.retry.size() + cm.peers.retry.size();
}

bool has_room_for_resource(const connect_manager& cm) {
  return cm_is_global_need_more_res() || cm_get_res_num(cm) <= cm_setting().min_res_num;
}

bool is_known(const source_family& family, const std::string& identity) {
  return family.known.contains(identity) || family.destroyed.contains(identity);
}

uint32_t count_cdn_servers(const connect_manager& cm) {
  return std::ranges::count_if(cm.cdn.resources,
                               [](const resource_ptr& source) { return is_server_resource(*source); });
}

void move_resource(const resource& source, resource_list& from, resource_list& to,
                   resource_list::const_iterator place) {
  to.splice(place, from, std::ranges::find(from, &source, &resource_ptr::get));
}

void move_resource(const resource& source, resource_list& from, resource_list& to) {
  move_resource(source, from, to, to.end());
}

void cm_destroy_res(connect_manager& cm, resource_list& resources, resource_list::iterator place) {
  resource& source = **place;
  if (cm.abandon) cm.abandon(source);
  if (cm.origin == &source) cm.origin = nullptr;
  source_family& family = family_of(cm, source);
  family.destroyed.insert(family.known.extract(source.identity));
  resources.erase(place);
}

result cm_create_single_pipe(connect_manager& cm, resource& source) {
  pipe_list& connecting = family_of(cm, source).connecting;
  DRAVEX_TRY(open_pipe(cm, source, connecting));
  ++source.connecting_count;

  // A server of one file must not be given the rest of the torrent.
  if (cm.interface.type == pipe_interface_type::speedup && is_server_resource(source)) {
    data_pipe& pipe = *connecting.back();
    dp_add_can_download_ranges(pipe, {0, compute_unit_num(pi_get_file_size(pipe))});
  }
  return SUCCESS;
}

result cm_create_single_cdn_pipe(connect_manager& cm, resource& source) {
  return open_pipe(cm, source, cm.cdn.pipes);
}

uint32_t cm_create_pipes_from_res_list(connect_manager& cm, resource_list& resources, uint32_t wanted,
                                       const resource_test& test) {
  uint32_t opened = 0;
  auto next = resources.begin();
  // Counted, because a walk of the discard list may append to it.
  for (size_t left = resources.size(); left > 0 && opened < wanted; --left) {
    const auto place = next++;
    resource& source = **place;
    if ((is_server_resource(source) && is_abandoned(source)) || (test && !test(source))) continue;

    const bool is_open = cm_create_single_pipe(cm, source) == SUCCESS;
    source_family& family = family_of(cm, source);
    resource_list& target = is_open ? family.in_use : family.discard;
    target.splice(target.end(), resources, place);
    if (is_open) ++opened;
  }
  return opened;
}

pipe_list::iterator cm_destroy_single_pipe(connect_manager& cm, pipe_list& pipes, pipe_list::iterator place) {
  pipe_ptr pipe = std::move(*place);
  resource& source = *pipe->source;
  source.best_speed = std::max(source.best_speed, pipe->best_speed);
  --source.pipe_count;
  if (&pipes == &family_of(cm, source).connecting) --source.connecting_count;

  if (pipe->in_call) {
    pipe->interface = nullptr;
    cm.detached.push_back(std::move(pipe));
  }
  return pipes.erase(place);
}

void cm_destroy_pipes_if(connect_manager& cm, pipe_list& pipes, const pipe_test& test) {
  for (auto place = pipes.begin(); place != pipes.end();) {
    place = test(**place) ? cm_destroy_single_pipe(cm, pipes, place) : std::next(place);
  }
}

void cm_destroy_pipes_if(connect_manager& cm, source_family& family, const pipe_test& test) {
  cm_destroy_pipes_if(cm, family.working, test);
  cm_destroy_pipes_if(cm, family.connecting, test);
}

pipe_list::iterator cm_shelve_pipe(connect_manager& cm, source_family& family, pipe_list::iterator place) {
  const resource& source = *(*place)->source;
  const auto next = cm_destroy_single_pipe(cm, family.working, place);
  if (source.pipe_count == 0) move_resource(source, family.in_use, family.candidate);
  return next;
}

}  // namespace dravex
