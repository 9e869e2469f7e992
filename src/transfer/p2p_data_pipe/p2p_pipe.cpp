// A P2P pipe's conversation with its peer: the handshake, the spans that the peer offers, one request per
// data unit with at most twelve outstanding, and the data of the answers straight into the task's buffers.
#include <algorithm>
#include <chrono>

#include "core/connect_manager/pipe_interface.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"
#include "platform/os/identity.h"
#include "platform/os/version.h"
#include "transfer/p2p_data_pipe/p2p_data_pipe.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"
#include "transfer/p2p_transfer_layer/ptl_wire.h"
#include "transfer/p2p_transfer_layer/udt/udt_device.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr size_t MAX_OUTSTANDING = 12;
constexpr auto KEEPALIVE = 2min;
constexpr auto BUFFER_RETRY = 1s;
// A running download that starts at the same unit as a new assignment may overrun it by this many
// units before p2p_pipe_change_ranges replaces it.
constexpr uint32_t UNITS_OF_SLACK = 2;

p2p_resource& peer_of(p2p_data_pipe& pipe) {
  return static_cast<p2p_resource&>(*pipe.source);
}

// The size that the interface reports wins; while that is 0, the peer's own figure stands in. The
// result is 0 when there is no source either.
uint64_t file_size_of(p2p_data_pipe& pipe) {
  const uint64_t known = pi_get_file_size(pipe);
  return known != 0 || pipe.source == nullptr ? known : peer_of(pipe).file_size;
}

std::string own_peer_id() {
  std::string id;
  ignore_result(get_peerid(id));
  return id;
}

// In on_data the buffer has already been moved out, so this only resets the counters there. On a
// choke or a cancel_resp it throws away a partly filled unit and stops a pending buffer retry.
void free_unit(p2p_data_pipe& pipe) {
  pipe.unit.reset();
  pipe.unit_length = 0;
  pipe.unit_received = 0;
  pipe.buffer_timer.cancel();
}

// Failure is recorded in the state and not returned, so code that calls a void helper must test
// failed() before it touches the pipe again.
void fail(p2p_data_pipe& pipe, result code) {
  pipe.state = pipe_state::failure;
  if (pipe.source) pipe.source->last_error = code;
  pipe.keepalive_timer.cancel();
  pipe.buffer_timer.cancel();
}

bool failed(const p2p_data_pipe& pipe) {
  return pipe.state == pipe_state::failure;
}

// Only one command is with the device at a time. While it is, further ones wait in the queue until
// on_send takes them out.
result send(p2p_data_pipe& pipe, p2p_command type, std::vector<uint8_t> command) {
  if (pipe.sending) return p2p_push_sending_cmd(pipe.queue, type, std::move(command));
  DRAVEX_TRY(ptl_send(*pipe.device, command));
  pipe.sending = true;
  return SUCCESS;
}

// The phase tells on_recv how to interpret the bytes that arrive, so it is set together with the
// read that it describes.
void read(p2p_data_pipe& pipe, p2p_read_phase phase, size_t length) {
  pipe.phase = phase;
  if (const result code = ptl_recv(*pipe.device, read_kind::command, length); code != SUCCESS)
    fail(pipe, code);
}

void read_head(p2p_data_pipe& pipe) {
  pipe.frame.clear();
  read(pipe, p2p_read_phase::head, FRAME_HEAD_SIZE);
}

void set_state(p2p_data_pipe& pipe, pipe_state state) {
  // Entering the state that the pipe is already in keeps the old time, so state_time tells when
  // the present state began.
  if (pipe.state != state) pipe.state_time = ka_monotonic_ms();
  pipe.state = state;
}

