// The peer pipe's life: the connection, the handshake, the stream cut into messages, and what each message
// does. Downloads go a few units at a time, each unit's blocks requested at once and landing in one buffer
// that goes whole to the data manager. A peer names nothing that we store: a block is taken only where it
// answers one of our requests, exactly.
#include "bittorrent/bt_peer_pipe.h"

#include <algorithm>
#include <chrono>

#include "bittorrent/bt_task_internal.h"
#include "core/connect_manager/pipe_interface.h"
#include "platform/os/clock.h"
#include "platform/os/random.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

constexpr size_t RECEIVE_CAPACITY = 256_KiB;
// The silence and keep-alive limits below are looked at on this tick, so each can act up to about
// ten seconds late.
constexpr auto PIPE_TICK = 10s;
constexpr auto BUFFER_RETRY = 1s;
constexpr uint32_t SILENCE_LIMIT_MS = 120000;
constexpr uint32_t KEEPALIVE_AFTER_MS = 50000;
constexpr uint32_t BLOCK_SIZE = 16384;
// Units whose blocks are asked for at once: enough to keep a fast peer's line full.
constexpr size_t MAX_UNITS_IN_FLIGHT = 16;
// The count includes the block at the head of the queue, which is being read or sent.
constexpr size_t MAX_QUEUED_UPLOADS = 33;
constexpr uint8_t RESERVED_EXTENSION_BYTE = 5;
constexpr uint8_t RESERVED_EXTENSION_BIT = 0x10;
constexpr std::string_view UT_PREFIX = "-UT";

// Shared by all pipes in metadata mode. Any hook may be empty, so each is tested before it is
// called.
bt_magnet_hooks g_hooks;

bt_data_pipe& as_pipe(data_pipe& pipe) {
  // The cast is unchecked. It holds because create_pipe, registered for this pipe kind, makes
  // nothing but bt_data_pipe.
  return static_cast<bt_data_pipe&>(pipe);
}

const bt_peer_resource& peer_of(const bt_data_pipe& pipe) {
  return static_cast<const bt_peer_resource&>(*pipe.source);
}

void set_state(bt_data_pipe& pipe, pipe_state state) {
  // The time moves only on a real change, so a second unchoke in a row does not restart the clock
  // of the state.
  if (pipe.state != state) pipe.state_time = ka_monotonic_ms();
  pipe.state = state;
}

bool is_failed(const bt_data_pipe& pipe) {
  return pipe.state == pipe_state::failure;
}

// The range that the dispatcher sees being fetched: from the first unit in flight to the last.
void refresh_download_range(bt_data_pipe& pipe) {
  if (pipe.fetching.empty()) {
    dp_set_download_range(pipe, {});
    return;
  }
  // Units join at the back in rising order, so the first and last bound the rest. A unit finished
  // in the middle does not shrink the range: with 5 and 7 still in flight it covers 5 to 7.
  dp_set_download_range(pipe, range::between(pipe.fetching.front().unit, pipe.fetching.back().unit + 1));
}

void drop_requests(bt_data_pipe& pipe) {
  // The buffers go with the entries. A block that still arrives for them matches nothing in
  // on_piece and is ignored. The units are not put back among the uncompleted ones.
  pipe.fetching.clear();
  refresh_download_range(pipe);
}

// Blocks of at most 16 KiB that never cross a piece.
std::vector<bt_block> split_into_blocks(const bt_layout& layout, bt_range bytes) {
  std::vector<bt_block> blocks;
  for (uint64_t at = bytes.position; at < bytes.end();) {
    const auto piece = static_cast<uint32_t>(at / layout.piece_length);
    const uint64_t begin = at - uint64_t{piece} * layout.piece_length;
    // The block ends at whichever comes first: 16 KiB, the end of the bytes or the end of the
    // piece. With pieces of 20000 bytes, a range of 16384 from byte 10000 gives piece 0 from 10000
    // for 10000 bytes, then piece 1 from 0 for 6384. The length is at least 1, so the loop ends.
    const uint64_t length = std::min({uint64_t{BLOCK_SIZE}, bytes.end() - at, layout.piece_length - begin});
    blocks.push_back(
        {.piece = piece, .begin = static_cast<uint32_t>(begin), .length = static_cast<uint32_t>(length)});
    at += length;
  }
  return blocks;
}

void request_data(bt_data_pipe& pipe);

