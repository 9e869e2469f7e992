// The statistics reporter: it turns the outcome of a download into a report for one of four statistics
// servers. The reports are built whole, framed as hub commands behind their POST head, and then dropped at
// the hand-over: the engine sends no telemetry. Core thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codecs/content_id.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint32_t REPORTER_RETRY_LIMIT = 2;
inline constexpr uint64_t SMALLEST_INSERTED_FILE = 10240;
inline constexpr uint32_t UNKNOWN_GCID_LEVEL = 90;  // the server index named none

enum class reporter_kind : uint32_t { SERVER_INDEX = 1, STATISTICS = 2, BT_INDEX = 3, EMULE_INDEX = 4 };

struct reporter_server {
  std::string host = " ";
  uint16_t port = 80;
};

struct reporter_setting {
  std::array<reporter_server, 4> servers;  // by kind, from SERVER_INDEX
  uint32_t retry_limit = REPORTER_RETRY_LIMIT;
};

[[nodiscard]] reporter_setting& get_reporter_setting();

result init_reporter_module();
void uninit_reporter_module();

// What the reports say of the engine itself.
struct report_origin {
  std::string_view url;  // without user and password
  std::string_view referrer;
};

struct dw_fail_report {
  report_origin origin;
  uint32_t error_code = 0;
  content_id cid{};
  uint64_t file_size = 0;
  bool finished = false;
  uint32_t percent = 0;
};

struct insertsres_report {
  report_origin origin;
  uint64_t file_size = 0;
  content_id cid{};
  content_id gcid{};
  uint32_t gcid_level = 0;
  uint32_t block_size = 0;
  std::span<const content_id> block_hashes;
  std::string_view suffix;
  bool has_user = false;
};

struct bt_file_report {
  content_id info_hash{};
  uint32_t file_index = 0;
  std::string_view title;  // the torrent's
  std::string_view path;   // the sub-file's
  uint64_t file_size = 0;
  content_id cid{};
  content_id gcid{};
  uint32_t block_size = 0;
  std::span<const content_id> block_hashes;
  uint64_t torrent_size = 0;
  uint64_t file_offset = 0;
  uint32_t piece_size = 0;
  uint32_t download_time = 0;  // seconds
};

struct bt_task_report {
  content_id info_hash{};
  std::string_view title;
  uint32_t file_count = 0;
  uint64_t torrent_size = 0;
  uint32_t piece_size = 0;
  uint32_t duration = 0;  // seconds
};

struct emule_report {
  std::array<uint8_t, 16> file_hash{};
  uint64_t file_size = 0;
  std::string_view file_name;
  std::string_view aich_hash;
  std::string_view part_hashes;
  content_id cid{};
  content_id gcid{};  // all zero when neither the hub nor the engine has one
  uint32_t block_size = 0;
  std::span<const content_id> block_hashes;
  uint64_t from_emule = 0;
  uint64_t from_servers = 0;
  uint64_t from_peers = 0;
  uint64_t from_others = 0;
  uint32_t duration = 0;
  bool hub_knew_it = false;
};

// A built report: its command id, the server kind and the packet as it would leave.
struct report_packet {
  uint16_t command_id = 0;
  reporter_kind kind = reporter_kind::STATISTICS;
  std::vector<uint8_t> bytes;
};

// Each builds its report with the next sequence number. A machine without a hardware address builds none.
result reporter_build_report_dw_fail_cmd(const dw_fail_report& report, report_packet& packet);
result reporter_build_report_insertsres_cmd(const insertsres_report& report, report_packet& packet);
result reporter_build_report_bt_insert_res_cmd(const bt_file_report& report, report_packet& packet);
result reporter_build_report_bt_download_stat_cmd(const bt_file_report& report, report_packet& packet);
result reporter_build_report_bt_task_download_stat_cmd(const bt_task_report& report, report_packet& packet);
result reporter_build_emule_report_insertsres_cmd(const emule_report& report, report_packet& packet);
result reporter_build_report_emule_dl_cmd(const emule_report& report, report_packet& packet);

// The hand-over: the packet is dropped.
result reporter_commit_cmd(report_packet packet);

// The report entries' last step: builds the report and hands the packet over.
template <typename Report>
result reporter_build_and_commit(const Report& report, result (*build)(const Report&, report_packet&)) {
  report_packet packet;
  DRAVEX_TRY(build(report, packet));
  return reporter_commit_cmd(std::move(packet));
}

// For tests: sees each packet at the hand-over, just before it is dropped.
void reporter_watch_hand_over(std::function<void(const report_packet& packet)> watch);

// What the P2SP and torrent tasks' report entries share: a task's gcid is the one that its data gave when
// there is one, else the hub's.
[[nodiscard]] content_id report_gcid(const std::optional<content_id>& computed,
                                     const std::optional<content_id>& from_hub);

}  // namespace dravex
