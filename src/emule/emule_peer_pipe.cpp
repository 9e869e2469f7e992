// An eMule peer pipe's conversation: hello, file status, hash set, queue, requests and the data received.
#include "emule/emule_peer_pipe.h"

#include <algorithm>
#include <chrono>

#include "core/connect_manager/admission.h"
#include "core/connect_manager/kinds.h"
#include "core/connect_manager/pipe_interface.h"
#include "emule/emule_module.h"
#include "emule/emule_parts.h"
#include "emule/emule_server.h"
#include "emule/emule_udp_device.h"
#include "platform/os/clock.h"
#include "services/res_query/res_query.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

// Carries one peer connection through both of its roles, downloading from the peer and uploading
// to it. After the hellos, handshake asks about the file, the file status leads to an upload
// request, and the peer answers with a queue rank or an accept, which starts request_data. Reading
// is a chain with one read outstanding: wait_for_head, on_command and handle_frame for messages,
// receive_data and on_data for file data, and back to wait_for_head. Errors end in fail, which
// keeps a queued pipe alive when only its connection closed. Two static lists find pipes for UDP
// answers and for peers calling back.
constexpr auto BUFFER_RETRY = 1s;
constexpr auto REASK_INTERVAL = 30s;
// A peer forgets a place in its queue that has not been asked for over a connection for this long.
constexpr uint32_t QUEUE_PLACE_SECONDS = 300;

void fail(emule_data_pipe& pipe, result code);
void wait_for_head(emule_data_pipe& pipe);
void request_data(emule_data_pipe& pipe);

// The pipes that wait in a peer's queue, and those that wait for a peer to call them back.
struct pipe_lists {
  // Plain pointers that own nothing. A pipe must leave both lists before it is destroyed, which
  // emule_pipe_close sees to; otherwise the lookups below would follow a dangling pointer.
  std::vector<emule_data_pipe*> queued;
  std::vector<emule_data_pipe*> awaiting_call;
};

pipe_lists& lists() {
  static pipe_lists state;
  return state;
}

void join(std::vector<emule_data_pipe*>& list, emule_data_pipe& pipe) {
  // A peer may send its rank many times, and each one joins the pipe again, so a pipe that is
  // already listed is not added twice.
  if (std::ranges::find(list, &pipe) == list.end()) list.push_back(&pipe);
}

void leave(std::vector<emule_data_pipe*>& list, emule_data_pipe& pipe) {
  std::erase(list, &pipe);
}

const emule_peer_resource& peer_of(const emule_data_pipe& pipe) {
  // The cast holds because emule_pipe_create takes nothing but an emule_peer_resource as the
  // source.
  return static_cast<const emule_peer_resource&>(*pipe.source);
}

// Where the peer hears UDP: its address and the port that its hello announced.
ka_sockaddr udp_address_of(const emule_data_pipe& pipe) {
  return {.port = ka_htons(emule_peer_udp_port(pipe.peer.tags)), .address = peer_of(pipe).client_id};
}

// Data messages that never went out give their send slots back, or the other uploads would wait for ever.
void return_unsent_slots(const emule_data_pipe& pipe) {
  if (!pipe.device) return;
  // What is still in `sending` has not reached the device's sent callback, which gives back the
  // slots of the messages that went out. This must run before the device is destroyed, since the
  // list goes with it.
  for (const emule_socket_device::outgoing& unsent : pipe.device->sending) {
    if (is_data_message(unsent.message)) emule_return_send_slot(unsent.message.size());
  }
}

// The view only points into `verified`, so the caller's vector must outlive every use of the view.
// That is why callers declare it on a line of its own, before the message is built.
emule_file_view view_of(const emule_data_pipe& pipe, std::vector<uint8_t>& verified) {
  verified.assign(pipe.data.verified.begin(), pipe.data.verified.end());
  return {.file_hash = pipe.data.file_hash, .file_size = pipe.data.file_size, .verified_parts = verified};
}

result send(emule_data_pipe& pipe, std::vector<uint8_t> message) {
  // A pipe has no device while it waits for a callback or keeps its queue place over UDP. Sending
  // then reports SOCKET_CLOSED instead of following a null pointer.
  if (!pipe.device) return SOCKET_CLOSED;
  return emule_socket_device_send(*pipe.device, std::move(message));
}

result send_hash_message(emule_data_pipe& pipe, uint8_t protocol, uint8_t opcode) {
  return send(pipe, emule_build_hash_message(protocol, opcode, pipe.data.file_hash));
}

emule_peer_options options_of(const emule_data_pipe& pipe) {
  return emule_peer_options_of(pipe.peer.tags);
}

// Leaving the download forgets what was asked for and half received, so that the next accept asks afresh.
void forget_request(emule_data_pipe& pipe) {
  const range outstanding = dp_get_download_range(pipe);
  // What was requested but not completed goes back to the uncompleted ranges before the download
  // range is cleared, or those units would belong to neither and not be asked for again. A second
  // call finds an empty range and adds nothing.
  if (!outstanding.empty()) dp_add_uncomplete_ranges(pipe, outstanding);
  dp_set_download_range(pipe, {});
  pipe.filled = 0;
  pipe.unit_buffer.reset();
}