void retry_buffer_later(bt_data_pipe& pipe) {
  pipe.buffer_wait = true;
  // The callback holds the pipe by reference, so bt_pipe_fail and close_pipe must cancel this
  // timer. While it runs, request_data returns early, which keeps one retry pending at a time.
  pipe.buffer_timer.start_once(BUFFER_RETRY, [&pipe] { request_data(pipe); });
}

// Takes the head of the dispatched units that follows the units in flight. False when there is none now.
bool request_next_unit(bt_data_pipe& pipe, bt_task& task) {
  const range head = dp_get_uncomplete_ranges_head_range(pipe);
  if (head.empty()) return false;
  // Keeps the flight in one rising run. With 7 as the last in flight and 9 at the head, nothing is
  // added until the flight is empty; the head may then be any unit.
  if (!pipe.fetching.empty() && head.index != pipe.fetching.back().unit + 1) return false;
  const range unit{head.index, 1};
  const std::optional<bt_range> bytes = padded_to_bytes(task.layout, unit);
  if (!bytes || bytes->length == 0) {
    dp_delete_uncomplete_ranges(pipe, unit);  // padding: nothing to fetch
    // True although nothing was requested: the caller's loop goes on to the unit after the
    // padding.
    return true;
  }
  data_buffer buffer;
  // The buffer is asked for before the unit leaves the uncompleted ranges, so a full pool loses
  // nothing and the retry finds the same head. It has the size of a whole unit even where fewer
  // bytes are to be fetched.
  if (const result code = pi_get_data_buffer(pipe, BT_UNIT_SIZE, buffer); code != SUCCESS) {
    if (code == DM_ERR_BUFFER_POOL_FULL || code == OUT_OF_MEMORY) {
      retry_buffer_later(pipe);
    } else {
      bt_pipe_fail(pipe, code);
    }
    return false;
  }
  pipe.buffer_wait = false;
  bt_unit_fetch& fetch = pipe.fetching.emplace_back(
      bt_unit_fetch{.unit = unit.index, .bytes = *bytes, .buffer = std::move(buffer), .waiting = {}});
  fetch.waiting = split_into_blocks(task.layout, *bytes);
  dp_delete_uncomplete_ranges(pipe, unit);
  refresh_download_range(pipe);
  // Iterates over a copy, because a send that fails the pipe runs drop_requests, which destroys
  // `fetch` and its list. For the same reason the state is checked after each send and `fetch` is
  // not touched again.
  for (const bt_block& block : std::vector<bt_block>{fetch.waiting}) {
    bt_pipe_send(pipe, bt_build_request_cmd(block));
    if (is_failed(pipe)) return false;
  }
  pipe.last_data_time = ka_monotonic_ms();
  return true;
}

void request_data(bt_data_pipe& pipe) {
  bt_task* const task = bt_pipe_task(pipe);
  // The one gate for all callers: they may call this in any state, and nothing is asked for unless
  // the peer has unchoked us.
  if (task == nullptr || pipe.metadata_mode || pipe.state != pipe_state::downloading) return;
  if (pipe.buffer_timer.is_running()) return;
  while (pipe.fetching.size() < MAX_UNITS_IN_FLIGHT && request_next_unit(pipe, *task)) {
    if (is_failed(pipe)) return;
  }
  // The dispatched work is finished when nothing is in flight, nothing is left to ask for and no
  // retry for a buffer is pending. Without the last test, a pipe that merely waits for memory
  // could be taken for an idle one.
  if (pipe.fetching.empty() && pipe.uncompleted.empty() && !pipe.buffer_timer.is_running())
    pi_notify_dispatch_data_finish(pipe);
}

// The units whose bytes the peer's pieces wholly hold.
void rebuild_can_download(bt_data_pipe& pipe, const bt_task& task) {
  pipe.can_download.clear();
  const bt_layout& layout = task.layout;
  for (uint32_t first = 0; first < pipe.peer_pieces.size();) {
    if (!pipe.peer_pieces[first]) {
      ++first;
      continue;
    }
    // Neighbouring pieces are joined into one run before it is cut into units, as a unit that lies
    // across two pieces counts only when the peer has both. Pieces 0, 1 and 3 make the runs 0 to 1
    // and 3 to 3.
    uint32_t last = first;
    while (last + 1 < pipe.peer_pieces.size() && pipe.peer_pieces[last + 1]) ++last;
    const bt_range start = piece_range(layout, first);
    const bt_range end = piece_range(layout, last);
    for (const range units : bt_units_within(layout, {start.position, end.end() - start.position})) {
      dp_add_can_download_ranges(pipe, units);
    }
    first = last + 1;
  }
  dp_adjust_uncomplete_2_can_download_ranges(pipe);
}

