// The reactors of one loop, and which operation goes to which.
#include "platform/asyn_frame/reactor_set.h"

#include "platform/asyn_frame/file_operations.h"
#include "platform/asyn_frame/resolver.h"

namespace dravex {
namespace {

// Sorts operations among four reactors by the type their parameter holds, and starts, stops and
// queries these together. Putting in and cancelling each work out the target afresh, so the
// parameter's type, and an open's wanted_size, must stay the same while the message is under way.
// Finished file messages are fetched here from both file reactors.
constexpr size_t FILE_WORKERS = 3;

enum class device { none, socket, file, slow_file, name };

bool is_presizing_open(const operation& parameter) {
  const auto* open = std::get_if<fs_open_param>(&parameter);
  return open && open->wanted_size != 0;
}

device device_of(const operation& parameter) {
  if (is_one_of<std::monostate>(parameter)) return device::none;
  if (is_one_of<dns_param>(parameter)) return device::name;
  // Must come before the list below, which also names fs_open_param: an open with wanted_size 0
  // goes to the file workers, one with 4096 to the slow worker.
  if (is_presizing_open(parameter) || is_one_of<fs_grow_param>(parameter)) return device::slow_file;
  if (is_one_of<fs_open_param, fs_read_param, fs_write_param, fs_write_list_param, fs_truncate_param,
                fs_checkpoint_param, fs_close_param, fs_job_param>(parameter)) {
    return device::file;
  }
  // Whatever is not named above lands here, so a new file operation has to be added to the list.
  return device::socket;
}

}  // namespace

result start_reactors(reactor_set& reactors) {
  const auto run_file_operation_of = [&stopping = reactors.slow_files.stopping](asyn_msg& msg) {
    return run_file_operation(msg.info, [&] { return msg.is_wanted() && !stopping; });
  };
  DRAVEX_TRY(start_socket_reactor(reactors.sockets));
  DRAVEX_TRY(start_worker_reactor(reactors.files, FILE_WORKERS, run_file_operation_of));
  DRAVEX_TRY(start_worker_reactor(reactors.slow_files, 1, run_file_operation_of));
  // One worker only, so that no two lookups use the cache at once.
  return start_worker_reactor(reactors.names, 1, [&cache = reactors.cache](asyn_msg& msg) {
    return resolve_host(cache, std::get<dns_param>(msg.info.parameter));
  });
}

void stop_reactors(reactor_set& reactors) {
  stop_worker_reactor(reactors.names);
  stop_worker_reactor(reactors.files);
  stop_worker_reactor(reactors.slow_files);
  stop_socket_reactor(reactors.sockets);
}

void put_into_reactor(reactor_set& reactors, asyn_msg& msg) {
  const device target = device_of(msg.info.parameter);
  if (target == device::none) return;
  set_msg_state(msg, msg_state::registered);
  // One hand-back is due. Cancelling a socket operation adds a second.
  msg.reactor_refs = 1;
  switch (target) {
    case device::socket: return register_socket_event(reactors.sockets, msg);
    case device::file: return register_event(reactors.files, msg);
    case device::slow_file: return register_event(reactors.slow_files, msg);
    default: return register_event(reactors.names, msg);
  }
}

void cancel_from_reactor(reactor_set& reactors, asyn_msg& msg, msg_state reason) {
  // Set before the reactor is told, so that a thread woken by the notice finds the reason.
  set_msg_state(msg, reason);
  const device target = device_of(msg.info.parameter);
  if (target == device::socket) {
    unregister_socket(reactors.sockets, msg);
  } else if (target == device::name) {
    unregister_event_immediately(reactors.names, msg);
  } else if (is_presizing_open(msg.info.parameter)) {
    unregister_event_immediately(reactors.slow_files, msg);
  }
}

bool has_complete_event(const reactor_set& reactors) {
  return has_complete_event(reactors.sockets) || has_complete_event(reactors.files) ||
         has_complete_event(reactors.slow_files) || has_complete_event(reactors.names);
}

asyn_msg* get_complete_fs_msg(reactor_set& reactors) {
  // The plain file workers are asked only when the slow one has nothing to give.
  asyn_msg* msg = pop_complete_event(reactors.slow_files);
  return msg ? msg : pop_complete_event(reactors.files);
}

}  // namespace dravex