// Needs pipe.peer to be filled in, because the peer's announced options decide whether the file
// name request carries our part bitmap. Both ways into a connection store the hello first.
result handshake(emule_data_pipe& pipe) {
  std::vector<uint8_t> verified;
  DRAVEX_TRY(
      send(pipe, emule_build_file_name_request(view_of(pipe, verified), options_of(pipe).extended_requests)));
  DRAVEX_TRY(send_hash_message(pipe, EDONKEY_PROTOCOL, emule_opcode::SET_REQUESTED_FILE));
  if (EMULE_ENABLE_SOURCE_EXCHANGE)
    DRAVEX_TRY(send_hash_message(pipe, EMULE_PROTOCOL, emule_opcode::SOURCE_REQUEST));
  return SUCCESS;
}

result take_bitmap(emule_data_pipe& pipe, byte_reader& in) {
  range_list units;
  DRAVEX_TRY(emule_read_part_bitmap(in, pipe.data.file_size, units));
  // The new bitmap replaces the old one entirely, and the uncompleted ranges are then cut to it,
  // so that nothing is requested which the peer no longer offers.
  pipe.can_download.clear();
  for (const range run : units) dp_add_can_download_ranges(pipe, run);
  dp_adjust_uncomplete_2_can_download_ranges(pipe);
  return SUCCESS;
}

result on_file_status(emule_data_pipe& pipe, std::span<const uint8_t> payload) {
  byte_reader in{payload};
  DRAVEX_TRY(emule_read_file_hash(in, pipe.data.file_hash));
  DRAVEX_TRY(take_bitmap(pipe, in));
  // Without valid part hashes the parts cannot be verified, so the set is asked of any peer that
  // has at least some data, before the upload request.
  if (!emule_is_part_hash_valid(pipe.data) && !pipe.can_download.empty()) {
    DRAVEX_TRY(send_hash_message(pipe, EDONKEY_PROTOCOL, emule_opcode::HASH_SET_REQUEST));
  }
  if (!pipe.data.aich) DRAVEX_TRY(send_hash_message(pipe, EMULE_PROTOCOL, emule_opcode::AICH_REQUEST));
  // There is no use in queueing at a peer whose data is already here.
  if (range_list_is_contained(pipe.data.file.receiver.received, pipe.can_download)) return SUCCESS;
  // A status that comes while the pipe is queued or downloading only refreshes the ranges; asking
  // for an upload again is left out.
  if (pipe.pipe_state != emule_pipe_state::CONNECTED) return SUCCESS;
  return send_hash_message(pipe, EDONKEY_PROTOCOL, emule_opcode::START_UPLOAD);
}

result on_hash_set(emule_data_pipe& pipe, std::span<const uint8_t> payload) {
  byte_reader in{payload};
  DRAVEX_TRY(emule_read_file_hash(in, pipe.data.file_hash));
  in.le16();  // the count, which the bytes that follow tell as well
  const std::span<const uint8_t> rest = in.bytes(in.remaining());
  // A malformed set is ignored and the pipe lives on, since the peer may still deliver data. 48
  // bytes make three hashes; 50 bytes make none.
  if (!in.ok() || rest.size() % sizeof(md4_digest) != 0) return SUCCESS;
  std::vector<md4_digest> hashes(rest.size() / sizeof(md4_digest));
  for (size_t at = 0; at < hashes.size(); ++at) {
    std::ranges::copy(rest.subspan(at * sizeof(md4_digest), sizeof(md4_digest)), hashes[at].begin());
  }
  emule_set_part_hash(pipe.data, hashes);
  return SUCCESS;
}

result serve_reads(emule_data_pipe& pipe, uint32_t unit, std::span<uint8_t> into,
                   std::function<void(result)> done) {
  return file_info_read_data(pipe.data.file, unit, into, std::move(done));
}

result on_start_upload(emule_data_pipe& pipe, std::span<const uint8_t> payload) {
  byte_reader in{payload};
  DRAVEX_TRY(emule_read_file_hash(in, pipe.data.file_hash));
  // A repeated request keeps the upload that is under way.
  if (!pipe.upload) {
    // The callbacks hold the pipe by reference, so the upload must be closed before the pipe goes
    // away, as emule_pipe_close does.
    pipe.upload = emule_upload_create(
        pipe.data.file_hash, pipe.data.file_size,
        {.read_unit =
             [&pipe](uint32_t unit, std::span<uint8_t> into, std::function<void(result)> done) {
               return serve_reads(pipe, unit, into, std::move(done));
             },
         .send =
             [&pipe](std::vector<uint8_t> message) {
               // A slot is taken before the message is queued and belongs to it from then on. It
               // comes back here when the send fails, through the device's sent callback when the
               // message goes out, or through return_unsent_slots when the connection ends first.
               if (!emule_take_send_slot(pipe.upload, message.size())) return EMULE_NO_SEND_SLOT;
               // Read before the message is moved from, because the slot has to be returned with
               // the same size.
               const size_t bytes = message.size();
               const result code = send(pipe, std::move(message));
               if (code != SUCCESS) emule_return_send_slot(bytes);
               return code;
             },
         .failed = [&pipe](result code) { fail(pipe, code); }});
  }
  return send(pipe, emule_build_bare(emule_opcode::ACCEPT_UPLOAD));
}