// The uncompleted ranges hold what has yet to be requested; the download range holds what is
// requested and not yet complete, with one entry in requests for each of its units.
result request_data(p2p_data_pipe& pipe) {
  if (pipe.cancel_pending || pipe.state != pipe_state::downloading) return SUCCESS;
  range head = dp_get_uncomplete_ranges_head_range(pipe);
  if (head.num == 0) {
    pi_notify_dispatch_data_finish(pipe);
    return SUCCESS;
  }
  range current = dp_get_download_range(pipe);
  // The download range is a single run, so outstanding requests can only be extended by the unit
  // right after it. With {10, 5} under way the head must start at 15; any other head waits until
  // the requests have drained.
  if (!pipe.requests.empty() && head.index != current.index + current.num) return SUCCESS;
  if (pipe.requests.empty()) current = {head.index, 0};
  const uint64_t size = file_size_of(pipe);
  while (pipe.requests.size() < MAX_OUTSTANDING && head.num > 0) {
    DRAVEX_TRY(
        send(pipe, p2p_command::request,
             build_request_cmd(get_data_pos_from_index(head.index), range_to_length({head.index, 1}, size))));
    pipe.last_data_time = ka_monotonic_ms();
    pipe.requests.push_back(head.index);
    ++current.num;
    ++head.index;
    --head.num;
  }
  // With {10, 5} under way and a head of {15, 20}, seven requests fill the twelve places: the
  // download range becomes {10, 12} and the next head starts at 22.
  dp_set_download_range(pipe, current);
  dp_delete_uncomplete_ranges(pipe, current);
  return SUCCESS;
}

void request_or_fail(p2p_data_pipe& pipe) {
  if (const result code = request_data(pipe); code != SUCCESS) fail(pipe, code);
}

void start_keepalive(p2p_data_pipe& pipe) {
  // A keepalive that cannot be sent does not fail the pipe. The timer runs until fail() cancels
  // it.
  pipe.keepalive_timer.start_repeating(KEEPALIVE, [&pipe] {
    ignore_result(send(pipe, p2p_command::keepalive, build_empty_cmd(p2p_command::keepalive)));
  });
}

result on_handshake_resp(p2p_data_pipe& pipe) {
  p2p_handshake_resp response;
  DRAVEX_TRY(extract_handshake_resp_cmd(pipe.frame, response));
  if (response.result_value == HANDSHAKE_PEER_BUSY) return P2P_ERR_PEER_BUSY;
  if (response.result_value != HANDSHAKE_ACCEPTED) return P2P_ERR_FILE_REFUSED;
  start_keepalive(pipe);
  // An error returned here reaches fail() through handle_frame's caller, which also stops the
  // keepalive just started.
  if (pipe.source == nullptr || !p2p_task_exists(peer_of(pipe).gcid)) return FAILURE;
  return send(pipe, p2p_command::interested, build_interested_cmd());
}

void unchoke(p2p_data_pipe& pipe) {
  pipe.ever_unchoked = true;
  set_state(pipe, pipe_state::downloading);
  pipe.last_data_time = ka_monotonic_ms();
  // The unchoke may come before the peer has told its spans. Nothing is requested then, and
  // on_interested_resp makes the first request.
  if (!pipe.can_download.empty()) request_or_fail(pipe);
}

result on_interested_resp(p2p_data_pipe& pipe) {
  std::vector<p2p_span> spans;
  DRAVEX_TRY(extract_interested_resp_cmd(pipe.frame, spans));
  // Each answer replaces the earlier offer as a whole. The uncompleted ranges are adjusted to it
  // before anything is requested, since request_data takes its units from them.
  pipe.can_download.clear();
  const uint64_t size = file_size_of(pipe);
  for (const p2p_span& span : spans) {
    const range units = pos_length_to_range2(span.position, span.length, size);
    if (units.num > 0) dp_add_can_download_ranges(pipe, units);
  }
  dp_adjust_uncomplete_2_can_download_ranges(pipe);
  if (pipe.peer_version < WITH_DATA_TRAILER) {
    unchoke(pipe);  // an older peer has no unchoke of its own
  } else if (pipe.state == pipe_state::downloading && dp_get_download_range(pipe).num == 0) {
    return request_data(pipe);
  }
  return SUCCESS;
}

// The requests and the download range are emptied together, because request_data relies on them
// describing the same units.
void choke(p2p_data_pipe& pipe) {
  set_state(pipe, pipe_state::choked);
  dp_set_download_range(pipe, {});
  pipe.requests.clear();
  free_unit(pipe);
}

