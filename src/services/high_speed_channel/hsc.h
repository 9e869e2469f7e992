// The high-speed channel: per task, whether the channel server has granted traffic on its dedicated peers,
// and the host's switches. A task is permitted only when the VIP hub has reported channel peers for it and
// the channel server has answered a query with yes; the VIP hub is never asked in this engine, so switching
// the channel on answers HSC_NOT_PERMITTED and no request is ever sent. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/download_task/download_task.h"
#include "platform/codecs/content_id.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint8_t HSC_QUERY_SAID_YES = 1U << 6;
inline constexpr uint8_t HSC_VIP_HUB_HAS_PEERS = 1U << 7;
inline constexpr uint16_t HSC_SERVER_PORT = 8091;

enum class hsc_query_state : uint32_t { NONE = 0, ASKING = 1, ANSWERED = 2, FAILED = 3 };

struct hsc_setting {
  std::string host = " ";
  uint16_t port = HSC_SERVER_PORT;
};

[[nodiscard]] hsc_setting& get_hsc_setting();

// What the channel server is asked about: the file's two ids and its size.
struct hsc_file_ids {
  content_id gcid{};
  content_id cid{};
  uint64_t file_size = 0;
};

// Reads the ids of the files that a task's channel is asked about: its one file, or a torrent's accelerated
// sub-files whose ids are known. The kinds know where they keep them. Without a reader, switching on answers
// NOT_IMPLEMENT; a magnet task whose torrent is still on its way has no files to ask about, and its reader
// answers HSC_NO_SUBMIT_SENT, as for a torrent none of whose sub-files can be asked about yet.
using hsc_file_reader = std::function<result(download_task& task, std::vector<hsc_file_ids>& files)>;
void hsc_register_file_reader(hsc_file_reader reader);

// Finds a listed task by id; requests keep ids, so that a task may go at any time.
void hsc_register_task_lookup(std::function<download_task*(uint32_t task_id)> lookup);

// Publishes every task's channel record to the table that the host reads, at once rather than at the next
// second: a switch that has sent its submits shows them under way to a host that asks right after.
void hsc_register_table_refresh(std::function<void()> refresh);

result hsc_pq_init_module();
void hsc_pq_uninit_module();

// A new task's record: it takes the automatic flag as its wish.
void hsc_init_info(hsc_info& info);

result hsc_enable(download_task& task);
result hsc_disable(download_task& task);

// Only the low 32 bits of each are the service's.
void hsc_set_product_sub_id(download_task& task, uint32_t product_id, uint32_t sub_id);

// Any thread may read the flag; the core sets it, and then the caller copies it into every task's wish.
void hsc_set_g_auto_enable_stat(bool on);
[[nodiscard]] bool hsc_get_g_auto_enable_stat();
void hsc_auto_sw(download_task& task);

// For each channel peer that the VIP hub reports.
void hsc_handle_auto_enable(download_task& task);

// The VIP hub's answer for a task: how many channel peers it named.
void hsc_set_vip_peer_count(download_task& task, uint32_t count);

// When the task stops or is deleted.
result hsc_close(download_task& task);

[[nodiscard]] bool hsc_pq_is_hsc_available(const download_task& task);

// Sends one permission request: a submit once a query has been answered and when asked for, else a query.
result hsc_pq_submit(download_task& task, const hsc_file_ids& ids, bool submit);

// The account's allowance in bytes, as the channel server last told it.
[[nodiscard]] uint64_t hsc_get_g_remainning_flow();

// The five values of the server's answer; nothing when one that is needed is missing or malformed.
struct channel_answer {
  int64_t rtn = 0;
  std::optional<int64_t> channel_type;
  uint64_t solidified_size = 0;
  uint64_t extra_size = 0;
  uint64_t needed_size = 0;
  bool whole = false;  // all five were there
};
[[nodiscard]] std::optional<channel_answer> read_channel_answer(std::string_view body);

}  // namespace dravex
