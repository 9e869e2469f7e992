// The BitTorrent HTTP tracker client: announces a torrent to its trackers and hands the peers that they name
// to the torrent's task. Queries to one tracker go one at a time, those to different trackers side by side,
// and each is limited as a whole. The shipped engine never queries it: its tracker entry answers at once
// while connect managers admit the origin alone. Core thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/codecs/content_id.h"
#include "platform/result.h"

namespace dravex {

inline constexpr size_t MAX_ANNOUNCE_URL_LENGTH = 4095;
inline constexpr std::chrono::seconds TRACKER_TICK{1};
// As long as the socket layer waits for one partial receive, but counted from the start of the query.
inline constexpr std::chrono::seconds TRACKER_QUERY_LIMIT{60};

// Called once for each query: SUCCESS when the tracker answered, TIMED_OUT when it had not done so within the
// limit, else why it did not.
using bt_tracker_callback = std::function<void(uint32_t owner, result outcome)>;
// The address is in network order, as the tracker sent it.
using bt_tracker_peer_handler = std::function<void(uint32_t owner, uint32_t address, uint16_t port)>;

void init_bt_tracker();
void uninit_bt_tracker();

void bt_tracker_register_peer_handler(bt_tracker_peer_handler handler);

// FAILURE without a callback or with a URL that is too long.
result res_query_bt_tracker_impl(uint32_t owner, bt_tracker_callback callback, std::string_view announce_url,
                                 const content_id& info_hash);
[[nodiscard]] bool bt_tracker_exist(uint32_t owner);
void bt_tracker_cancel_query(uint32_t owner);

// The announce, sized to fit whatever the URL holds.
[[nodiscard]] std::string build_bt_tracker_request(std::string_view announce_url,
                                                   const content_id& info_hash);

// The peers of a reply, each handed to `peer`. FAILURE for a reply that is no dictionary, that gives a
// failure reason or that names no peers.
result read_bt_tracker_reply(std::string_view body, const std::function<void(uint32_t, uint16_t)>& peer);

}  // namespace dravex