// Said even to a peer that has nothing yet: a peer unchokes only those who are interested, and the pieces it
// gets later come as have messages.
void send_interested(bt_data_pipe& pipe) {
  // Set before the send, so that on_have does not announce interest once more for each new piece.
  pipe.interested_sent = true;
  bt_pipe_send(pipe, bt_build_state_cmd(bt_message_id::INTERESTED));
}

result on_peer_pieces(bt_data_pipe& pipe, bt_task& task, std::span<const uint8_t> message) {
  std::optional<std::vector<bool>> pieces = bt_peer_pieces(message, task.layout.piece_count);
  if (!pieces) return FAILURE;
  // The message replaces what was known of the peer's pieces instead of adding to it. A malformed
  // one has returned above, with the old list untouched, and its FAILURE ends the pipe.
  pipe.peer_pieces = std::move(*pieces);
  rebuild_can_download(pipe, task);
  send_interested(pipe);
  return SUCCESS;
}

// Only the run of pieces around the new one can have gained whole units: a unit spans at most this many
// pieces on either side.
result on_have(bt_data_pipe& pipe, bt_task& task, std::span<const uint8_t> message) {
  const std::optional<uint32_t> piece = bt_extract_have_cmd(message);
  const bt_layout& layout = task.layout;
  if (!piece || *piece >= layout.piece_count) return FAILURE;
  if (pipe.peer_pieces.size() != layout.piece_count) pipe.peer_pieces.assign(layout.piece_count, false);
  pipe.peer_pieces[*piece] = true;
  // How many pieces a unit can reach: 4 when a piece is a quarter of a unit, and at least 1 when
  // pieces are larger than a unit and the division gives 0. The two loops below stop there or at
  // the first piece the peer lacks.
  const uint32_t reach = std::max<uint32_t>(1, static_cast<uint32_t>(BT_UNIT_SIZE / layout.piece_length));
  uint32_t first = *piece;
  uint32_t last = *piece;
  while (first > 0 && *piece - first < reach && pipe.peer_pieces[first - 1]) --first;
  while (last + 1 < layout.piece_count && last - *piece < reach && pipe.peer_pieces[last + 1]) ++last;
  const bt_range start = piece_range(layout, first);
  for (const range units :
       bt_units_within(layout, {start.position, piece_range(layout, last).end() - start.position}))
    dp_add_can_download_ranges(pipe, units);
  // A peer with nothing at first may send no bitfield at all.
  if (!pipe.interested_sent) send_interested(pipe);
  // The pipe may have been unchoked with nothing left to ask for. In any other state this call
  // does nothing.
  request_data(pipe);
  return SUCCESS;
}

void on_unit_received(bt_data_pipe& pipe, const std::deque<bt_unit_fetch>::iterator& done) {
  // Moved out first, because the erase destroys the entry. The caller's iterator is dead after
  // that, so on_piece returns without using it again.
  bt_unit_fetch fetch = std::move(*done);
  pipe.fetching.erase(done);
  refresh_download_range(pipe);
  add_speed_record(pipe.received, fetch.bytes.length);
  pipe.last_data_time = ka_monotonic_ms();
  // The result is dropped here; what matters for going on is whether the pipe has failed
  // meanwhile, which the next line checks. The length passed is that of the unit's real bytes, not
  // of the buffer.
  ignore_result(pi_put_data(pipe, {.units = {fetch.unit, 1},
                                   .data_length = static_cast<uint32_t>(fetch.bytes.length),
                                   .buffer = std::move(fetch.buffer)}));
  if (!is_failed(pipe)) request_data(pipe);
}