// Only bytes of verified parts leave this host: what is not verified may be a server's corruption.
bool is_verified(const emule_data_pipe& pipe, const emule_data_block& block) {
  if (block.end <= block.start || block.end > pipe.data.file_size) return false;
  // The end is exclusive, so the last byte decides the last part. A block from 9,720,000 to
  // 9,730,000 needs both part 0 and part 1 verified.
  const uint64_t last = (block.end - 1) / EMULE_PART_SIZE;
  for (uint64_t part = block.start / EMULE_PART_SIZE; part <= last; ++part) {
    if (part >= pipe.data.verified.size() || !pipe.data.verified[part]) return false;
  }
  return true;
}

result on_request_parts(emule_data_pipe& pipe, std::span<const uint8_t> payload, bool wide) {
  if (!pipe.upload) return SUCCESS;
  std::array<emule_data_block, 3> blocks;
  DRAVEX_TRY(emule_read_request_parts(payload, wide, pipe.data.file_hash, blocks));
  std::array<std::pair<uint64_t, uint64_t>, 3> asked{};
  // A refused block becomes the empty pair 0 to 0 instead of failing the pipe. The unused blocks
  // of a request, which peers fill with zeros, end up the same way.
  std::ranges::transform(blocks, asked.begin(), [&pipe](const emule_data_block& block) {
    return is_verified(pipe, block) ? std::pair{block.start, block.end} : std::pair<uint64_t, uint64_t>{};
  });
  emule_upload_recv_request(*pipe.upload, asked);
  return SUCCESS;
}

void on_queue_rank(emule_data_pipe& pipe, uint32_t rank) {
  pipe.queue_rank = rank;
  if (pipe.pipe_state == emule_pipe_state::DOWNLOADING) forget_request(pipe);
  emule_pipe_change_state(pipe, emule_pipe_state::QUEUED);
  // The time of the last rank heard over a connection. on_reask_due measures the age of the queue
  // place from it.
  pipe.last_rank_time = ka_monotonic_seconds();
  join(lists().queued, pipe);
}

uint32_t u32_tag(const emule_tag_list& tags, const char* name) {
  const emule_tag* tag = tags.get(name);
  // A missing tag and a tag of another type both read as 0.
  return tag != nullptr && emule_tag_is_u32(*tag) ? static_cast<uint32_t>(tag->number) : 0;
}

// A peer reachable at its id is a contact for the KAD routing table: tag 0xF9 names its KAD port in the high
// half, and tag 0xFE its KAD version in the low four bits. A table that is not running takes nothing, which
// is no fault of the pipe.
void offer_kad_contact(const emule_hello& peer) {
  if (!EMULE_ENABLE_KAD || peer.client_id < FIRST_HIGH_ID) return;
  // The low half of the same tag is the peer's UDP port. A value of 0x12361240 gives KAD port 4662
  // here and UDP port 4672 in emule_peer_udp_port.
  const auto port = static_cast<uint16_t>(u32_tag(peer.tags, "\xF9") >> 16U);
  const auto version = static_cast<uint8_t>(u32_tag(peer.tags, "\xFE") & 0xFU);
  ignore_result(res_query_add_kad_node(peer.client_id, port, version));
}

result on_hello_answer(emule_data_pipe& pipe, std::span<const uint8_t> payload) {
  // Read into a local first, so that a truncated answer leaves pipe.peer as it was.
  emule_hello hello;
  DRAVEX_TRY(emule_read_hello_answer(payload, hello));
  pipe.peer = std::move(hello);
  offer_kad_contact(pipe.peer);
  return handshake(pipe);
}

// Data messages start the data receive; every other frame is done with once it returns.
result dispatch_edonkey(emule_data_pipe& pipe, std::span<const uint8_t> payload) {
  using namespace emule_opcode;
  byte_reader in{payload};
  switch (pipe.head.opcode) {
    case HELLO_ANSWER: return on_hello_answer(pipe, payload);
    case FILE_NAME_REQUEST: {
      DRAVEX_TRY(emule_read_file_hash(in, pipe.data.file_hash));
      // Peers without extended requests send no bitmap after the hash, so reading one would fail
      // the pipe on a valid message.
      if (options_of(pipe).extended_requests == 0) return SUCCESS;
      DRAVEX_TRY(take_bitmap(pipe, in));
      // The name alone: where the file lies on this host is nobody's business.
      const std::string path = emule_final_path(pipe.data);
      // A path without a slash works too: rfind answers npos, which becomes 0 with the 1 added,
      // and the whole path is the name.
      return send(pipe, emule_build_file_name_answer(pipe.data.file_hash,
                                                     std::string_view{path}.substr(path.rfind('/') + 1)));
    }
    case FILE_NAME_ANSWER: return emule_read_file_hash(in, pipe.data.file_hash);
    case SET_REQUESTED_FILE: {
      const result code = emule_read_file_hash(in, pipe.data.file_hash);
      std::vector<uint8_t> verified;
      DRAVEX_TRY(send(pipe, emule_build_file_status(view_of(pipe, verified))));
      return code;
    }
    case FILE_STATUS: return on_file_status(pipe, payload);
    case HASH_SET_REQUEST:
      DRAVEX_TRY(emule_read_file_hash(in, pipe.data.file_hash));
      // A set that is not yet verified is not passed on. The request stays unanswered and the
      // connection goes on.
      if (!emule_is_part_hash_valid(pipe.data)) return SUCCESS;
      return send(pipe, emule_build_hash_set_answer(pipe.data.file_hash, pipe.data.part_hashes));
    case HASH_SET_ANSWER: return on_hash_set(pipe, payload);
    case START_UPLOAD: return on_start_upload(pipe, payload);
    case ACCEPT_UPLOAD:
      // A repeated accept must not disturb the request that is under way.
      if (pipe.pipe_state == emule_pipe_state::DOWNLOADING) return SUCCESS;
      pipe.queue_rank = NOT_QUEUED;
      leave(lists().queued, pipe);
      // The state has to change before request_data, which does nothing outside DOWNLOADING.
      emule_pipe_change_state(pipe, emule_pipe_state::DOWNLOADING);
      request_data(pipe);
      return SUCCESS;
    case CANCEL_TRANSFER: emule_upload_close(pipe.upload); return SUCCESS;
    case OUT_OF_PARTS:
      if (pipe.pipe_state == emule_pipe_state::DOWNLOADING) forget_request(pipe);
      emule_pipe_change_state(pipe, emule_pipe_state::QUEUED);
      return SUCCESS;
    case QUEUE_RANK: {
      const uint32_t rank = in.le32();
      if (!in.ok()) return in.status();
      // This older form of the rank is ignored during a download, while QUEUE_RANKING in the
      // extension protocol moves even a downloading pipe back to the queue.
      if (pipe.pipe_state != emule_pipe_state::DOWNLOADING) on_queue_rank(pipe, rank);
      return SUCCESS;
    }
    case REQUEST_PARTS: return on_request_parts(pipe, payload, false);
    case FILE_NOT_FOUND: return FAILURE;
    // Unknown opcodes are skipped without harm to the stream, because the whole frame has been
    // read by then.
    default: return SUCCESS;
  }
}