result handle_frame(p2p_data_pipe& pipe) {
  // The command type is the last byte of the head, so this works for frames with and without a
  // body.
  switch (static_cast<p2p_command>(pipe.frame[FRAME_HEAD_SIZE - 1])) {
    case p2p_command::handshake:
      return send(
          pipe, p2p_command::handshake_resp,
          build_handshake_resp_cmd(HANDSHAKE_NOT_EXPECTED, own_peer_id(), PRODUCT_ID, !ptl_is_in_nat()));
    case p2p_command::handshake_resp: return on_handshake_resp(pipe);
    case p2p_command::interested:
      return send(pipe, p2p_command::interested_resp, build_interested_resp_cmd());
    case p2p_command::interested_resp: return on_interested_resp(pipe);
    case p2p_command::cancel:
      return send(pipe, p2p_command::cancel_resp, build_empty_cmd(p2p_command::cancel_resp));
    // From here on, arriving data belongs to new requests. keep_data has to be set again because
    // peers older than WITH_DATA_POSITION send no position from which on_data_head could decide
    // it.
    case p2p_command::cancel_resp:
      free_unit(pipe);
      pipe.cancel_pending = false;
      pipe.keep_data = true;
      return request_data(pipe);
    case p2p_command::quit: return P2P_ERR_PEER_QUIT;
    case p2p_command::choke: choke(pipe); return SUCCESS;
    case p2p_command::unchoke: unchoke(pipe); return SUCCESS;
    case p2p_command::fin: return send(pipe, p2p_command::fin_resp, build_empty_cmd(p2p_command::fin_resp));
    // An unknown command is skipped and the conversation goes on.
    default: return SUCCESS;
  }
}

void on_head(p2p_data_pipe& pipe) {
  const frame_head head = *read_frame_head(pipe.frame);
  pipe.peer_version = head.version;
  const uint64_t size = head.frame_size();
  // The lower bound also keeps the subtraction that gives the body's length from wrapping around.
  if (head.version < P2P_MIN_PEER_VERSION || size > P2P_MAX_FRAME || size < FRAME_HEAD_SIZE) {
    return fail(pipe, FAILURE);
  }
  pipe.frame_length = head.length;
  // An answer with data is not gathered in frame like other commands; it is read piece by piece,
  // starting with its result byte.
  if (head.type == static_cast<uint8_t>(p2p_command::request_resp))
    return read(pipe, p2p_read_phase::data_result, 1);
  if (size == FRAME_HEAD_SIZE) {
    if (const result code = handle_frame(pipe); code != SUCCESS) return fail(pipe, code);
    // An unchoke can fail the pipe while handle_frame still returns SUCCESS, hence the second
    // test.
    if (!failed(pipe)) read_head(pipe);
    return;
  }
  read(pipe, p2p_read_phase::body, static_cast<size_t>(size - FRAME_HEAD_SIZE));
}

void read_data(p2p_data_pipe& pipe, uint32_t length);

// Waits for the data manager to grant a buffer, then reads what waited.
void retry_buffer(p2p_data_pipe& pipe) {
  // No read is pending during the wait, so the peer's data stays with the device. The timer fires
  // once, and read_data starts it again if there is still no buffer.
  pipe.buffer_timer.start_once(BUFFER_RETRY, [&pipe] {
    if (failed(pipe) || pipe.interface == nullptr) return;
    read_data(pipe, pipe.waiting_bytes);
  });
}

void read_data(p2p_data_pipe& pipe, uint32_t length) {
  // The buffer is fetched when the first bytes of a unit are due and kept until the unit is full,
  // which may take several answers.
  if (pipe.keep_data && !pipe.unit) {
    const range current = dp_get_download_range(pipe);
    pipe.unit_length = static_cast<uint32_t>(range_to_length({current.index, 1}, file_size_of(pipe)));
    const result code = pi_get_data_buffer(pipe, pipe.unit_length, pipe.unit);
    if (code == OUT_OF_MEMORY || code == DM_ERR_BUFFER_POOL_FULL) {
      pipe.buffer_wait = true;
      pipe.waiting_bytes = length;
      return retry_buffer(pipe);
    }
    if (code != SUCCESS) return fail(pipe, code);
    pipe.buffer_wait = false;
    pipe.unit_received = 0;
  }
  // The peer chooses the length, so it must fit both the rest of the unit and the buffer. With
  // 12000 of 16384 bytes received, at most 4384 more are accepted. Data that will be dropped needs
  // no such room.
  if (pipe.keep_data &&
      (length > pipe.unit_length - pipe.unit_received || length > pipe.unit.size() - pipe.unit_received)) {
    return fail(pipe, FAILURE);
  }
  pipe.frame.clear();
  pipe.phase = p2p_read_phase::data;
  if (const result code = ptl_recv(*pipe.device, read_kind::data, length); code != SUCCESS) fail(pipe, code);
}