// The message runs from its id on. Only a block that we asked for, of the length that we asked for, is kept;
// a late block of a unit given up is thrown away.
result on_piece(bt_data_pipe& pipe, bt_task& task, std::span<const uint8_t> message) {
  if (message.size() < BT_PIECE_HEAD_SIZE) return FAILURE;
  const std::optional<bt_block> head = bt_extract_piece_head(message.first(BT_PIECE_HEAD_SIZE));
  if (!head) return FAILURE;
  const auto length = static_cast<uint32_t>(message.size());
  for (auto fetch = pipe.fetching.begin(); fetch != pipe.fetching.end(); ++fetch) {
    // Piece and begin pick the request, and the length is judged afterwards. A peer that answers a
    // known request with the wrong length is therefore refused, not merely ignored.
    const auto block = std::ranges::find_if(fetch->waiting, [&](const bt_block& asked) {
      return asked.piece == head->piece && asked.begin == head->begin;
    });
    if (block == fetch->waiting.end()) continue;
    if (!bt_piece_answers(*block, *head, length)) return FAILURE;
    // Turns the block's place in the torrent into a place in the unit's buffer. With pieces of
    // 20000 bytes and a unit that starts at byte 10000, piece 1 from 0 lands at 20000 - 10000 =
    // 10000. It cannot go below zero, as split_into_blocks cut the request from these same bytes.
    const uint64_t offset =
        uint64_t{head->piece} * task.layout.piece_length + head->begin - fetch->bytes.position;
    std::ranges::copy(message.subspan(BT_PIECE_HEAD_SIZE), fetch->buffer.data() + offset);
    // Once taken off the list, a second copy of the block finds no request and cannot overwrite
    // the buffer.
    fetch->waiting.erase(block);
    if (fetch->waiting.empty()) on_unit_received(pipe, fetch);
    return SUCCESS;
  }
  return SUCCESS;
}

// Whether a peer's request lies inside one piece of the torrent.
bool is_valid_request(const bt_layout& layout, const bt_block& block) {
  if (block.length == 0 || block.piece >= layout.piece_count) return false;
  const bt_range piece = piece_range(layout, block.piece);
  // The sum is made in 64 bits. In 32 bits, a begin of 4294967295 with a length of 16384 would
  // wrap to 16383 and pass as inside the piece.
  return uint64_t{block.begin} + block.length <= piece.length;
}

void serve_next_upload(bt_data_pipe& pipe);

result on_request(bt_data_pipe& pipe, bt_task& task, std::span<const uint8_t> message) {
  const std::optional<bt_block> block = bt_extract_request_cmd(message);
  if (!block || !is_valid_request(task.layout, *block)) return FAILURE;
  // A piece that we have not verified, or a full queue, costs the peer its answer but not the
  // connection; only a malformed request fails the pipe.
  if (!task.verified_pieces[block->piece] || pipe.uploads.size() >= MAX_QUEUED_UPLOADS) return SUCCESS;
  pipe.uploads.push_back(*block);
  // A size of 1 means that no upload was under way. Otherwise the chain from served to
  // serve_next_upload reaches this block in its turn, and starting here too would read the head
  // twice.
  if (pipe.uploads.size() == 1) serve_next_upload(pipe);
  return SUCCESS;
}

result on_cancel(bt_data_pipe& pipe, std::span<const uint8_t> message) {
  const std::optional<bt_block> block = bt_extract_request_cmd(message);
  if (!block) return FAILURE;
  // The head is on its way already.
  if (pipe.uploads.size() > 1) {
    // The search starts at the second entry. The functions that finish an upload pop the front, so
    // taking the head away here would make them drop a block that was not yet served.
    const auto queued = std::find(std::next(pipe.uploads.begin()), pipe.uploads.end(), *block);
    if (queued != pipe.uploads.end()) pipe.uploads.erase(queued);
  }
  return SUCCESS;
}

void on_choke(bt_data_pipe& pipe) {
  // The state changes first, so request_data asks for nothing more until the next unchoke.
  set_state(pipe, pipe_state::choked);
  // What was asked for is not coming; the rest of the dispatched range stays.
  drop_requests(pipe);
}

void on_unchoke(bt_data_pipe& pipe) {
  pipe.ever_unchoked = true;
  // Must come before request_data, which does nothing in another state.
  set_state(pipe, pipe_state::downloading);
  pipe.last_data_time = ka_monotonic_ms();
  request_data(pipe);
}

void send_unchoke_once(bt_data_pipe& pipe) {
  // Armed in on_connected and spent by whichever comes first, the peer's interested message or the
  // first tick. A peer that never says it is interested is thus unchoked as well.
  if (!std::exchange(pipe.unchoke_pending, false)) return;
  bt_pipe_send(pipe, bt_build_state_cmd(bt_message_id::UNCHOKE));
}