// The peer's own sources become sources of the task.
void add_sources(emule_data_pipe& pipe, std::span<const uint8_t> payload) {
  if (pipe.interface == nullptr || pipe.interface->manager == nullptr) return;
  for (const emule_source& source :
       emule_read_sources_answer(payload, pipe.data.file_hash, options_of(pipe).source_exchange)) {
    ignore_result(cm_add_emule_resource(*pipe.interface->manager, {.address = source.client_id,
                                                                   .tcp_port = source.port,
                                                                   .server_address = source.server_ip,
                                                                   .server_port = source.server_port}));
  }
}

result dispatch_emule(emule_data_pipe& pipe, std::span<const uint8_t> payload) {
  using namespace emule_opcode;
  byte_reader in{payload};
  switch (pipe.head.opcode) {
    case EMULE_INFO: return send(pipe, emule_build_emule_info_answer(emule_get_local_peer().udp_port));
    case FILE_NAME_ANSWER: return emule_read_file_hash(in, pipe.data.file_hash);
    case QUEUE_RANKING: {
      const uint16_t rank = in.le16();
      if (!in.ok()) return in.status();
      on_queue_rank(pipe, rank);
      return SUCCESS;
    }
    case AICH_ANSWER: {
      // The AICH hash is optional, so an answer for another file or a short one is dropped and
      // does not end the pipe.
      if (emule_read_file_hash(in, pipe.data.file_hash) != SUCCESS) return SUCCESS;
      const sha1_digest aich = in.array<sizeof(sha1_digest)>();
      if (in.ok()) emule_set_aich_hash(pipe.data, aich);
      return SUCCESS;
    }
    case WIDE_REQUEST_PARTS: return on_request_parts(pipe, payload, true);
    case SOURCES_ANSWER: add_sources(pipe, payload); return SUCCESS;
    default: return SUCCESS;
  }
}

// The first unit of the download range, while one is outstanding.
std::optional<range> unit_being_filled(const emule_data_pipe& pipe) {
  const range outstanding = dp_get_download_range(pipe);
  if (outstanding.empty()) return std::nullopt;
  return range{outstanding.index, 1};
}

void receive_data(emule_data_pipe& pipe);

void hand_over_unit(emule_data_pipe& pipe, range unit) {
  // The file's last unit may be shorter than 64 KiB, and its length must then stop at the file's
  // end.
  const auto length = static_cast<uint32_t>(range_to_length(unit, pipe.data.file_size));
  const result code =
      pi_put_data(pipe, {.units = unit, .data_length = length, .buffer = std::move(pipe.unit_buffer)});
  // The buffer has been moved away, so the next unit starts from nothing and receive_data fetches
  // a new buffer for it.
  pipe.filled = 0;
  if (code != SUCCESS) return;
  // The range shrinks from the front: units 148 to 150 become 149 to 150. Once it is empty,
  // request_data asks for the next run; until then its call returns at once.
  range outstanding = dp_get_download_range(pipe);
  ++outstanding.index;
  --outstanding.num;
  dp_set_download_range(pipe, outstanding);
  request_data(pipe);
}

