#include "transfer/pipe_harness.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "core/connect_manager/kinds.h"
#include "transfer/ftp_data_pipe/ftp_data_pipe.h"
#include "transfer/http_data_pipe/http_module.h"
#include "transfer/http_data_pipe/mini_http.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {

transfer_loop::transfer_loop()
    : running_loop{{.with_reactors = true,
                    .init =
                        [] {
                          DRAVEX_TRY(init_socket_proxy_module());
                          DRAVEX_TRY(init_http_pipe_module());
                          DRAVEX_TRY(init_mini_http());
                          return init_ftp_pipe_module();
                        },
                    .uninit =
                        [] {
                          uninit_mini_http();
                          uninit_socket_proxy_module();
                        }}} {}

stand_in_task::stand_in_task(uint64_t known_size, std::string_view present) {
  if (known_size != 0) {
    size_ = known_size;
    content_.resize(known_size);
    received_.resize(compute_unit_num(known_size));
  }
  std::copy(present.begin(), present.end(), content_.begin());
  std::fill_n(received_.begin(), present.size() / DATA_UNIT_SIZE, true);
  interface_.functions = {
      .get_file_size = [this] { return size_; },
      .set_file_size =
          [this](data_pipe&, uint64_t size) {
            sizes_set_.push_back(size);
            // What was received for a size that turns out otherwise belongs to another file.
            if (size_ != 0) received_.assign(compute_unit_num(size), false);
            size_ = size;
            content_.resize(size);
            received_.resize(compute_unit_num(size));
            return SUCCESS;
          },
      .get_data_buffer =
          [](size_t length, data_buffer& buffer) {
            buffer = data_buffer::unpooled(length);
            return SUCCESS;
          },
      .put_data = [this](data_pipe&, range_data_buffer piece) { return put(piece); },
      .notify_dispatch_data_finish =
          [this](data_pipe& pipe) {
            if (on_free) return on_free(pipe);
            give_missing_units(pipe);
          },
      .get_file_type = [] { return file_type::binary; },
  };
}

bool stand_in_task::is_complete() const {
  return (size_ != 0 || !sizes_set_.empty()) && received_.size() == compute_unit_num(size_) &&
         std::ranges::all_of(received_, [](bool unit) { return unit; });
}

uint32_t stand_in_task::first_missing_unit(range skipped) const {
  for (uint32_t unit = 0; unit < received_.size(); ++unit) {
    if (!received_[unit] && !skipped.contains({unit, 1})) return unit;
  }
  return UNSIZED_FILE_RANGE.num;
}

uint32_t stand_in_task::last_missing_unit(range skipped) const {
  for (auto unit = static_cast<uint32_t>(received_.size()); unit-- > 0;) {
    if (!received_[unit] && !skipped.contains({unit, 1})) return unit;
  }
  return UNSIZED_FILE_RANGE.num;
}

void stand_in_task::give_missing_units(data_pipe& pipe) {
  // Until a size is known the whole file goes to the first pipe.
  if (size_ == 0 && sizes_set_.empty()) return ignore_result(pi_pipe_change_range(pipe, UNSIZED_FILE_RANGE));
  const uint32_t first = first_missing_unit(pipe.download_range);
  if (first == UNSIZED_FILE_RANGE.num) return;
  const auto total = static_cast<uint32_t>(received_.size());
  ignore_result(pi_pipe_change_range(pipe, range::between(first, total)));
}

result stand_in_task::put(const range_data_buffer& piece) {
  const uint64_t start = piece.offset();
  // While the size is unknown, only whole units can be placed: the owner grows the file for them.
  const uint64_t end = size_ != 0 ? size_ : start + DATA_UNIT_SIZE;
  const uint64_t expected = std::min<uint64_t>(DATA_UNIT_SIZE, end > start ? end - start : 0);
  if (piece.units.num != 1 || expected == 0 || piece.data_length != expected) {
    ++misplaced_;
    return SUCCESS;
  }
  if (content_.size() < end) content_.resize(end);
  if (received_.size() <= piece.units.index) received_.resize(piece.units.index + 1);
  std::memcpy(content_.data() + start, piece.buffer.data(), piece.data_length);
  received_[piece.units.index] = true;
  return SUCCESS;
}

}  // namespace dravex::test

namespace dravex::test {

pipe_outcome download(transfer_loop& loop, const std::string& url, const download_options& options) {
  stand_in_task task{options.known_size, options.present};
  if (options.dispatch) task.on_free = [&](data_pipe& pipe) { options.dispatch(task, pipe); };
  resource_ptr server;
  pipe_ptr pipe;
  loop.run([&] {
    const bool is_ftp = url.starts_with("ftp://");
    const server_source source{
        .url = url, .referrer = options.referrer, .cookie = options.cookie, .is_origin = options.is_origin};
    const resource_kind& kind = kind_of(is_ftp ? resource_type::ftp : resource_type::http);
    ASSERT_EQ(kind.create_server(source, server), SUCCESS);
    ASSERT_EQ(kind.create_pipe(*server, pipe), SUCCESS);
    pipe->interface = &task.interface();
    EXPECT_EQ(kind_of(pipe->type).open(*pipe), SUCCESS);
  });
  pipe_outcome outcome;
  EXPECT_TRUE(
      loop.run_until([&] { return !pipe || task.is_complete() || pipe->state == pipe_state::failure; }));
  loop.run([&] {
    outcome = {.complete = task.is_complete(),
               .error = server ? server->last_error : SUCCESS,
               .content = task.content(),
               .sizes_set = task.sizes_set(),
               .misplaced_pieces = task.misplaced_pieces(),
               .received_units = task.received_units()};
    pipe.reset();
    server.reset();
  });
  return outcome;
}

}  // namespace dravex::test
