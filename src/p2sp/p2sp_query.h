// A P2SP task's questions to the resource-query servers: the hub, for the file's ids, size and block hashes,
// and the peer services, for more sources. The requests go to a table that the resource-query client fills
// when it starts; without it every request is accepted and never answered, and the task downloads from its
// origin alone. Core thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/asyn_frame/scoped_timer.h"
#include "platform/codecs/content_id.h"
#include "platform/result.h"

namespace dravex {

struct p2sp_task;

enum class query_state : uint32_t { none, running, answered, failed, cancelled };

enum class p2sp_hub_kind : uint32_t {
  hub = 0,
  peer_hub = 1,
  partner_cdn = 2,
  tracker = 3,
  cdn_manager = 9,
  vip_hub = 10,
};

// What the queries achieved.
inline constexpr uint32_t TRACKER_GAVE_PEERS = 0x00400000;
inline constexpr uint32_t PEER_HUB_GAVE_PEERS = 0x01000000;
inline constexpr uint32_t HUB_ANSWER_APPLIED = 0x02000000;
inline constexpr uint32_t HUB_HAD_INFORMATION = 0x08000000;

inline constexpr std::chrono::minutes QUERY_RETRY{2};

// The steps of the URL forms that the hub is asked with when it did not know the URL as it was.
enum class hub_url_step : uint32_t { AS_GIVEN, DECODED, GBK_TO_UTF8, BIG5_TO_UTF8, UTF8_TO_GBK, EXHAUSTED };

struct p2sp_queries {
  query_state hub = query_state::none;
  query_state peer_hub = query_state::none;
  query_state tracker = query_state::none;
  query_state cdn_manager = query_state::none;
  query_state vip_hub = query_state::none;
  query_state partner_cdn = query_state::none;

  scoped_timer hub_retry;
  scoped_timer peer_retry;
  uint32_t hub_requeries = 0;
  uint32_t sequence = 0;
  uint32_t tracker_value = 0;
  hub_url_step url_step = hub_url_step::AS_GIVEN;  // the form of the URL that the hub was last asked with

  bool hub_answered = false;
  bool peer_hub_answered = false;
  bool tracker_answered = false;
  bool vip_hub_answered = false;
  bool size_from_hub = false;
  uint32_t hub_level = 0;
  uint32_t flags = 0;
};

// The requests, as the resource-query client serves them. Each answers whether the request was sent; the
// answer comes later through the pt_notify_ functions below. No module fills it in this engine: every
// query is accepted and never answered (see pt_register_hub_requests).
struct hub_requests {
  result (*shub_by_url)(p2sp_task& task, std::string_view url, std::string_view referrer) = nullptr;
  result (*shub_by_cid)(p2sp_task& task, const content_id& cid, uint64_t file_size,
                        const content_id* gcid) = nullptr;  // null while the gcid is not known
  result (*peer_query)(p2sp_task& task, p2sp_hub_kind kind) = nullptr;
  void (*cancel)(p2sp_task& task, p2sp_hub_kind kind) = nullptr;
};

// Null empties the table again.
void pt_register_hub_requests(const hub_requests* requests);

// True while no client serves the requests.
[[nodiscard]] bool pt_queries_are_inert();

result pt_start_query(p2sp_task& task);
void pt_stop_query(p2sp_task& task);

// The next form after `step`, which moves on to it: the URL decoded, then taken from one code page to
// another. No form carries the user's name and password, which are the origin's business alone. FAILURE
// when no form is left, DT_ERR_URL_NOAUTH_DECODE for a URL that does not parse.
result pt_convert_url_format(hub_url_step& step, std::string_view url, std::string& converted);

// Asks the connect manager to take sources beyond the origin; when it was kept to the origin, asks the hubs.
void pt_set_origin_mode(p2sp_task& task);

// Whether the HTTP pipe may take a size from a body without waiting for the hub. True while queries are
// inert: a small file would otherwise wait for an answer that never comes.
[[nodiscard]] bool pt_is_shub_ok(const p2sp_task& task);

struct shub_answer {
  result error = SUCCESS;
  uint8_t result_byte = 0;  // 0 when the hub knew the file
  uint64_t file_size = 0;
  content_id cid{};
  content_id gcid{};
  uint32_t level = 0;
  std::span<const content_id> block_hashes;
  uint32_t block_size = 0;
  std::string_view suffix;
  uint32_t control_value = 0;
};

void pt_notify_res_query_shub(p2sp_task& task, const shub_answer& answer);

// The answer of a peer service. The tracker's also carries its value for the next question.
void pt_notify_res_query_peers(p2sp_task& task, p2sp_hub_kind kind, result error, uint8_t result_byte,
                               uint32_t tracker_value = 0);

// The CDN manager answers in a stream: one answer for each CDN peer, then a last one.
struct cdn_answer {
  result error = SUCCESS;
  uint8_t result_byte = 0;
  bool last = false;
  std::string_view address;  // dotted text
  uint16_t port = 0;
};

// FAILURE for an address that is not dotted text.
result pt_notify_res_query_cdn(p2sp_task& task, const cdn_answer& answer);

}  // namespace dravex