// Keeps the bytes that continue the unit being filled, and drops the rest: a peer may send more than it was
// asked for, or send it elsewhere. Answers what waits for a buffer.
std::span<const uint8_t> take_data(emule_data_pipe& pipe, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::optional<range> unit = unit_being_filled(pipe);
    const uint64_t unit_start = unit ? get_data_pos_from_index(unit->index) : 0;
    const uint64_t unit_bytes = unit ? range_to_length(*unit, pipe.data.file_size) : 0;
    // Data is kept only when it starts at the very next byte wanted. With unit 148 starting at
    // 9,699,328 and 10,240 bytes filled, that is byte 9,709,568. Anything else drops the whole
    // rest of the chunk, but data_at still advances so that later bytes keep their true position.
    if (!unit || pipe.data_at != unit_start + pipe.filled || pipe.filled >= unit_bytes) {
      pipe.data_at += bytes.size();
      return {};
    }
    // No buffer for this unit yet. The bytes go back to on_data, which copies them to spill, and
    // data_at stays where they begin.
    if (pipe.unit_buffer.bytes().size() < unit_bytes) return bytes;
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(bytes.size(), unit_bytes - pipe.filled));
    std::ranges::copy(bytes.first(taken), pipe.unit_buffer.bytes().begin() + pipe.filled);
    pipe.filled += static_cast<uint32_t>(taken);
    pipe.data_at += taken;
    bytes = bytes.subspan(taken);
    if (pipe.filled == unit_bytes) hand_over_unit(pipe, *unit);
    // Handing a unit over can send the next request, and a failure there ends the pipe in the
    // middle of this loop.
    if (pipe.pipe_state == emule_pipe_state::FAILED || !pipe.device) return {};
  }
  return {};
}

void on_data(emule_data_pipe& pipe, std::span<const uint8_t> bytes, result code) {
  if (code != SUCCESS || pipe.pipe_state == emule_pipe_state::FAILED) return;
  // data_left counts the bytes still to be read from the socket, data_at the position of the next
  // byte to be placed. While bytes wait in spill the two are apart, so neither can be derived from
  // the other.
  pipe.data_left -= bytes.size();
  pipe.last_data_time = ka_monotonic_ms();
  add_speed_record(pipe.received, bytes.size());
  const std::span<const uint8_t> waiting = take_data(pipe, bytes);
  pipe.spill.assign(waiting.begin(), waiting.end());
  if (!pipe.device || pipe.pipe_state == emule_pipe_state::FAILED) return;
  receive_data(pipe);
}

void receive_data(emule_data_pipe& pipe) {
  // A buffer for the unit, unless the bytes are to be dropped anyway.
  const std::optional<range> unit = unit_being_filled(pipe);
  if (unit && pipe.unit_buffer.bytes().empty()) {
    const result code = pi_get_data_buffer(pipe, DATA_UNIT_SIZE, pipe.unit_buffer);
    if (code == DM_ERR_BUFFER_POOL_FULL || code == OUT_OF_MEMORY) {
      // No read is started while the pool is full, so the connection itself holds the peer back.
      // The timer holds the pipe by reference and has to be cancelled before the pipe is
      // destroyed.
      pipe.buffer_retry.start_once(BUFFER_RETRY, [&pipe] { receive_data(pipe); });
      return;
    }
    if (code != SUCCESS) return fail(pipe, code);
  }
  if (!pipe.spill.empty()) {
    // Spilt bytes come before anything still on the socket, so they are placed first. They are
    // moved into a local because take_data answers a span into them, which must stay valid after
    // spill is emptied.
    const std::vector<uint8_t> spilt = std::exchange(pipe.spill, {});
    const std::span<const uint8_t> waiting = take_data(pipe, spilt);
    if (!pipe.device || pipe.pipe_state == emule_pipe_state::FAILED) return;
    // Still no buffer for them: taken before the pool could refuse, which cannot happen twice in a row.
    if (!waiting.empty()) pipe.data_at += waiting.size();
  }
  // The message is complete and the next bytes on the socket are a frame head again.
  if (pipe.data_left == 0) return wait_for_head(pipe);
  // Never reads past the end of this message, or the next frame's head would be taken for file
  // data.
  const auto length = static_cast<size_t>(std::min<uint64_t>(pipe.data_left, DATA_UNIT_SIZE));
  if (const result code = emule_socket_device_recv(*pipe.device, length, true); code != SUCCESS)
    fail(pipe, code);
}

result start_data(emule_data_pipe& pipe, std::span<const uint8_t> fixed, bool wide) {
  emule_data_block block;
  // `fixed` points into pipe.held, so the block has to be read out before held is cleared on the
  // next line.
  DRAVEX_TRY(emule_read_sending_part(fixed, wide, pipe.head.length, pipe.data.file_hash, block));
  pipe.held.clear();
  // A message without data has nothing to receive, and the next frame follows directly.
  if (block.end == block.start) {
    wait_for_head(pipe);
    return SUCCESS;
  }
  pipe.data_at = block.start;
  pipe.data_left = block.end - block.start;
  receive_data(pipe);
  return SUCCESS;
}

void handle_frame(emule_data_pipe& pipe);

void on_command(emule_data_pipe& pipe, std::span<const uint8_t> bytes, result code) {
  if (code != SUCCESS || pipe.pipe_state == emule_pipe_state::FAILED) return;
  pipe.held.insert(pipe.held.end(), bytes.begin(), bytes.end());
  // Exactly six bytes means that only the head has come. The second read adds at least one byte,
  // so this branch is not entered again for the same frame.
  if (pipe.held.size() == FRAME_HEAD_BYTES) {
    if (const result read = emule_read_frame_head(
            std::span<const uint8_t, FRAME_HEAD_BYTES>{pipe.held.data(), FRAME_HEAD_BYTES}, pipe.head);
        read != SUCCESS) {
      return fail(pipe, read);
    }
    const bool narrow_data =
        pipe.head.protocol == EDONKEY_PROTOCOL && pipe.head.opcode == emule_opcode::SENDING_PART;
    const bool wide_data = pipe.head.opcode == emule_opcode::WIDE_SENDING_PART;
    // Ordinary frames are read whole, data messages only up to their offsets, so that the data can
    // go straight to unit buffers. A narrow data message asks for 30 - 6 = 24 more bytes; a frame
    // of just a hash has length 17 and asks for 16; a bare opcode asks for none and is handled at
    // once.
    const size_t wanted = narrow_data ? DATA_HEAD_BYTES
                          : wide_data ? WIDE_DATA_HEAD_BYTES
                                      : pipe.head.length + FRAME_HEAD_BYTES - 1;
    // A data message's frame may be shorter than its head would be; its offsets then fail to match it.
    const size_t frame_end = pipe.head.length + FRAME_HEAD_BYTES - 1;
    const size_t more = std::min(wanted, frame_end) - FRAME_HEAD_BYTES;
    if (more > 0) {
      if (const result asked = emule_socket_device_recv(*pipe.device, more, false); asked != SUCCESS)
        fail(pipe, asked);
      return;
    }
  }
  handle_frame(pipe);
}

