// The pi_ calls by which a pipe reaches its owner through the owner's table.
#include "core/connect_manager/pipe_interface.h"

#include <utility>

#include "core/connect_manager/kinds.h"
#include "core/connect_manager/lists.h"
#include "platform/assert.h"

namespace dravex {
namespace {

const pipe_function_table& functions_of(const data_pipe& pipe) {
  static const pipe_function_table empty;
  return pipe.interface ? pipe.interface->functions : empty;
}

connect_manager* manager_of(const data_pipe& pipe) {
  return pipe.interface ? pipe.interface->manager : nullptr;
}

// Tells the connect manager not to close the pipe under its feet. Other owners may destroy their pipe during
// the call, so theirs is not touched.
class call_scope {
 public:
  explicit call_scope(data_pipe& pipe) : pipe_{manager_of(pipe) && !pipe.in_call ? &pipe : nullptr} {
    if (pipe_) pipe_->in_call = true;
  }
  call_scope(const call_scope&) = delete;
  call_scope& operator=(const call_scope&) = delete;
  ~call_scope() {
    if (pipe_) pipe_->in_call = false;
  }

 private:
  data_pipe* pipe_;
};

// What they are receiving belongs to a file that is no more.
void close_siblings(connect_manager& cm, const data_pipe& pipe) {
  const auto is_sibling = [&](const data_pipe& other) {
    return other.source == pipe.source && &other != &pipe;
  };
  cm_destroy_pipes_if(cm, family_of(cm, *pipe.source), is_sibling);
}

}  // namespace

pipe_interface_type pi_get_pipe_interface_type(const data_pipe& pipe) {
  return pipe.interface ? pipe.interface->type : pipe_interface_type::none;
}

result pi_pipe_change_range(data_pipe& pipe, range units, bool restart) {
  if (!pipe.interface) return SUCCESS;
  return kind_of(pipe.type).change_ranges(pipe, in_kind_terms(pi_pipe_get_dispatcher_range(pipe, units)),
                                          restart);
}

// Without a switch the two spaces are one.
pipe_range pi_pipe_get_dispatcher_range(const data_pipe& pipe, range units) {
  const auto& convert = functions_of(pipe).get_dispatcher_range;
  return convert ? convert(units) : pipe_range{units.index, units.num};
}

range pi_pipe_set_dispatcher_range(const data_pipe& pipe, pipe_range units) {
  const auto& convert = functions_of(pipe).set_dispatcher_range;
  return convert ? convert(units) : range{units.index, units.num};
}

uint64_t pi_get_file_size(const data_pipe& pipe) {
  const auto& get = functions_of(pipe).get_file_size;
  return get ? get() : 0;
}

result pi_set_file_size(data_pipe& pipe, uint64_t size) {
  const auto& set = functions_of(pipe).set_file_size;
  if (!set) return SUCCESS;
  connect_manager* const cm = manager_of(pipe);
  if (!cm) return set(pipe, size);

  const call_scope scope{pipe};
  const uint64_t old_size = pi_get_file_size(pipe);
  const result code = set(pipe, size);
  if (old_size != 0 && pi_get_file_size(pipe) != old_size) close_siblings(*cm, pipe);
  return code;
}

void pi_note_file_validators(data_pipe& pipe, const reply_validators& reply) {
  const auto& note = functions_of(pipe).note_file_validators;
  if (!note) return;
  const call_scope scope{pipe};
  connect_manager* const cm = manager_of(pipe);
  if (note(reply) && cm) close_siblings(*cm, pipe);
}

result pi_get_data_buffer(data_pipe& pipe, size_t length, data_buffer& buffer) {
  const call_scope scope{pipe};
  const auto& get = functions_of(pipe).get_data_buffer;
  return get ? get(length, buffer) : dm_get_buffer_from_data_buffer(length, buffer);
}

result pi_put_data(data_pipe& pipe, range_data_buffer piece) {
  // What a pipe hands over lies within its buffer and within the units it names.
  DRAVEX_ASSERT(piece.data_length <= piece.buffer.size());
  DRAVEX_ASSERT(piece.data_length <= uint64_t{piece.units.num} * DATA_UNIT_SIZE);
  const call_scope scope{pipe};
  const auto& put = functions_of(pipe).put_data;
  return put ? put(pipe, std::move(piece)) : SUCCESS;
}

result pi_pipe_read_data_buffer(data_pipe& pipe, range_data_buffer piece, read_data_callback done) {
  const auto& read = functions_of(pipe).read_data;
  // Without a reader the callback would never come: a success would leave the caller waiting for good.
  return read ? read(std::move(piece), std::move(done)) : NOT_IMPLEMENT;
}

void pi_notify_dispatch_data_finish(data_pipe& pipe) {
  const call_scope scope{pipe};
  if (const auto& notify = functions_of(pipe).notify_dispatch_data_finish) notify(pipe);
}

file_type pi_get_file_type(const data_pipe& pipe) {
  const auto& get = functions_of(pipe).get_file_type;
  return get ? get() : file_type::unknown;
}

std::string pi_get_file_suffix(const data_pipe& pipe) {
  const auto& get = functions_of(pipe).get_file_suffix;
  return get ? get() : std::string{};
}

void pi_set_file_suffix(data_pipe& pipe, std::string_view suffix) {
  if (const auto& set = functions_of(pipe).set_file_suffix) set(suffix);
}

const range_list* pi_get_checked_range_list(const data_pipe& pipe) {
  const auto& get = functions_of(pipe).get_checked_range_list;
  return get ? get() : nullptr;
}

}  // namespace dravex