result on_metadata_message(bt_data_pipe& pipe, std::span<const uint8_t> message) {
  // In metadata mode all but extended messages are passed over, choke and have included, so the
  // piece lists and the state are not touched by them.
  if (message.empty() || static_cast<bt_message_id>(message[0]) != bt_message_id::EXTENDED) return SUCCESS;
  // The hook gets the message without its id byte. With no hook set, the error returned ends the
  // pipe.
  return g_hooks.on_extended ? g_hooks.on_extended(pipe, message.subspan(1)) : NOT_IMPLEMENT;
}

// Any result but SUCCESS travels through take_messages to on_received, which fails the pipe with
// it.
result on_message(bt_data_pipe& pipe, bt_task& task, std::span<const uint8_t> message) {
  if (message.empty()) return SUCCESS;  // keep-alive
  if (pipe.metadata_mode) return on_metadata_message(pipe, message);
  switch (static_cast<bt_message_id>(message[0])) {
    case bt_message_id::CHOKE: on_choke(pipe); return SUCCESS;
    case bt_message_id::UNCHOKE: on_unchoke(pipe); return SUCCESS;
    case bt_message_id::INTERESTED: send_unchoke_once(pipe); return SUCCESS;
    case bt_message_id::HAVE: return on_have(pipe, task, message);
    case bt_message_id::BITFIELD:
    case bt_message_id::HAVE_ALL:
    case bt_message_id::HAVE_NONE: return on_peer_pieces(pipe, task, message);
    case bt_message_id::REQUEST: return on_request(pipe, task, message);
    case bt_message_id::PIECE: return on_piece(pipe, task, message);
    case bt_message_id::CANCEL: return on_cancel(pipe, message);
    // Checked for its form alone; the port is not used here.
    case bt_message_id::PORT: return bt_extract_port_cmd(message) ? SUCCESS : FAILURE;
    case bt_message_id::PRIVATE_REQUEST:
      bt_pipe_send(pipe,
                   bt_build_a2_cmd(bt_local_peerid(), 0, static_cast<uint16_t>(ka_rand() % UINT16_MAX)));
      return SUCCESS;
    // An unknown id is skipped, so a peer with messages of its own keeps its connection.
    default: return SUCCESS;
  }
}

void on_tick(bt_data_pipe& pipe) {
  send_unchoke_once(pipe);
  const uint32_t now = ka_monotonic_ms();
  // The signed difference survives the wrap of the 32-bit clock: now 5 and then 4294967290 give
  // 11. A stamp slightly later than now gives a small negative number instead of a huge wait.
  const auto since = [now](uint32_t then) { return static_cast<int32_t>(now - then); };
  if (since(pipe.last_receive_ms) > static_cast<int32_t>(SILENCE_LIMIT_MS))
    return bt_pipe_fail(pipe, FAILURE);
  // Four zero bytes are a message of length 0, the protocol's keep-alive. Any message sent puts it
  // off, since bt_pipe_send renews last_send_ms.
  if (since(pipe.last_send_ms) >= static_cast<int32_t>(KEEPALIVE_AFTER_MS)) bt_pipe_send(pipe, {0, 0, 0, 0});
}

result on_handshake(bt_data_pipe& pipe, bt_task& task, std::span<const uint8_t> bytes) {
  const std::optional<bt_handshake> handshake = bt_extract_handshake_cmd(bytes);
  if (!handshake) return FAILURE;
  pipe.peer_id = handshake->peer_id;
  pipe.peer_reserved = handshake->reserved;
  // Our own peer id coming back means that we have connected to ourselves, for instance through an
  // address a tracker gave us.
  if (handshake->info_hash != bt_task_info_hash(task) || handshake->peer_id == bt_local_peerid())
    return FAILURE;
  // From here bt_cut_message is told to cut ordinary messages, also for bytes that came in the
  // same receive as the handshake.
  pipe.handshaken = true;
  // This branch returns before the tick is started, so in metadata mode there are no keep-alives
  // and a receive that times out ends the pipe. The peer must announce the extension protocol and
  // have an id with the expected prefix.
  if (pipe.metadata_mode) {
    const std::string_view id{reinterpret_cast<const char*>(pipe.peer_id.data()), pipe.peer_id.size()};
    if (handshake->reserved[RESERVED_EXTENSION_BYTE] != RESERVED_EXTENSION_BIT || !id.starts_with(UT_PREFIX))
      return FAILURE;
    return g_hooks.on_handshake ? g_hooks.on_handshake(pipe) : NOT_IMPLEMENT;
  }
  pipe.pipe_timer.start_repeating(PIPE_TICK, [&pipe] { on_tick(pipe); });
  // The protocol allows the bitfield only as the first message after the handshake, so it goes
  // ahead of everything else.
  bt_pipe_send(pipe, bt_build_bitfield_cmd(task.verified_pieces));
  if (bt_is_bitcomet_peer(pipe.peer_id)) {
    bt_pipe_send(pipe, bt_build_a0_cmd());
    bt_pipe_send(pipe, bt_build_a1_cmd());
  }
  return SUCCESS;
}