void handle_frame(emule_data_pipe& pipe) {
  const std::span<const uint8_t> payload = std::span{pipe.held}.subspan(FRAME_HEAD_BYTES);
  const bool wide = pipe.head.opcode == emule_opcode::WIDE_SENDING_PART;
  const bool narrow =
      pipe.head.protocol == EDONKEY_PROTOCOL && pipe.head.opcode == emule_opcode::SENDING_PART;
  if (wide || narrow) {
    if (const result started = start_data(pipe, payload, wide); started != SUCCESS) fail(pipe, started);
    // start_data has already set up the next read, so falling through to wait_for_head would start
    // a second one.
    return;
  }
  const result handled = pipe.head.protocol == EDONKEY_PROTOCOL ? dispatch_edonkey(pipe, payload)
                                                                : dispatch_emule(pipe, payload);
  if (handled != SUCCESS) return fail(pipe, handled);
  // The payload lies in pipe.held, which wait_for_head clears, so the next read is started only
  // after dispatch is done. A handler may have failed the pipe while answering SUCCESS, hence the
  // checks.
  if (pipe.device && pipe.pipe_state != emule_pipe_state::FAILED && pipe.data_left == 0) wait_for_head(pipe);
}

void wait_for_head(emule_data_pipe& pipe) {
  pipe.held.clear();
  if (!pipe.device) return;
  if (const result code = emule_socket_device_recv(*pipe.device, FRAME_HEAD_BYTES, false); code != SUCCESS) {
    fail(pipe, code);
  }
}

void request_data(emule_data_pipe& pipe) {
  // One request is outstanding at a time, and this guard lets callers ask freely after each unit.
  if (pipe.pipe_state != emule_pipe_state::DOWNLOADING || !dp_get_download_range(pipe).empty()) return;
  const range head = dp_get_uncomplete_ranges_head_range(pipe);
  // Nothing is left to ask for, so the dispatcher is told; new ranges arrive through
  // emule_pipe_change_ranges.
  if (head.empty()) return pi_notify_dispatch_data_finish(pipe);
  const range asked{head.index, std::min(MAX_UNITS_REQUESTED, head.num)};
  if (const result code =
          send(pipe, emule_build_request_parts(pipe.data.file_hash, asked, pipe.data.file_size));
      code != SUCCESS) {
    return fail(pipe, code);
  }
  // The units move from uncompleted to outstanding only once the request has been accepted for
  // sending, so a failed send loses none of them.
  dp_set_download_range(pipe, asked);
  dp_delete_uncomplete_ranges(pipe, asked);
  pipe.filled = 0;
}

result send_reask(emule_data_pipe& pipe) {
  // The datagram needs an address to go to, which a low id is not, and a peer that announced its
  // options. Without them the place is simply not refreshed, which counts as success.
  if (peer_of(pipe).client_id < FIRST_HIGH_ID || !emule_peer_has_options(pipe.peer.tags)) return SUCCESS;
  const ka_sockaddr to = udp_address_of(pipe);
  if (to.port == 0) return SUCCESS;
  std::vector<uint8_t> verified;
  return emule_udp_sendto(emule_build_reask(view_of(pipe, verified), options_of(pipe).udp), to);
}

void on_reask_due(emule_data_pipe& pipe) {
  // The datagrams do not renew last_rank_time, so they go out every 30 seconds only until 300
  // seconds have passed since the last rank over a connection. The pipe then connects again.
  if (ka_monotonic_seconds() - pipe.last_rank_time < QUEUE_PLACE_SECONDS) {
    ignore_result(send_reask(pipe));
    return;
  }
  // The peer has forgotten our place by now: only a new connection earns one.
  pipe.reask.cancel();
  if (const result code = emule_pipe_open(pipe); code != SUCCESS) fail(pipe, code);
}

// The peer has let the connection go, not our place in its queue.
void keep_place(emule_data_pipe& pipe) {
  emule_upload_close(pipe.upload);
  // Between closing the upload, which could queue more data, and destroying the device, whose list
  // holds the unsent messages.
  return_unsent_slots(pipe);
  pipe.held.clear();
  pipe.spill.clear();
  pipe.data_left = 0;
  pipe.buffer_retry.cancel();
  emule_socket_device_destroy(pipe.device);
  pipe.reask.start_repeating(REASK_INTERVAL, [&pipe] { on_reask_due(pipe); });
}