void on_data_head(p2p_data_pipe& pipe, uint64_t position, uint32_t length) {
  if (length == 0 || length > P2P_MAX_FRAME) return fail(pipe, FAILURE);
  // Answers to cancelled requests are still read, so that the next head is found where it belongs,
  // but their bytes are dropped.
  if (pipe.cancel_pending) {
    pipe.keep_data = false;
  } else if (pipe.peer_version >= WITH_DATA_POSITION) {
    const range current = dp_get_download_range(pipe);
    // Only the very next missing byte is accepted. If the current unit begins at 1000000 and 4096
    // bytes are in, the position must be 1004096; data from elsewhere is read and dropped.
    pipe.keep_data =
        current.num > 0 && position == get_data_pos_from_index(current.index) + pipe.unit_received;
  }
  read_data(pipe, length);
}

void after_data(p2p_data_pipe& pipe) {
  // The trailer's content is ignored, but it must be consumed, or its bytes would be taken for the
  // next head.
  if (pipe.peer_version < WITH_DATA_TRAILER) return read_head(pipe);
  read(pipe, p2p_read_phase::trailer, DATA_TRAILER);
}

void on_data(p2p_data_pipe& pipe, std::span<const uint8_t> bytes) {
  // Dropped bytes count towards the speed too.
  add_speed_record(pipe.speed, bytes.size());
  if (!pipe.keep_data) return after_data(pipe);
  std::ranges::copy(bytes, pipe.unit.bytes().begin() + pipe.unit_received);
  pipe.unit_received += static_cast<uint32_t>(bytes.size());
  pipe.last_data_time = ka_monotonic_ms();
  if (pipe.unit_received == pipe.unit_length) {
    if (pipe.cancel_pending) {
      free_unit(pipe);
    } else {
      const range current = dp_get_download_range(pipe);
      range_data_buffer piece{{current.index, 1}, pipe.unit_length, std::move(pipe.unit)};
      free_unit(pipe);
      // Answers are taken in the order of the requests, so the full unit belongs to the oldest
      // one. A download range of {10, 12} becomes {11, 11}, and the free place lets request_data
      // ask for unit 22.
      if (!pipe.requests.empty()) pipe.requests.pop_front();
      dp_set_download_range(pipe, current.num > 1 ? range{current.index + 1, current.num - 1} : range{});
      if (const result code = pi_put_data(pipe, std::move(piece)); code != SUCCESS) return fail(pipe, code);
      request_or_fail(pipe);
      if (failed(pipe)) return;
    }
  }
  after_data(pipe);
}

}  // namespace

void p2p_data_pipe::on_connect(ptl_device& /*connected*/, result code) {
  if (code == PTL_ERR_TCP_CONNECT_FAILED && source != nullptr) {
    // The peer may still be reached on its UDP port.
    const p2p_resource& peer = peer_of(*this);
    // The same device object gets a second attempt over UDT, and the state stays connecting until
    // its outcome is reported to on_connect.
    ptl_close_device(*device);
    const udt_id id{.src_port = udt_generate_source_port(), .peer_hash = udt_hash_peerid(peer.peer_id)};
    if (const result made = udt_device_create(device->udt, id, *device); made != SUCCESS)
      return fail(*this, made);
    device->kind = ptl_kind::udt;
    device->connect_type = ptl_connect_type::direct_udt;
    udt_device_connect(*device->udt, {.port = ka_htons(peer.udp_port), .address = peer.address});
    return;
  }
  if (failed(*this)) return;
  if (code != SUCCESS) return fail(*this, code);
  set_state(*this, pipe_state::choked);
  read_head(*this);
  if (failed(*this)) return;
  const p2p_resource& peer = peer_of(*this);
  p2p_handshake handshake{.pipe_id = pipe_id,
                          .gcid = peer.gcid,
                          .file_size = peer.file_size,
                          .peer_id = own_peer_id(),
                          .local_address = ka_inet_ntoa(ka_get_local_ip()),
                          .tcp_port = ptl_get_local_tcp_port(),
                          .product_id = PRODUCT_ID,
                          .is_public = !ptl_is_in_nat()};
  // The handshake goes straight to the device: the sending queue has no rule for this type and
  // would refuse it.
  if (const result sent = ptl_send(*device, build_handshake_cmd(handshake)); sent != SUCCESS)
    return fail(*this, sent);
  sending = true;
}

