// A message's life on its loop, from posting to its last callback.
#include "platform/asyn_frame/message_pump.h"

#include "platform/os/clock.h"
#include "platform/os/file.h"
#include "platform/os/socket.h"

namespace dravex {
namespace {

// Carries a message from its post to its last callback on one loop's thread. Posts and cancels
// only queue requests; a drain arms the message in the timer wheel and the reactors, and whichever
// ends it first leads to callback_msg, which rearms or frees it. `messages` owns the records while
// the wheel keeps ids and the immediate list bare pointers, so a record must be out of both, with
// reactor_refs at 0, before it is freed.
constexpr size_t MESSAGE_RECORDS = 512;

// What one pass handles at most, so that no source starves the others or the timers.
constexpr int SOCKET_COMPLETIONS_PER_PASS = 100;
constexpr int FILE_COMPLETIONS_PER_PASS = 10;
constexpr int NAME_COMPLETIONS_PER_PASS = 100;
constexpr int IMMEDIATE_MESSAGES_PER_PASS = 10;

thread_local message_pump* g_pump = nullptr;

// One counter for all loops and runs, so that a stale id never names another loop's message.
std::atomic<msg_id> g_msgid_generator = NO_MESSAGE;

msg_id new_msg_id(const message_pump& pump) {
  // The counter wraps, and a timer that repeats forever may still hold an old id, so 0 and ids in
  // use are skipped.
  msg_id id = ++g_msgid_generator;
  while (id == NO_MESSAGE || pump.messages.contains(id)) id = ++g_msgid_generator;
  return id;
}

void make_immediate(message_pump& pump, asyn_msg& msg, msg_state state) {
  // This callback is the last whatever the count was: a timer of 5 rounds with interval 0 fires
  // once.
  msg.callbacks_left = 0;
  set_msg_state(msg, state);
  pump.immediate.push_back(&msg);
}

void arm(message_pump& pump, asyn_msg& msg) {
  msg.posted_time = pump.wheel.now_ms;
  msg.outcome = CANCELLED;  // unless a reactor gets to run it
  msg.has_run = false;
  if (msg.timeout == IMMEDIATELY) return make_immediate(pump, msg, msg_state::timed_out);
  msg.is_armed = true;
  msg.slot = put_into_timer(pump.wheel, msg.timeout, msg.id);
  // Without reactors the operation never runs, and the message ends by time-out or cancel.
  if (pump.reactors) put_into_reactor(*pump.reactors, msg);
}

void disarm(message_pump& pump, asyn_msg& msg) {
  // The flag keeps the wheel's entry from being erased twice, or after the wheel itself has popped
  // it.
  if (std::exchange(msg.is_armed, false)) erase_from_timer(pump.wheel, msg.slot, msg.id);
}

void cancel(message_pump& pump, asyn_msg& msg) {
  if (msg.is_armed) {
    disarm(pump, msg);
    if (msg.reactor_refs > 0) return cancel_from_reactor(*pump.reactors, msg, msg_state::cancelled);
    make_immediate(pump, msg, msg_state::cancelled);
  } else if (msg.state == msg_state::timed_out) {
    set_msg_state(msg, msg_state::cancelled);
  } else {
    // The message may be due in handle_timeout_msg's current batch, or be inside its own handler.
    // The flag makes callback_code answer CANCELLED, or callback_msg cancel it after rearming.
    msg.cancel_requested = true;
  }
}

void apply(message_pump& pump, const msg_request& request) {
  if (request.what == msg_request::action::cancel_socket) {
    if (!pump.reactors) return;
    for (asyn_msg* msg : operations_of_socket(pump.reactors->sockets, request.socket)) cancel(pump, *msg);
  } else if (const auto found = pump.messages.find(request.id); found != pump.messages.end()) {
    request.what == msg_request::action::arm ? arm(pump, *found->second) : cancel(pump, *found->second);
  }
}

result callback_code(const message_pump& pump, const asyn_msg& msg) {
  // A cancel outranks a result that has already come in; the handler still finds that result in
  // `operation_code`.
  if (msg.cancel_requested || msg.state == msg_state::cancelled) return CANCELLED;
  if (msg.state == msg_state::registered) return msg.outcome;
  const result critical_error = pump.loop.critical_error;
  return critical_error == SUCCESS ? TIMED_OUT : critical_error;
}

void callback_msg(message_pump& pump, asyn_msg& msg, std::chrono::milliseconds elapsed) {
  const result code = callback_code(pump, msg);
  if (code == CANCELLED) msg.callbacks_left = 0;
  // REPEAT_FOREVER is -1 and so does not count down. A count of 3 is reported as 2, 1 and 0 left.
  if (msg.callbacks_left > 0) --msg.callbacks_left;
  set_msg_state(msg, msg_state::idle);
  // Set before the handler runs: a descriptor is the handler's from then on, and the pump's
  // destructor must not close it again if the handler throws.
  msg.was_delivered = true;
  msg.handler(msg.info, {.code = code,
                         .operation_code = msg.outcome,
                         .callbacks_left = msg.callbacks_left,
                         .elapsed = elapsed,
                         .id = msg.id,
                         .pending = msg.pending});

  if (msg.callbacks_left == 0) {
    // Taken out of the table first: the handler's captures may post or cancel as they die.
    const auto finished = pump.messages.extract(msg.id);
  } else {
    msg.was_delivered = false;
    arm(pump, msg);
    if (msg.cancel_requested) cancel(pump, msg);
  }
  // What the handler posted or cancelled takes effect before the next message is called back.
  handle_all_newmsgs(pump);
}

std::chrono::milliseconds time_since_posting(const message_pump& pump, const asyn_msg& msg) {
  return std::chrono::milliseconds{pump.wheel.now_ms - msg.posted_time};
}

// Calls back what `take` gives, up to the limit. False when it gave nothing.
template <typename Take>
bool handle_source(message_pump& pump, int limit, Take take) {
  for (int handled = 0; handled < limit; ++handled) {
    asyn_msg* msg = take();
    if (!msg) return handled > 0;
    if (msg->reactor_refs > 0) continue;
    // Off the wheel first, or it would later hand out the id of a record already freed.
    disarm(pump, *msg);
    const bool timed_out = msg->state == msg_state::timed_out;
    callback_msg(pump, *msg, timed_out ? msg->timeout : time_since_posting(pump, *msg));
  }
  return true;
}

asyn_msg* take_immediate(message_pump& pump) {
  if (pump.immediate.empty()) return nullptr;
  asyn_msg* msg = pump.immediate.front();
  pump.immediate.pop_front();
  return msg;
}

// A descriptor that was on its way to or from a callback has no other owner.
void close_descriptor_in_transit(const asyn_msg& msg) {
  if (msg.was_delivered) return;
  const operation& parameter = msg.info.parameter;
  // A close that has not run leaves its descriptor open; after one that has run, the number must
  // not be closed again, as it may have been reused.
  if (std::holds_alternative<fs_close_param>(parameter) && !msg.has_run) {
    ignore_result(ka_close_ex(msg.info.device_id));
  } else if (const auto* open = std::get_if<fs_open_param>(&parameter); open && msg.has_run) {
    if (open->opened != NO_DESCRIPTOR) ignore_result(ka_close_ex(open->opened));
  } else if (const auto* accept = std::get_if<accept_param>(&parameter); accept && msg.has_run) {
    if (accept->accepted != NO_DESCRIPTOR) ignore_result(ka_close_socket(accept->accepted));
  }
}

}  // namespace

message_pump::message_pump(loop_signals& owner) : loop{owner}, wheel{ka_monotonic_ms()} {
  records.create(MESSAGE_RECORDS);
  g_pump = this;
}

message_pump::~message_pump() {
  // Cleared first, so that captures dying with the pump's handlers cannot post into it or cancel.
  g_pump = nullptr;
  // A failed start can get here without stop_reactors, so the reactors go before the records are
  // read.
  reactors.reset();
  for (const auto& [id, msg] : messages) close_descriptor_in_transit(*msg);
}

void handle_all_newmsgs(message_pump& pump) {
  refresh_timer(pump.wheel, ka_monotonic_ms());
  for (; !pump.requests.empty(); pump.requests.pop_front()) apply(pump, pump.requests.front());
}

void handle_timeout_msg(message_pump& pump) {
  refresh_timer(pump.wheel, ka_monotonic_ms());
  const std::vector<msg_id> due = pop_all_expire_timer(pump.wheel);
  // All are disarmed before the first callback, which may cancel a later one.
  for (const msg_id id : due) pump.messages.at(id)->is_armed = false;
  for (const msg_id id : due) {
    // Still in the table: an earlier callback of this batch can only flag a disarmed message, not
    // free it.
    asyn_msg& msg = *pump.messages.at(id);
    if (msg.reactor_refs > 0) {
      cancel_from_reactor(*pump.reactors, msg, msg_state::timed_out);
    } else {
      callback_msg(pump, msg, msg.timeout);
    }
  }
}

bool handle_ready_msgs(message_pump& pump) {
  // Gathered with |=, so that each source gets its share; one pass calls back 100 + 10 + 100 + 10
  // = 220 messages at most.
  bool handled = false;
  if (pump.reactors) {
    reactor_set& from = *pump.reactors;
    handled |= handle_source(pump, SOCKET_COMPLETIONS_PER_PASS,
                             [&] { return get_complete_socket_msg(from.sockets); });
    handled |= handle_source(pump, FILE_COMPLETIONS_PER_PASS, [&] { return get_complete_fs_msg(from); });
    handled |= handle_source(pump, NAME_COMPLETIONS_PER_PASS, [&] { return pop_complete_event(from.names); });
  }
  handled |= handle_source(pump, IMMEDIATE_MESSAGES_PER_PASS, [&] { return take_immediate(pump); });
  return handled;
}

bool has_ready_msgs(const message_pump& pump) {
  return !pump.immediate.empty() || (pump.reactors && has_complete_event(*pump.reactors));
}

bool has_due_timer(const message_pump& pump) {
  const std::optional<uint64_t> due = next_due_time(pump.wheel);
  return due && wheel_time(pump.wheel, ka_monotonic_ms()) >= *due;
}

std::optional<std::chrono::milliseconds> time_to_next_timer(const message_pump& pump) {
  const std::optional<uint64_t> due = next_due_time(pump.wheel);
  if (!due) return std::nullopt;
  const uint64_t now = wheel_time(pump.wheel, ka_monotonic_ms());
  // The times are unsigned: due 1000 and now 1010 would wrap to a huge wait, so this gives 0.
  return std::chrono::milliseconds{*due > now ? *due - now : 0};
}

msg_id post_message(msg_info info, msg_handler handler, int callbacks, std::chrono::milliseconds timeout) {
  if (!g_pump || !handler || (callbacks <= 0 && callbacks != REPEAT_FOREVER)) return NO_MESSAGE;
  const msg_id id = new_msg_id(*g_pump);
  slab_ptr<asyn_msg> msg = g_pump->records.make();
  if (!msg) return NO_MESSAGE;
  msg->handler = std::move(handler);
  msg->id = id;
  msg->timeout = timeout;
  msg->callbacks_left = callbacks;
  msg->info = std::move(info);
  g_pump->messages.emplace(id, std::move(msg));
  // Armed at the next drain, so the time-out counts from there and not from this call.
  g_pump->requests.push_back({.what = msg_request::action::arm, .id = id});
  return id;
}

msg_id start_timer(std::function<void(const completion&)> handler, int count,
                   std::chrono::milliseconds interval) {
  auto fire = [handler = std::move(handler)](msg_info& /*info*/, const completion& done) { handler(done); };
  return post_message({}, std::move(fire), count, interval);
}

void cancel_message_by_msgid(msg_id id) {
  if (g_pump) g_pump->requests.push_back({.what = msg_request::action::cancel, .id = id});
}

void cancel_timer(msg_id id) {
  cancel_message_by_msgid(id);
}

void cancel_message_by_device_id(int socket) {
  if (g_pump) g_pump->requests.push_back({.what = msg_request::action::cancel_socket, .socket = socket});
}

size_t peek_operation_count_by_device_id(int socket) {
  if (!g_pump || !g_pump->reactors) return 0;
  // Drained first so that operations just posted are counted. This may happen inside a handler,
  // while its own message is unarmed.
  handle_all_newmsgs(*g_pump);
  return operations_of_socket(g_pump->reactors->sockets, socket).size();
}

}  // namespace dravex