void fail(emule_data_pipe& pipe, result code) {
  if (pipe.pipe_state == emule_pipe_state::FAILED) return;
  // The device test tells a connection that just closed from a send without any connection, which
  // is a real failure.
  if (code == SOCKET_CLOSED && pipe.pipe_state == emule_pipe_state::QUEUED && pipe.device) {
    return keep_place(pipe);
  }
  emule_upload_close(pipe.upload);
  // Gives the outstanding units back while the pipe still knows them, so that they are not lost
  // with the failure.
  forget_request(pipe);
  pipe.reask.cancel();
  leave(lists().queued, pipe);
  leave(lists().awaiting_call, pipe);
  emule_pipe_change_state(pipe, emule_pipe_state::FAILED);
  pipe.error = code;
  if (pipe.source != nullptr) pipe.source->last_error = code;
  // The device is only closed here, since fail may run inside one of its callbacks; its closed
  // callback destroys it.
  if (pipe.device) emule_socket_device_close(*pipe.device);
  // Last, when the pipe's state and error are complete. Callers such as handle_frame still read
  // the pipe after fail returns, so the receiver must not destroy it on the spot.
  if (pipe.ended) pipe.ended(pipe);
}

}  // namespace

bool is_data_message(std::span<const uint8_t> message) {
  // The opcode is the sixth byte of a frame. Slots are taken and returned by this test and the
  // message size, so it must recognise each message that an upload sends.
  return message.size() > FRAME_HEAD_BYTES &&
         (message[FRAME_HEAD_BYTES - 1] == emule_opcode::SENDING_PART ||
          message[FRAME_HEAD_BYTES - 1] == emule_opcode::WIDE_SENDING_PART);
}

namespace {

emule_socket_device_callbacks device_callbacks(emule_data_pipe& pipe) {
  return {
      .connected =
          [&pipe](result code) {
            if (code != SUCCESS) return;
            emule_pipe_change_state(pipe, emule_pipe_state::CONNECTED);
            if (const result sent = send(pipe, emule_build_hello(emule_get_local_peer())); sent != SUCCESS) {
              return fail(pipe, sent);
            }
            wait_for_head(pipe);
          },
      .sent =
          [](std::vector<uint8_t> message, result /*code*/) {
            // Only data messages of uploads take send slots.
            if (is_data_message(message)) emule_return_send_slot(message.size());
          },
      .received_command = [&pipe](std::span<const uint8_t> bytes,
                                  result code) { on_command(pipe, bytes, code); },
      .received_data = [&pipe](std::span<const uint8_t> bytes, result code) { on_data(pipe, bytes, code); },
      .closed = [&pipe] { emule_socket_device_destroy(pipe.device); },
      .error = [&pipe](result code) { fail(pipe, code); },
  };
}

result open_pipe(data_pipe& pipe) {
  return emule_pipe_open(static_cast<emule_data_pipe&>(pipe));
}

void close_pipe(std::unique_ptr<data_pipe> pipe) {
  emule_pipe_close(static_cast<emule_data_pipe&>(*pipe));
}

result change_pipe_ranges(data_pipe& pipe, range units, bool /*restart*/) {
  return emule_pipe_change_ranges(static_cast<emule_data_pipe&>(pipe), units);
}

}  // namespace

uint32_t get_pipe_speed(data_pipe& pipe) {
  return calculate_speed(static_cast<emule_data_pipe&>(pipe).received);
}

void emule_register_pipe_kind() {
  register_pipe_kind(pipe_type::emule, {.open = open_pipe,
                                        .close = close_pipe,
                                        .change_ranges = change_pipe_ranges,
                                        .get_speed = get_pipe_speed});
}

std::unique_ptr<emule_data_pipe> emule_pipe_create(emule_peer_resource& peer, emule_data_manager& data) {
  return std::make_unique<emule_data_pipe>(peer, data);
}

result emule_pipe_open(emule_data_pipe& pipe) {
  const emule_peer_resource& peer = peer_of(pipe);
  // Three ways to reach a peer. A high id is its address and is connected to over TCP; a low id on
  // our own server is asked to call back if we can be reached; the rest are tried over UDT by user
  // hash. On the callback way no device exists until the peer's hello is accepted.
  if (peer.client_id >= FIRST_HIGH_ID) {
    DRAVEX_TRY(
        emule_socket_device_create(pipe.device, emule_transport_kind::TCP, nullptr, device_callbacks(pipe)));
    DRAVEX_TRY(
        emule_socket_device_connect(*pipe.device, {.port = ka_htons(peer.port), .address = peer.client_id}));
  } else if (emule_get_local_peer().client_id >= FIRST_HIGH_ID &&
             emule_is_local_server(peer.server_ip, peer.server_port)) {
    // A firewalled peer of our own server can still connect to us, once the server asks it to.
    DRAVEX_TRY(emule_server_request_callback(peer.client_id));
    join(lists().awaiting_call, pipe);
  } else {
    if (emule_get_user_id_type(peer.user_hash) != emule_user_kind::THIS_KIND) return FAILURE;
    DRAVEX_TRY(
        emule_socket_device_create(pipe.device, emule_transport_kind::UDT, nullptr, device_callbacks(pipe)));
    DRAVEX_TRY(emule_socket_device_connect(*pipe.device, {}, peer.user_hash));
  }
  emule_pipe_change_state(pipe, emule_pipe_state::CONNECTING);
  return SUCCESS;
}

