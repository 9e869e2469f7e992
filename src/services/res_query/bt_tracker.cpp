// The HTTP tracker client: its queue of announces, its requests and the peers read from the replies.
#include "services/res_query/bt_tracker.h"

#include <array>
#include <deque>
#include <list>
#include <memory>
#include <optional>

#include "formats/bencode.h"
#include "formats/bt_peer_identity.h"
#include "platform/asyn_frame/scoped_timer.h"
#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/address.h"
#include "platform/os/identity.h"
#include "platform/os/random.h"
#include "platform/text/url.h"
#include "services/plain_get/plain_get.h"
#include "transfer/p2p_transfer_layer/ptl_module.h"

namespace dravex {
namespace {

// Queues announces, sends each as an HTTP GET, and turns the reply into peers for the registered
// handler and an outcome for the query's owner. A query waits in the queue until the repeating
// tick finds its tracker free, then moves to the running list, where the GET's reply and the time
// limit both lead to end_query. All functions share one module state. Callbacks hold references
// into the running list, so an entry must keep its address until it is removed, which std::list
// guarantees.
constexpr size_t COMPACT_PEER_LENGTH = 6;
constexpr size_t MAX_REPLY_BODY = 256 * 1024;
// The Host header names a port only when it differs from this one.
constexpr uint16_t DEFAULT_HTTP_PORT = 80;

struct tracker_query {
  uint32_t owner = 0;
  bt_tracker_callback callback;
  std::string url;
  content_id info_hash{};
};

// One announce on its way. Its GET is kept apart, since the GET's own callback may end the query.
struct running_query {
  tracker_query query;
  std::string tracker;
  std::unique_ptr<plain_get> get = std::make_unique<plain_get>();
  scoped_timer limit;
};

struct bt_tracker_module {
  std::deque<tracker_query> queue;
  std::list<running_query> running;  // at most one for each tracker
  // GETs of ended queries, kept until a later tick: a query can end inside its GET's own callback,
  // which must not destroy the object that is calling it.
  std::vector<std::unique_ptr<plain_get>> retired;
  scoped_timer tick;
  bt_tracker_peer_handler add_peer;
};

bt_tracker_module& module() {
  // Allocated once and never destroyed, so a callback that comes while the program exits still
  // finds the state.
  static bt_tracker_module& state = *new bt_tracker_module;
  return state;
}

std::string escaped(std::span<const uint8_t> bytes) {
  // An escaped byte takes at most three characters, as in %0A, so 3 * 20 = 60 hold a whole hash or
  // peer id.
  std::array<char, 3 * BT_PEER_ID_SIZE> out{};
  size_t written = 0;
  ignore_result(bt_escape_string(bytes, out, written));  // 20 bytes always fit
  return {out.data(), written};
}

// Announces to one tracker go one at a time; a URL that names no server is its own tracker.
std::string tracker_of(std::string_view announce_url) {
  const std::optional<url_object> url = ka_url_to_object(announce_url);
  if (!url) return std::string{announce_url};
  // Two announce URLs with different paths on host t and port 6969 both give "t:6969" and so take
  // turns.
  return url->host + ':' + std::to_string(url->port);
}

bool is_busy(std::string_view tracker) {
  return std::ranges::any_of(module().running,
                             [tracker](const running_query& query) { return query.tracker == tracker; });
}

// Takes the query out of the running list before its callback runs, so an owner that asks
// bt_tracker_exist from there no longer finds it and may queue the next announce. The callback and
// owner are moved out first, since remove_if destroys the entry that `ending` refers to.
void end_query(running_query& ending, result outcome) {
  bt_tracker_module& state = module();
  tracker_query done = std::move(ending.query);
  ending.get->cancel();
  state.retired.push_back(std::move(ending.get));
  state.running.remove_if([&ending](const running_query& query) { return &query == &ending; });
  if (state.queue.empty() && state.running.empty()) state.tick.cancel();
  if (done.callback) done.callback(done.owner, outcome);
}

void start_query(running_query& query) {
  const std::optional<url_object> url = ka_url_to_object(query.query.url);
  // Nothing has been sent yet; the owner learns of an unreadable or non-HTTP URL here, not when it
  // queued the query.
  if (!url || url->schema != url_schema::HTTP) return end_query(query, FAILURE);
  // A tracker that trickles its answer must not hold the torrent: the limit counts for the whole query.
  query.limit.start_once(TRACKER_QUERY_LIMIT, [&query] { end_query(query, TIMED_OUT); });
  const uint32_t owner = query.query.owner;
  const result started =
      query.get->start(url->host, url->port, build_bt_tracker_request(query.query.url, query.query.info_hash),
                       MAX_REPLY_BODY, [&query, owner](result outcome, std::string_view body) {
                         // The peers reach the handler while the reply is being read, so they come
                         // before the owner's callback.
                         if (outcome == SUCCESS) {
                           outcome = read_bt_tracker_reply(body, [owner](uint32_t address, uint16_t port) {
                             if (module().add_peer) module().add_peer(owner, address, port);
                           });
                         }
                         // A failed GET and an unreadable reply both reach the owner as FAILURE;
                         // TIMED_OUT comes from the limit above.
                         end_query(query, outcome == SUCCESS ? SUCCESS : FAILURE);
                       });
  if (started != SUCCESS) end_query(query, started);
}

// Each waiting query whose tracker is free starts, in the order in which they came.
void start_waiting() {
  bt_tracker_module& state = module();
  // The tick comes from its timer and not from a GET's callback, so the GETs retired since the
  // last one can go now.
  state.retired.clear();
  for (auto waiting = state.queue.begin(); waiting != state.queue.end();) {
    std::string tracker = tracker_of(waiting->url);
    // Queries started earlier in this pass count too: with A1, A2 and B1 waiting, A1 and B1 start
    // and A2 stays, unless A1 has already ended within start_query.
    if (is_busy(tracker)) {
      ++waiting;
      continue;
    }
    running_query& query = state.running.emplace_back();
    query.query = std::move(*waiting);
    // Set before the start, because is_busy compares this name for the queries behind it.
    query.tracker = std::move(tracker);
    waiting = state.queue.erase(waiting);
    start_query(query);
  }
}

void ensure_tick() {
  bt_tracker_module& state = module();
  // end_query and bt_tracker_cancel_query stop the tick once nothing is queued or running, so each
  // new query has to make sure that it runs.
  if (!state.tick.is_running()) state.tick.start_repeating(TRACKER_TICK, start_waiting);
}

// The peer's address as sent, which is network order.
uint32_t address_of(std::span<const uint8_t> four) {
  // The bytes 10, 0, 0, 1 give 0x0100000A, which a little-endian machine stores as the same four
  // bytes.
  byte_reader in{four};
  return in.le32();
}

void read_dictionary_peer(const bencode_object& peer, const std::function<void(uint32_t, uint16_t)>& found) {
  const std::string* ip = bc_dict_get<std::string>(peer, "ip");
  const uint64_t* port = bc_dict_get<uint64_t>(peer, "port");
  // Without the range check the cast below would turn port 70000 into 4464.
  if (!ip || !port || *port > UINT16_MAX) return;
  // A peer named by a host name would need a look-up of its own; the tracker names the others by address.
  const std::optional<uint32_t> address = ka_inet_aton(*ip);
  if (address) found(*address, static_cast<uint16_t>(*port));
}

}  // namespace

void init_bt_tracker() {
  uninit_bt_tracker();
}

void uninit_bt_tracker() {
  bt_tracker_module& state = module();
  // Queries are dropped without calling their owners back, and the registered peer handler stays.
  state.queue.clear();
  state.running.clear();
  state.retired.clear();
  state.tick.cancel();
}

void bt_tracker_register_peer_handler(bt_tracker_peer_handler handler) {
  module().add_peer = std::move(handler);
}

result res_query_bt_tracker_impl(uint32_t owner, bt_tracker_callback callback, std::string_view announce_url,
                                 const content_id& info_hash) {
  // After a FAILURE here the callback is never called. A query that is accepted only joins the
  // queue, and a tick starts it.
  if (!callback || announce_url.size() > MAX_ANNOUNCE_URL_LENGTH) return FAILURE;
  module().queue.push_back({.owner = owner,
                            .callback = std::move(callback),
                            .url = std::string{announce_url},
                            .info_hash = info_hash});
  ensure_tick();
  return SUCCESS;
}

bool bt_tracker_exist(uint32_t owner) {
  const bt_tracker_module& state = module();
  const auto owned = [owner](const tracker_query& query) { return query.owner == owner; };
  return std::ranges::any_of(state.queue, owned) ||
         std::ranges::any_of(state.running, owned, &running_query::query);
}

// Drops all queries of the owner, waiting or running, without calling their callbacks. Running
// GETs are retired rather than destroyed, since the call may come from within one of them.
void bt_tracker_cancel_query(uint32_t owner) {
  bt_tracker_module& state = module();
  std::erase_if(state.queue, [owner](const tracker_query& query) { return query.owner == owner; });
  for (running_query& query : state.running) {
    if (query.query.owner != owner) continue;
    query.get->cancel();
    state.retired.push_back(std::move(query.get));
  }
  state.running.remove_if([owner](const running_query& query) { return query.query.owner == owner; });
  if (state.queue.empty() && state.running.empty()) state.tick.cancel();
}

// Returns an empty string for a URL that cannot be parsed. A path "/a?k=1" continues with
// "&info_hash=", a plain "/a" with "?info_hash=". The transfer counters are fixed text and do not
// follow the torrent's progress, while the key is drawn anew for each request.
std::string build_bt_tracker_request(std::string_view announce_url, const content_id& info_hash) {
  const std::optional<url_object> url = ka_url_to_object(announce_url);
  if (!url) return {};
  std::string host = url->host;
  if (url->port != DEFAULT_HTTP_PORT) host += ':' + std::to_string(url->port);
  // A tracker's own parameters stay in front of ours.
  return "GET " + url->full_path + (url->has_query ? '&' : '?') + "info_hash=" + escaped(info_hash) +
         "&peer_id=" + escaped(bt_local_peerid()) + "&ip=" + ka_inet_ntoa(ka_get_local_ip()) +
         "&port=" + std::to_string(ptl_get_local_tcp_port()) +
         "&uploaded=0&downloaded=0&left=289742100&numwant=200&key=" + std::to_string(ka_rand()) +
         "&compact=1&event=started HTTP/1.0\r\nHost: " + host +
         "\r\nUser-Agent: Bittorrent\r\nAccept: */*\r\nConnection: closed\r\n\r\n";
}

result read_bt_tracker_reply(std::string_view body, const std::function<void(uint32_t, uint16_t)>& peer) {
  bencode_object reply;
  size_t used = 0;
  if (bc_parser_str(body, reply, used) != SUCCESS) return FAILURE;
  if (!std::holds_alternative<bencode_dictionary>(reply.value)) return FAILURE;
  // Checked before the peers, so a reply that holds both hands over none.
  if (bc_dict_get_value(reply, "failure reason")) return FAILURE;
  const bencode_object* peers = bc_dict_get_value(reply, "peers");
  if (!peers) return FAILURE;
  if (const auto* compact = std::get_if<std::string>(&peers->value)) {
    // A length such as 13 cannot be split into whole peers, so none is handed over, yet the
    // tracker counts as having answered. An empty string passes and simply names no peers.
    if (compact->size() % COMPACT_PEER_LENGTH != 0) return SUCCESS;
    for (size_t at = 0; at < compact->size(); at += COMPACT_PEER_LENGTH) {
      byte_reader in{bytes_of(std::string_view{*compact}.substr(at, COMPACT_PEER_LENGTH))};
      // Read in a statement of its own, because the order in which call arguments are evaluated is
      // not fixed and the port must be read after the address.
      const uint32_t address = address_of(in.bytes(4));
      peer(address, in.be16());
    }
  } else if (const auto* list = std::get_if<bencode_list>(&peers->value)) {
    for (const bencode_object& each : *list) read_dictionary_peer(each, peer);
  }
  return SUCCESS;
}

}  // namespace dravex