// Takes every whole message from the bytes received. The first must be the handshake: anything else is
// refused before it is read as a message.
result take_messages(bt_data_pipe& pipe, bt_task& task) {
  size_t used = 0;
  // The span looks straight into `inbound`, and so do the messages cut from it. No handler may add
  // to or erase from `inbound` during the loop; what was used is removed once, after it.
  const std::span<const uint8_t> all{pipe.inbound};
  // A handler can return SUCCESS although one of its sends has failed the pipe, so the state is
  // checked before each further message.
  while (!is_failed(pipe)) {
    const bt_cut cut = bt_cut_message(all.subspan(used), pipe.handshaken);
    if (cut.state == cut_state::incomplete) break;
    if (cut.state == cut_state::refused_handshake) return FAILURE;
    if (cut.state == cut_state::too_long) return BT_ERR_MESSAGE_TOO_LONG;
    DRAVEX_TRY(cut.state == cut_state::handshake ? on_handshake(pipe, task, cut.bytes)
                                                 : on_message(pipe, task, cut.bytes));
    used += cut.used;
  }
  // The start of a message that is not yet whole stays, and the next receive is appended to it.
  pipe.inbound.erase(pipe.inbound.begin(), pipe.inbound.begin() + static_cast<ptrdiff_t>(used));
  return SUCCESS;
}

void receive(bt_data_pipe& pipe);

void on_received(bt_data_pipe& pipe, result code, std::span<const uint8_t> received) {
  // A receive may still report after the pipe has failed. Returning here also ends the chain, as
  // no new receive is asked for.
  if (is_failed(pipe)) return;
  // Silence is for the pipe's tick to judge. Before the handshake, and in metadata mode, there is none: a
  // peer that says nothing goes with the receive's time-out.
  if (code != SUCCESS && (code != TIMED_OUT || !pipe.pipe_timer.is_running()))
    return bt_pipe_fail(pipe, code);
  bt_task* const task = bt_pipe_task(pipe);
  if (task == nullptr) return;
  if (!received.empty()) {
    pipe.last_receive_ms = ka_monotonic_ms();
    pipe.inbound.insert(pipe.inbound.end(), received.begin(), received.end());
  }
  if (const result taken = take_messages(pipe, *task); taken != SUCCESS) return bt_pipe_fail(pipe, taken);
  // The next receive is asked for once this one is fully used up, so a pipe has one at a time and
  // `inbound` stays in order.
  if (!is_failed(pipe)) receive(pipe);
}

void receive(bt_data_pipe& pipe) {
  socket_proxy_uncomplete_recv(
      pipe.socket, RECEIVE_CAPACITY,
      [&pipe](result code, std::span<const uint8_t> received) { on_received(pipe, code, received); });
}

void on_connected(bt_data_pipe& pipe) {
  bt_task* const task = bt_pipe_task(pipe);
  if (task == nullptr) return;
  pipe.unchoke_pending = true;
  set_state(pipe, pipe_state::connected);
  // Both clocks start at the connection; otherwise the first tick would measure silence from an
  // old value.
  pipe.last_receive_ms = pipe.last_send_ms = ka_monotonic_ms();
  if (!pipe.metadata_mode) pipe.peer_pieces.assign(task->layout.piece_count, false);
  // We speak first, without waiting for the peer's handshake.
  bt_pipe_send(pipe, bt_build_handshake_cmd(bt_task_info_hash(*task), pipe.metadata_mode));
  if (!is_failed(pipe)) receive(pipe);
}

result create_peer(const peer_source& peer, resource_ptr& created) {
  auto made = std::make_unique<bt_peer_resource>();
  made->address = peer.address;
  made->port = peer.tcp_port;
  created = std::move(made);
  return SUCCESS;
}

result create_pipe(resource& source, pipe_ptr& created) {
  created.reset(new bt_data_pipe{static_cast<bt_peer_resource&>(source)});
  return SUCCESS;
}