void emule_pipe_close(emule_data_pipe& pipe) {
  pipe.buffer_retry.cancel();
  pipe.reask.cancel();
  leave(lists().queued, pipe);
  leave(lists().awaiting_call, pipe);
  // The upload is closed first so that it queues nothing more, then the slots of unsent messages
  // are returned, and only then is the device destroyed with its list. The timers and lists above
  // would otherwise lead back to a pipe that is gone.
  emule_upload_close(pipe.upload);
  return_unsent_slots(pipe);
  emule_socket_device_destroy(pipe.device);
}

emule_data_pipe* emule_find_wait_accept_pipe(uint32_t client_id, uint32_t server_ip, uint16_t server_port) {
  for (emule_data_pipe* pipe : lists().awaiting_call) {
    const emule_peer_resource& peer = peer_of(*pipe);
    // A low id is given by a server and means nothing without it, so the server's address and port
    // must match too.
    if (peer.client_id < FIRST_HIGH_ID && peer.client_id == client_id && peer.server_ip == server_ip &&
        peer.server_port == server_port) {
      return pipe;
    }
  }
  return nullptr;
}

namespace {

void take_device(emule_data_pipe& pipe, emule_socket_device_ptr device, emule_hello hello) {
  leave(lists().awaiting_call, pipe);
  pipe.peer = std::move(hello);
  pipe.device = std::move(device);
  // From here on the device reports to this pipe. Its connected callback belongs to outgoing
  // connections, so the state is set directly and no hello is sent.
  emule_socket_device_hand_over(*pipe.device, device_callbacks(pipe));
  emule_pipe_change_state(pipe, emule_pipe_state::CONNECTED);
}

}  // namespace

void emule_pipe_accept_hello(emule_data_pipe& pipe, emule_socket_device_ptr device, emule_hello hello) {
  take_device(pipe, std::move(device), std::move(hello));
  // The answer goes out before the file requests, since the peer has said hello and waits for
  // ours.
  if (const result code = send(pipe, emule_build_hello_answer(emule_get_local_peer())); code != SUCCESS) {
    return fail(pipe, code);
  }
  if (const result code = handshake(pipe); code != SUCCESS) return fail(pipe, code);
  wait_for_head(pipe);
}

void emule_pipe_accept_request(emule_data_pipe& pipe, emule_socket_device_ptr device, emule_hello hello,
                               std::vector<uint8_t> frame, bool download) {
  take_device(pipe, std::move(device), std::move(hello));
  if (download) {
    if (const result code = handshake(pipe); code != SUCCESS) return fail(pipe, code);
  }
  // The frame was read before the pipe took the device, so it is put where on_command would have
  // left it. It must hold at least the six bytes of the head. handle_frame then starts the next
  // read, which is why wait_for_head is not called here.
  pipe.held = std::move(frame);
  if (const result read = emule_read_frame_head(
          std::span<const uint8_t, FRAME_HEAD_BYTES>{pipe.held.data(), FRAME_HEAD_BYTES}, pipe.head);
      read != SUCCESS) {
    return fail(pipe, read);
  }
  handle_frame(pipe);
}

emule_data_pipe* emule_download_queue_find(ka_sockaddr peer) {
  for (emule_data_pipe* pipe : lists().queued) {
    // The comparison covers address and UDP port, so an answer from another port of the same host
    // finds no pipe.
    if (udp_address_of(*pipe) == peer) return pipe;
  }
  return nullptr;
}

void emule_handle_recv_udp_cmd(std::span<const uint8_t> datagram, ka_sockaddr from) {
  const std::optional<uint16_t> rank = emule_read_reask_ack(datagram);
  if (!rank) return;
  emule_data_pipe* pipe = emule_download_queue_find(from);
  // Only the rank is updated. last_rank_time stays, because the peer counts contacts over a
  // connection.
  if (pipe != nullptr && pipe->pipe_state == emule_pipe_state::QUEUED) pipe->queue_rank = *rank;
}

result emule_pipe_change_ranges(emule_data_pipe& pipe, range units) {
  if (pipe.pipe_state != emule_pipe_state::DOWNLOADING) return SUCCESS;
  // Replaces what is still to be asked for, but leaves an outstanding request alone; the new units
  // are requested once that one is complete.
  pipe.uncompleted.clear();
  dp_add_uncomplete_ranges(pipe, units);
  request_data(pipe);
  return SUCCESS;
}

void emule_pipe_change_state(emule_data_pipe& pipe, emule_pipe_state state) {
  // Every way out of DOWNLOADING passes here, so no outstanding range survives into a later
  // accept.
  if (pipe.pipe_state == emule_pipe_state::DOWNLOADING && state != emule_pipe_state::DOWNLOADING)
    forget_request(pipe);
  const bool stamped = state == emule_pipe_state::CONNECTING || state == emule_pipe_state::QUEUED ||
                       state == emule_pipe_state::DOWNLOADING;
  // Stamped only on a real change, so that repeated ranks do not restart the time spent in the
  // queue.
  if (stamped && state != pipe.pipe_state) pipe.state_time = ka_monotonic_ms();
  pipe.pipe_state = state;
  constexpr std::array<dravex::pipe_state, 6> core_states{
      dravex::pipe_state::idle,   dravex::pipe_state::connecting,  dravex::pipe_state::connected,
      dravex::pipe_state::choked, dravex::pipe_state::downloading, dravex::pipe_state::failure};
  // Indexed by the number of the state, so the array must keep the order of emule_pipe_state.
  pipe.state = core_states[static_cast<size_t>(state)];
}

}  // namespace dravex
