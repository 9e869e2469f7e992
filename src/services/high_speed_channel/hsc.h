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

// Reads the ids of the files that a task's channel is asked about; the kinds know where they keep them. A
// task of one file gives that file, with an id that it does not know yet left all zero. A torrent gives, for
// NO_FILE_INDEX, its accelerated sub-files, else the sub-file of that index, each only once both its ids are
// known. Without a reader, switching on answers NOT_IMPLEMENT.
using hsc_file_reader =
    std::function<result(download_task& task, uint32_t file_index, std::vector<hsc_file_ids>& files)>;
void hsc_register_file_reader(hsc_file_reader reader);

// Whether a magnet task still waits for its torrent: until then no request is sent for it.
void hsc_register_torrent_wait(std::function<bool(const download_task& task)> waits);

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

// For each channel peer that a task took from the VIP hub: the file index of the sub-file it serves (or
// NO_FILE_INDEX), and the gcid and size under which it serves the file.
void hsc_handle_auto_enable(download_task& task, uint32_t file_index, const content_id& gcid,
                            uint64_t file_size);

// The VIP hub's answer for a task: how many channel peers it named.
void hsc_set_vip_peer_count(download_task& task, uint32_t count);

// When the task stops or is deleted.
result hsc_close(download_task& task);

[[nodiscard]] bool hsc_pq_is_hsc_available(const download_task& task);

// Sends one permission request: a submit once a query has been answered and when asked for, else a query.
// BT_ERR_METADATA_PENDING, and nothing sent, for a magnet task whose torrent is still on its way.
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
