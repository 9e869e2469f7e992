// The reads and writes of a data file. One of each is in flight at a time; the two modes differ only in
// where a span of the file lies on disk.
#include <algorithm>
#include <utility>

#include "core/file_manager/tmp_file.h"

namespace dravex {
namespace {

constexpr int MAX_ATTEMPTS = 3;

// What one trip to a worker writes at most: enough to hide the trip, yet buffers return to the pool steadily.
constexpr uint32_t MAX_MERGE_RANGE_NUM = 8;

// Where the bytes from a unit on lie in the data file. Nothing when a block has no slot.
std::optional<std::deque<fs_read_param>> locate_read(const tmp_file& file, uint32_t first_unit,
                                                     std::span<uint8_t> buffer) {
  const uint64_t start = get_data_pos_from_index(first_unit);
  std::deque<fs_read_param> reads;
  if (!file.index) {
    reads.push_back({.buffer = buffer, .offset = start});
    return reads;
  }
  for (const block_part& part : fm_generate_block_list(file.layout, {start, buffer.size()})) {
    const auto slot = fm_get_cfg_disk_block_index(*file.index, part.block);
    if (!slot) return std::nullopt;
    reads.push_back(
        {.buffer = buffer.first(part.length), .offset = file.layout.start_of_slot(*slot) + part.offset});
    buffer = buffer.subspan(part.length);
  }
  if (reads.empty() || !buffer.empty()) return std::nullopt;
  return reads;
}

void locate_write(tmp_file& file, const range_data_buffer& piece, std::vector<fs_write_param>& writes) {
  std::span<const uint8_t> data = piece.data();
  if (!file.index) {
    writes.push_back({.data = data, .offset = piece.offset()});
    return;
  }
  for (const block_part& part : fm_generate_block_list(file.layout, {piece.offset(), data.size()})) {
    const uint32_t slot = take_block_slot(*file.index, part.block);
    writes.push_back(
        {.data = data.first(part.length), .offset = file.layout.start_of_slot(slot) + part.offset});
    data = data.subspan(part.length);
  }
}

// Whether the first request moves on. A failure leaves it to be posted again, until its attempts are used up.
template <typename Request>
bool accept_completion(request_queue<Request>& queue, result code) {
  queue.in_flight = false;
  Request& request = queue.requests.front();
  if (request.outcome) return false;
  request.failures = code == SUCCESS ? 0 : request.failures + 1;
  if (request.failures == MAX_ATTEMPTS) request.outcome = code;
  return code == SUCCESS;
}

template <typename Request>
bool can_start(const request_queue<Request>& queue) {
  return !queue.in_flight && !queue.requests.empty() && !queue.requests.front().outcome;
}

template <typename Request>
std::optional<Request> take_ended(request_queue<Request>& queue) {
  if (queue.in_flight || queue.requests.empty() || !queue.requests.front().outcome) return std::nullopt;
  std::optional<Request> ended{std::move(queue.requests.front())};
  queue.requests.pop_front();
  return ended;
}

template <typename Request>
void withdraw(request_queue<Request>& queue, result code) {
  for (Request& request : queue.requests) request.outcome = request.outcome.value_or(code);
}

// `in_place_end`: where the batch ends, if a file of blocks wrote it in place; else 0.
void on_pieces_written(tmp_file& file, size_t end, uint64_t in_place_end, result code) {
  if (!accept_completion(file.writes, code)) {
    if (file.index) keep_block_slots(*file.index, file.written_slots);
    return;
  }
  if (in_place_end > file.in_place_end) {
    file.in_place_end = in_place_end;
    // The sizes came while it was in flight.
    if (file.index) take_in_place_slots(*file.index, file.layout, in_place_end);
  }
  if (file.index) file.written_slots = file.index->used_slots;
  write_request& request = file.writes.requests.front();
  while (request.pieces_written < end) request.pieces[request.pieces_written++].buffer.reset();
  if (end == request.pieces.size()) request.outcome = SUCCESS;
}

void start_write(tmp_file& file) {
  const write_request& request = file.writes.requests.front();
  fs_write_list_param batch;
  size_t end = request.pieces_written;
  for (uint32_t units = 0; end < request.pieces.size(); ++end) {
    units += request.pieces[end].units.num;
    if (units > MAX_MERGE_RANGE_NUM && end > request.pieces_written) break;
    locate_write(file, request.pieces[end], batch.writes);
  }
  uint64_t in_place_end = 0;
  if (file.mode == write_mode::block_index && !file.index) {
    for (const fs_write_param& write : batch.writes)
      in_place_end = std::max<uint64_t>(in_place_end, write.offset + write.data.size());
  }
  file.writes.in_flight = true;
  post_file_operation(
      file, file.descriptor.get(), std::move(batch),
      [&file, end, in_place_end](auto&, result code) { on_pieces_written(file, end, in_place_end, code); });
}

void start_read(tmp_file& file) {
  file.reads.in_flight = true;
  const fs_read_param& part = file.reads.requests.front().parts.front();
  post_file_operation(file, file.descriptor.get(), part, [&file](auto&, result code) {
    if (!accept_completion(file.reads, code)) return;
    read_request& request = file.reads.requests.front();
    request.parts.pop_front();
    if (request.parts.empty()) request.outcome = SUCCESS;
  });
}

}  // namespace

void withdraw_transfers(tmp_file& file, result write_code, result read_code) {
  withdraw(file.writes, write_code);
  withdraw(file.reads, read_code);
}

void report_ended_transfers(tmp_file& file) {
  while (auto request = take_ended(file.writes)) {
    const range_list units = get_range_list_from_buffer_list(request->pieces);
    request->pieces.clear();
    request->on_written(units, *request->outcome);
  }
  while (const auto request = take_ended(file.reads)) request->on_read(*request->outcome);
}

void start_transfers(tmp_file& file) {
  if (can_start(file.writes) && !file.growing) start_write(file);
  if (can_start(file.reads)) start_read(file);
}

result fm_file_write_buffer_list(tmp_file& file, buffer_list& pieces, write_callback on_written) {
  if (file.closing) return FM_ERR_REFUSED;
  file.writes.requests.push_back({.pieces = std::exchange(pieces, {}), .on_written = std::move(on_written)});
  schedule_advance(file);
  return SUCCESS;
}

result fm_file_asyn_read_buffer(tmp_file& file, uint32_t first_unit, std::span<uint8_t> buffer,
                                file_callback on_read) {
  auto parts = locate_read(file, first_unit, buffer);
  if (file.closing || !parts) return FM_ERR_REFUSED;
  file.reads.requests.push_back({.parts = std::move(*parts), .on_read = std::move(on_read)});
  schedule_advance(file);
  return SUCCESS;
}

result fm_file_syn_read_buffer(const tmp_file& file, uint32_t first_unit, std::span<uint8_t> buffer) {
  const auto parts = locate_read(file, first_unit, buffer);
  if (!parts) return FM_ERR_REFUSED;
  file_handle descriptor;
  DRAVEX_TRY(ka_open_ex(file.full_path(), open_mode::READ_WRITE, descriptor));
  for (const fs_read_param& part : *parts) {
    const result code = ka_pread_all(descriptor.get(), part.buffer, part.offset);
    DRAVEX_TRY(code == END_OF_FILE ? FM_ERR_SHORT_READ : code);
  }
  return SUCCESS;
}

}  // namespace dravex
