// Uploads to the peers of eMule pipes: blocks read from the file and sent under the process's send slots.
#include "emule/emule_upload.h"

#include <algorithm>

#include "emule/emule_peer_messages.h"
#include "platform/containers/range.h"

namespace dravex {
namespace {

struct send_slots {
  uint32_t in_flight = 0;
  std::deque<std::weak_ptr<emule_upload>> waiting;
};

send_slots& slots() {
  static send_slots state;
  return state;
}

void serve_next(emule_upload& upload);
void read_on(emule_upload& upload);

void send_current(emule_upload& upload) {
  const result code = upload.hooks.send(upload.message);
  if (code == EMULE_NO_SEND_SLOT) {
    upload.waiting_for_slot = true;
    return;
  }
  if (code != SUCCESS) return upload.hooks.failed(code);
  upload.pending.erase(*upload.current);
  upload.current.reset();
  upload.message.clear();
  serve_next(upload);
}

// Copies from the unit in hand what continues the message.
void fill(emule_upload& upload) {
  const uint64_t next = upload.current->start + (upload.message.size() - upload.head_bytes);
  const uint64_t unit_start = get_data_pos_from_index(*upload.unit);
  const uint64_t left = upload.head_bytes + upload.current->length - upload.message.size();
  if (next < unit_start || next >= unit_start + upload.unit_bytes.size()) return;
  const uint64_t offset = next - unit_start;
  const auto from = upload.unit_bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto count = static_cast<std::ptrdiff_t>(std::min<uint64_t>(left, upload.unit_bytes.size() - offset));
  upload.message.insert(upload.message.end(), from, from + count);
}

bool is_full(const emule_upload& upload) {
  return upload.message.size() == upload.head_bytes + upload.current->length;
}

void read_on(emule_upload& upload) {
  while (!is_full(upload)) {
    const uint64_t next = upload.current->start + (upload.message.size() - upload.head_bytes);
    const auto wanted = static_cast<uint32_t>(next / DATA_UNIT_SIZE);
    // Consecutive messages of one unit are filled from the unit in hand.
    if (upload.unit != wanted) {
      upload.unit = wanted;
      upload.unit_bytes.resize(static_cast<size_t>(range_to_length({wanted, 1}, upload.file_size)));
      const std::weak_ptr<emule_upload> alive = upload.weak_from_this();
      const result code = upload.hooks.read_unit(wanted, upload.unit_bytes, [alive](result done) {
        const std::shared_ptr<emule_upload> held = alive.lock();
        if (!held || !held->reading) return;
        held->reading = false;
        // What a failed read left in the buffer is nobody's data.
        if (done != SUCCESS) return held->hooks.failed(done);
        fill(*held);
        read_on(*held);
      });
      if (code == READ_PENDING) {
        upload.reading = true;
        return;
      }
      if (code != SUCCESS) {
        upload.unit.reset();
        return upload.hooks.failed(code);
      }
    }
    fill(upload);
  }
  send_current(upload);
}

void serve_next(emule_upload& upload) {
  if (upload.current || upload.reading || upload.requests.empty()) return;
  upload.current = upload.requests.front();
  upload.requests.pop_front();
  upload.message =
      emule_build_sending_part_head(upload.file_hash, upload.current->start, upload.current->length);
  upload.head_bytes = upload.message.size();
  read_on(upload);
}

}  // namespace

std::shared_ptr<emule_upload> emule_upload_create(const md4_digest& file_hash, uint64_t file_size,
                                                  emule_upload_hooks hooks) {
  auto upload = std::make_shared<emule_upload>();
  upload->file_hash = file_hash;
  upload->file_size = file_size;
  upload->hooks = std::move(hooks);
  return upload;
}

void emule_upload_close(std::shared_ptr<emule_upload>& upload) {
  if (upload) upload->reading = false;
  upload.reset();
}

void emule_upload_recv_request(emule_upload& upload, std::span<const std::pair<uint64_t, uint64_t>> blocks) {
  for (const auto& [start, end] : blocks) {
    // A block past the file's end could never be filled.
    if (end <= start || end - start > MAX_UPLOAD_BLOCK_BYTES || end > upload.file_size) continue;
    for (uint64_t at = start; at < end; at += UPLOAD_PIECE_BYTES) {
      const emule_upload::request piece{
          .start = at, .length = static_cast<uint32_t>(std::min<uint64_t>(UPLOAD_PIECE_BYTES, end - at))};
      if (!upload.pending.insert(piece).second) continue;
      upload.requests.push_back(piece);
    }
  }
  if (upload.waiting_for_slot) return;
  serve_next(upload);
}

bool emule_take_send_slot(const std::shared_ptr<emule_upload>& upload, size_t message_bytes) {
  if (message_bytes < LARGE_MESSAGE_BYTES) return true;
  send_slots& state = slots();
  if (state.in_flight >= MAX_LARGE_SENDS) {
    state.waiting.push_back(upload);
    return false;
  }
  ++state.in_flight;
  return true;
}

void emule_return_send_slot(size_t message_bytes) {
  if (message_bytes < LARGE_MESSAGE_BYTES) return;
  send_slots& state = slots();
  if (state.in_flight > 0) --state.in_flight;
  while (state.in_flight < MAX_LARGE_SENDS && !state.waiting.empty()) {
    const std::shared_ptr<emule_upload> next = state.waiting.front().lock();
    state.waiting.pop_front();
    if (!next || !next->waiting_for_slot) continue;
    next->waiting_for_slot = false;
    if (next->current && is_full(*next)) {
      send_current(*next);
    } else {
      serve_next(*next);
    }
  }
}

uint32_t emule_large_sends_in_flight() {
  return slots().in_flight;
}

}  // namespace dravex