result open_pipe(data_pipe& head) {
  bt_data_pipe& pipe = as_pipe(head);
  // Settled before the connection starts, since the handshake sent, the messages accepted and the
  // closing all depend on it.
  pipe.metadata_mode = pi_get_pipe_interface_type(pipe) == pipe_interface_type::magnet;
  DRAVEX_TRY(socket_proxy_create(pipe.socket, socket_type::STREAM));
  set_state(pipe, pipe_state::connecting);
  const bt_peer_resource& peer = peer_of(pipe);
  // SUCCESS from open_pipe means that the attempt has begun; a refused connection is reported
  // later, through bt_pipe_fail. The port is kept in host order and turned here, while the address
  // goes as it is stored.
  socket_proxy_connect(pipe.socket, {.port = ka_htons(peer.port), .address = peer.address},
                       [&pipe](result code) {
                         if (code != SUCCESS) return bt_pipe_fail(pipe, code);
                         on_connected(pipe);
                       });
  return SUCCESS;
}

// No callback of the socket runs once it is closed, so the pipe goes at once.
void close_pipe(std::unique_ptr<data_pipe> head) {
  // This function owns the pipe, which is destroyed at its end. The timers' and the socket's
  // callbacks hold it by reference, so all of them are stopped first.
  bt_data_pipe& pipe = as_pipe(*head);
  pipe.pipe_timer.cancel();
  pipe.buffer_timer.cancel();
  pipe.socket.close();
  // Called while the pipe still exists, because the hook is handed the pipe itself. It also runs
  // for a pipe that failed or got no handshake.
  if (pipe.metadata_mode && g_hooks.on_close) g_hooks.on_close(pipe);
}

// With `restart` what is in flight is cancelled, so that the new range comes first.
result change_ranges(data_pipe& head, range units, bool restart) {
  bt_data_pipe& pipe = as_pipe(head);
  pipe.uncompleted.clear();
  dp_add_uncomplete_ranges(pipe, units);
  // Units already in flight are not to be asked for twice: a new range of 5 to 9 with 5 and 6 in
  // flight leaves 7 to 9.
  for (const bt_unit_fetch& fetch : pipe.fetching) dp_delete_uncomplete_ranges(pipe, {fetch.unit, 1});
  // While choked or still connecting the range just waits; on_unchoke starts it.
  if (pipe.state != pipe_state::downloading) return SUCCESS;
  if (restart) {
    // Cancels go out only for blocks that have not arrived, and before drop_requests empties the
    // lists they are read from.
    for (const bt_unit_fetch& fetch : pipe.fetching) {
      for (const bt_block& block : fetch.waiting) bt_pipe_send(pipe, bt_build_cancel_cmd(block));
    }
    drop_requests(pipe);
  }
  request_data(pipe);
  return SUCCESS;
}

uint32_t get_speed(data_pipe& head) {
  bt_data_pipe& pipe = as_pipe(head);
  // A choked or failed pipe reports 0 at once, whatever its record of received bytes would still
  // yield.
  pipe.speed = pipe.state == pipe_state::downloading ? calculate_speed(pipe.received) : 0;
  return pipe.speed;
}

void update_can_download_range(data_pipe& head) {
  bt_data_pipe& pipe = as_pipe(head);
  const bt_task* const task = bt_pipe_task(pipe);
  if (task == nullptr || pipe.metadata_mode) return;
  rebuild_can_download(pipe, *task);
  send_interested(pipe);
}

bool is_same_peer(const resource& a, const resource& b) {
  const auto& x = static_cast<const bt_peer_resource&>(a);
  const auto& y = static_cast<const bt_peer_resource&>(b);
  // Address and port make the identity. The peer id is not known until the handshake and takes no
  // part.
  return x.address == y.address && x.port == y.port;
}

void served(bt_data_pipe& pipe, result code, std::span<const uint8_t> bytes);

// One block at a time, read off the core thread; the next is read once this one has left, so that a cancel
// can still reach the queue.
void serve_next_upload(bt_data_pipe& pipe) {
  bt_task* const task = bt_pipe_task(pipe);
  // Goes round again only when a read is refused at once: that block is dropped and the next one
  // tried. A read that was accepted leaves its block at the front until served has dealt with it.
  while (task != nullptr && !pipe.uploads.empty() && !is_failed(pipe)) {
    const result asked = bdm_bt_pipe_read_data_buffer(
        *task, pipe, pipe.uploads.front(),
        [&pipe](result code, std::span<const uint8_t> bytes) { served(pipe, code, bytes); });
    if (asked == SUCCESS) return;
    pipe.uploads.pop_front();
  }
}