void p2p_data_pipe::on_send(ptl_device& /*connected*/, result code, size_t /*length*/) {
  if (code != SUCCESS) return fail(*this, code);
  sending = false;
  if (failed(*this)) return;
  // The queue gives commands out by kind, not by arrival, so a waiting cancel leaves before a
  // waiting request.
  if (auto next = p2p_pop_sending_cmd(queue)) {
    if (const result sent = ptl_send(*device, *next); sent != SUCCESS) return fail(*this, sent);
    sending = true;
  }
}

void p2p_data_pipe::on_recv(ptl_device& /*connected*/, read_kind /*kind*/, result code,
                            std::span<const uint8_t> bytes) {
  if (failed(*this)) return;
  if (code != SUCCESS) return fail(*this, code);
  // A plain command goes from head to body and back. An answer goes through data_result,
  // data_head, data and trailer; peers below the version limits skip data_head or trailer.
  switch (phase) {
    case p2p_read_phase::head: frame.assign(bytes.begin(), bytes.end()); return on_head(*this);
    case p2p_read_phase::body:
      frame.insert(frame.end(), bytes.begin(), bytes.end());
      if (const result handled = handle_frame(*this); handled != SUCCESS) return fail(*this, handled);
      if (!failed(*this)) read_head(*this);
      return;
    case p2p_read_phase::data_result:
      if (bytes.front() != 0) return fail(*this, P2P_ERR_REQUEST_REFUSED);
      if (peer_version >= WITH_DATA_POSITION)
        return read(*this, p2p_read_phase::data_head, DATA_HEAD_AFTER_RESULT);
      return on_data_head(*this, 0, frame_length - 2);  // the type and result bytes precede the data
    case p2p_read_phase::data_head: {
      byte_reader in{bytes};
      // The position comes before the length on the wire, so the two reads must keep this order.
      const uint64_t position = in.le64();
      return on_data_head(*this, position, in.le32());
    }
    case p2p_read_phase::data: return on_data(*this, bytes);
    case p2p_read_phase::trailer: return read_head(*this);
  }
}

result p2p_pipe_open(p2p_data_pipe& pipe) {
  set_state(pipe, pipe_state::connecting);
  // A device that the pipe already has is used again. The outcome of the connect arrives in
  // on_connect.
  if (!pipe.device) DRAVEX_TRY(ptl_create_device(pipe.device, pipe));
  const p2p_resource& peer = peer_of(pipe);
  return ptl_connect(*pipe.device, peer.capability, peer.peer_id, peer.address, peer.tcp_port, peer.udp_port);
}

result p2p_pipe_change_ranges(p2p_data_pipe& pipe, range units, bool cancel) {
  if (pipe.state != pipe_state::downloading) return SUCCESS;
  const range current = dp_get_download_range(pipe);
  // With {10, 12} under way, a new {10, 10} changes nothing, since 12 is within 10 plus the slack
  // of 2. A new {10, 9} is acted on.
  if (current.num > 0 && current.index == units.index && current.num <= units.num + UNITS_OF_SLACK)
    return SUCCESS;
  pipe.uncompleted.clear();
  dp_add_uncomplete_ranges(pipe, units);
  // While a cancel is unanswered the new units are only noted; the cancel_resp starts their
  // requests.
  if (pipe.cancel_pending) return SUCCESS;
  if (!cancel) {
    request_or_fail(pipe);
    return SUCCESS;
  }
  // The bookkeeping changes only once the cancel is sent or queued. Queuing it also removes
  // requests that have not left. A partly filled unit stays until the cancel_resp frees it.
  DRAVEX_TRY(send(pipe, p2p_command::cancel, build_empty_cmd(p2p_command::cancel)));
  pipe.requests.clear();
  pipe.cancel_pending = true;
  dp_set_download_range(pipe, {});
  pipe.keep_data = false;
  return SUCCESS;
}

result p2p_handle_passive_connect(p2p_data_pipe& pipe) {
  set_state(pipe, pipe_state::choked);
  read_head(pipe);
  // This must be the first command sent, as the queue has no rule for a handshake_resp. The
  // interested after it may wait in the queue.
  DRAVEX_TRY(send(pipe, p2p_command::handshake_resp,
                  build_handshake_resp_cmd(HANDSHAKE_ACCEPTED, own_peer_id(), PRODUCT_ID, !ptl_is_in_nat())));
  return send(pipe, p2p_command::interested, build_interested_cmd());
}

}  // namespace dravex