void served(bt_data_pipe& pipe, result code, std::span<const uint8_t> bytes) {
  // The queue may have changed while the read was under way; without a front there is no block to
  // name in the answer.
  if (is_failed(pipe) || pipe.uploads.empty()) return;
  if (code != SUCCESS) {
    pipe.uploads.pop_front();
    return serve_next_upload(pipe);
  }
  const bt_block block = pipe.uploads.front();
  socket_proxy_send(pipe.socket, bt_build_piece_cmd(block.piece, block.begin, bytes), [&pipe](result sent) {
    if (is_failed(pipe)) return;
    if (sent != SUCCESS) return bt_pipe_fail(pipe, sent);
    pipe.last_send_ms = ka_monotonic_ms();
    // The block leaves the queue when its send is done, not before. Until then it counts towards
    // the queue limit and keeps on_request from starting a second chain.
    if (!pipe.uploads.empty()) pipe.uploads.pop_front();
    serve_next_upload(pipe);
  });
}

}  // namespace

void bt_set_magnet_hooks(const bt_magnet_hooks& hooks) {
  g_hooks = hooks;
}

const bt_magnet_hooks& bt_get_magnet_hooks() {
  return g_hooks;
}

void init_bt_data_pipe() {
  // The functions above are hidden in an unnamed namespace, and these two tables are how the core
  // reaches them. They must be registered before any peer or pipe of this kind is asked for.
  register_resource_kind(resource_type::bt, {.create_peer = create_peer,
                                             .create_pipe = create_pipe,
                                             .keeps_failures_when_connected = true,
                                             .is_peer_res_equal = is_same_peer});
  register_pipe_kind(pipe_type::bt, {.open = open_pipe,
                                     .close = close_pipe,
                                     .change_ranges = change_ranges,
                                     .get_speed = get_speed,
                                     .is_ever_unchoke =
                                         [](const data_pipe& pipe) {
                                           return static_cast<const bt_data_pipe&>(pipe).ever_unchoked;
                                         },
                                     .notify_have_piece = bt_pipe_notify_have_piece,
                                     .update_can_download_range = update_can_download_range,
                                     .has_standard_level = true});
}

void bt_pipe_send(bt_data_pipe& pipe, std::vector<uint8_t> message) {
  // A message for a failed or closed pipe is dropped without a word. Since nothing is returned, a
  // caller with more to do afterwards checks is_failed, as request_next_unit does.
  if (is_failed(pipe) || !pipe.socket.is_open()) return;
  socket_proxy_send(pipe.socket, message, [&pipe](result code) {
    if (is_failed(pipe)) return;
    if (code != SUCCESS) return bt_pipe_fail(pipe, code);
    pipe.last_send_ms = ka_monotonic_ms();
  });
}

void bt_pipe_fail(bt_data_pipe& pipe, result code) {
  // The first failure counts: later ones change neither the state nor the error kept in the
  // source.
  if (is_failed(pipe)) return;
  // Set before the rest, so that any call back into the pipe during the clean-up finds it failed
  // and stops. The socket is left to close_pipe.
  set_state(pipe, pipe_state::failure);
  pipe.pipe_timer.cancel();
  pipe.buffer_timer.cancel();
  drop_requests(pipe);
  if (bt_task* const task = bt_pipe_task(pipe)) bdm_bt_pipe_clear_read_data_buffer(*task, pipe);
  if (pipe.source != nullptr) pipe.source->last_error = code;
}

bt_task* bt_pipe_task(const bt_data_pipe& pipe) {
  download_task* const task = dp_get_task_ptr(pipe);
  // The kind is checked before the cast. Null means no task or one of another kind, and the
  // callers test for it.
  return task != nullptr && task->kind() == task_kind::BITTORRENT ? static_cast<bt_task*>(task) : nullptr;
}

void bt_pipe_notify_have_piece(data_pipe& head, uint32_t piece) {
  bt_data_pipe& pipe = as_pipe(head);
  // Nothing is lost before the handshake: on_handshake builds the bitfield from the pieces
  // verified by then.
  if (!pipe.handshaken || pipe.metadata_mode) return;
  bt_pipe_send(pipe, bt_build_have_cmd(piece));
}

}  // namespace dravex
