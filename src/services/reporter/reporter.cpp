// The statistics reports of each kind of download, built whole and dropped at the hand-over.
#include "services/reporter/reporter.h"

#include <algorithm>

#include "platform/codecs/byte_buffer.h"
#include "platform/os/address.h"
#include "platform/os/identity.h"
#include "services/hub_framing/hub_command.h"
#include "services/hub_framing/service_identity.h"
#include "services/reporter/reporter_device.h"

namespace dravex {
namespace {

constexpr size_t MAX_URL_LENGTH = 4095;
constexpr size_t MAX_TITLE_LENGTH = 511;
constexpr size_t MAX_EMULE_NAME_LENGTH = 512;
constexpr size_t MAX_SUFFIX_LENGTH = 15;
constexpr uint32_t EMULE_GCID_LEVEL = 81;
constexpr size_t HEADER_REST = 8;  // the header word, a u16 and the command id

struct reporter_module {
  reporter_setting setting;
  uint32_t sequence = 0;
  std::function<void(const report_packet&)> watch;
};

reporter_module g_reporter;

// A report's body, and the byte count of its strings, from which each report's length field follows.
class report_body {
 public:
  report_body& text(std::string_view value, size_t limit = SIZE_MAX) {
    value = value.substr(0, limit);
    strings_ += value.size();
    hub_string(out_, value);
    return *this;
  }
  report_body& id(const content_id& value) { return text(text_of(value)); }
  report_body& hashes(std::span<const content_id> list) {
    out_.le32(static_cast<uint32_t>(list.size() * CID_SIZE));
    for (const content_id& hash : list) out_.bytes(hash);
    strings_ += list.size() * CID_SIZE;
    return *this;
  }
  byte_writer& raw() { return out_; }

  [[nodiscard]] bool has_length(size_t fixed) const { return HEADER_REST + out_.size() == fixed + strings_; }
  [[nodiscard]] std::span<const uint8_t> written() const { return out_.written(); }

 private:
  byte_writer out_;
  size_t strings_ = 0;
};

result start_report(report_body& body) {
  std::string peer_id;
  DRAVEX_TRY(get_peerid(peer_id));
  body.text(std::string_view{peer_id}.substr(0, PEER_ID_LENGTH));
  return SUCCESS;
}

std::string http_head(reporter_kind kind, size_t content_length) {
  const reporter_server& server = g_reporter.setting.servers.at(static_cast<size_t>(kind) - 1);
  return "POST /stat.php HTTP/1.1\r\nHOST:" + server.host +
         "\r\nContent-Length:" + std::to_string(content_length) +
         "\r\nContent-Type:application/"
         "octet-stream\r\nConnection:Keep-Alive\r\nCache-Control:no-cache\r\n\r\n";
}

result finish_report(uint16_t command_id, reporter_kind kind, const report_body& body, size_t fixed,
                     result wrong_length, report_packet& packet) {
  if (!body.has_length(fixed)) return wrong_length;
  std::vector<uint8_t> command = build_hub_command(
      {.form = hub_form::HUB, .sequence = g_reporter.sequence++, .command_id = command_id}, body.written());
  DRAVEX_TRY(aes_encrypt(command));
  packet = {.command_id = command_id,
            .kind = kind,
            .bytes = byte_writer{}.text(http_head(kind, command.size())).bytes(command).take()};
  return SUCCESS;
}

result check_ids(const content_id& cid, const content_id& gcid) {
  if (!ka_is_cid_valid(cid)) return REPORTER_INVALID_CID;
  return ka_is_cid_valid(gcid) ? SUCCESS : REPORTER_INVALID_GCID;
}

uint32_t at_least_one(uint32_t seconds) {
  return std::max<uint32_t>(seconds, 1);
}

void emule_ids(report_body& body, const emule_report& report) {
  body.text(text_of(report.file_hash)).raw().le64(report.file_size);
}

void emule_gcid(report_body& body, const emule_report& report) {
  body.text(ka_is_cid_valid(report.gcid) ? text_of(report.gcid) : std::string_view{});
}

}  // namespace

reporter_setting& get_reporter_setting() {
  return g_reporter.setting;
}

result init_reporter_module() {
  g_reporter.setting = {};
  init_reporter_devices();
  return SUCCESS;
}

void uninit_reporter_module() {
  uninit_reporter_devices();
}

result reporter_build_report_dw_fail_cmd(const dw_fail_report& report, report_packet& packet) {
  if (!ka_is_cid_valid(report.cid)) return REPORTER_INVALID_CID;
  report_body body;
  DRAVEX_TRY(start_report(body));
  body.text(report.origin.url, MAX_URL_LENGTH).raw().le32(report.error_code);
  body.text(report.origin.referrer, MAX_URL_LENGTH)
      .id(report.cid)
      .raw()
      .le64(report.file_size)
      .le32(0)
      .le32(PRODUCT_FLAG);
  body.text(ENGINE_VERSION).text(PARTNER_ID).text({}).raw().le32(0).le32(ka_get_local_ip()).le32(0).le32(0);
  body.raw().le32(report.finished ? 1 : 0).le32(0).u8(0);
  body.text({}).raw().le32(0).le32(report.percent);
  return finish_report(3011, reporter_kind::STATISTICS, body, 93, REPORTER_DW_FAIL_LENGTH, packet);
}

result reporter_build_report_insertsres_cmd(const insertsres_report& report, report_packet& packet) {
  DRAVEX_TRY(check_ids(report.cid, report.gcid));
  if (report.block_hashes.empty()) return REPORTER_NO_BLOCK_HASHES;
  report_body body;
  DRAVEX_TRY(start_report(body));
  body.text(report.origin.url, MAX_URL_LENGTH).text(report.origin.referrer, MAX_URL_LENGTH).text({});
  body.raw().le64(report.file_size);
  body.id(report.cid)
      .id(report.gcid)
      .raw()
      .le32(report.gcid_level == 0 ? UNKNOWN_GCID_LEVEL : report.gcid_level);
  body.raw().le32(report.block_size);
  body.hashes(report.block_hashes).text(report.suffix, MAX_SUFFIX_LENGTH).raw().le32(0);
  body.raw().u8(report.has_user ? 1 : 0).le32(ka_get_local_ip()).le32(0).le32(1);
  body.text(PARTNER_ID).raw().le32(PRODUCT_FLAG).u8(0);
  return finish_report(2005, reporter_kind::SERVER_INDEX, body, 82, REPORTER_INSERT_LENGTH, packet);
}

result reporter_build_report_bt_insert_res_cmd(const bt_file_report& report, report_packet& packet) {
  DRAVEX_TRY(check_ids(report.cid, report.gcid));
  if (report.block_hashes.empty()) return REPORTER_NO_BLOCK_HASHES;
  report_body body;
  DRAVEX_TRY(start_report(body));
  body.id(report.info_hash).raw().le32(report.file_index).le32(1).le64(report.file_size);
  body.id(report.cid).id(report.gcid).raw().le32(1).le32(report.block_size);
  body.hashes(report.block_hashes)
      .raw()
      .le64(report.torrent_size)
      .le64(report.file_offset)
      .le32(report.piece_size);
  body.text(PARTNER_ID).raw().le32(PRODUCT_FLAG);
  return finish_report(4003, reporter_kind::BT_INDEX, body, 80, REPORTER_BT_INSERT_LENGTH, packet);
}

result reporter_build_report_bt_download_stat_cmd(const bt_file_report& report, report_packet& packet) {
  DRAVEX_TRY(check_ids(report.cid, report.gcid));
  const uint32_t seconds = at_least_one(report.download_time);
  report_body body;
  DRAVEX_TRY(start_report(body));
  body.id(report.info_hash).raw().le32(report.file_index);
  body.text(report.title, MAX_TITLE_LENGTH).raw().le64(report.file_size);
  body.id(report.cid).id(report.gcid).text(report.path, MAX_TITLE_LENGTH);
  body.raw().le64(report.file_size).le64(0).le64(0).le32(seconds);
  body.raw().le32(static_cast<uint32_t>(report.file_size / seconds)).le32(PRODUCT_FLAG);
  body.text(ENGINE_VERSION).text(PARTNER_ID).raw().le64(report.torrent_size).le64(report.file_offset);
  body.raw().le32(report.piece_size).le64(0).le64(0);
  return finish_report(4007, reporter_kind::STATISTICS, body, 124, REPORTER_BT_FILE_STAT_LENGTH, packet);
}

result reporter_build_report_bt_task_download_stat_cmd(const bt_task_report& report, report_packet& packet) {
  const uint32_t seconds = at_least_one(report.duration);
  report_body body;
  DRAVEX_TRY(start_report(body));
  body.id(report.info_hash).text(report.title, MAX_TITLE_LENGTH).raw().le32(report.file_count);
  body.raw().le64(report.torrent_size).le32(report.piece_size).le32(seconds);
  body.raw().le32(static_cast<uint32_t>(report.torrent_size / seconds));
  body.text({}).text({}).text({}).raw().le32(PRODUCT_FLAG);
  body.text(ENGINE_VERSION).text(PARTNER_ID).raw().le32(0).le32(0);
  return finish_report(4011, reporter_kind::STATISTICS, body, 76, REPORTER_BT_TASK_STAT_LENGTH, packet);
}

result reporter_build_emule_report_insertsres_cmd(const emule_report& report, report_packet& packet) {
  if (!ka_is_cid_valid(report.cid)) return REPORTER_INVALID_CID;
  if (report.block_hashes.empty()) return REPORTER_NO_BLOCK_HASHES;
  report_body body;
  DRAVEX_TRY(start_report(body));
  emule_ids(body, report);
  body.raw().le32(1);
  body.text(report.file_name, MAX_EMULE_NAME_LENGTH).text(report.aich_hash).text(report.part_hashes);
  body.id(report.cid);
  emule_gcid(body, report);
  body.raw().le32(EMULE_GCID_LEVEL).le32(report.block_size);
  body.hashes(report.block_hashes).text({}).text(PARTNER_ID).raw().le32(PRODUCT_FLAG);
  return finish_report(5003, reporter_kind::EMULE_INDEX, body, 72, REPORTER_INSERT_LENGTH, packet);
}

result reporter_build_report_emule_dl_cmd(const emule_report& report, report_packet& packet) {
  if (!ka_is_cid_valid(report.cid)) return REPORTER_INVALID_CID;
  const uint64_t received = report.from_emule + report.from_servers + report.from_peers + report.from_others;
  report_body body;
  DRAVEX_TRY(start_report(body));
  emule_ids(body, report);
  body.text(report.file_name, MAX_EMULE_NAME_LENGTH).text(report.aich_hash).text(report.part_hashes);
  body.id(report.cid);
  emule_gcid(body, report);
  body.raw().le64(report.from_emule).le64(report.from_servers).le64(report.from_peers).le32(report.duration);
  body.raw().le32(report.duration == 0 ? 0 : static_cast<uint32_t>(received / report.duration));
  body.raw().le32(PRODUCT_FLAG);
  body.text(ENGINE_VERSION).text(PARTNER_ID).text({}).text({});
  body.raw().le32(0).le64(0).le32(0).le64(0).u8(report.hub_knew_it ? 1 : 0).le32(0);
  return finish_report(5005, reporter_kind::STATISTICS, body, 125, REPORTER_INSERT_LENGTH, packet);
}

result reporter_commit_cmd(report_packet packet) {
  if (g_reporter.watch) g_reporter.watch(packet);
  packet.bytes.clear();  // the engine sends no telemetry
  return SUCCESS;
}

void reporter_watch_hand_over(std::function<void(const report_packet&)> watch) {
  g_reporter.watch = std::move(watch);
}

content_id report_gcid(const std::optional<content_id>& computed, const std::optional<content_id>& from_hub) {
  if (computed && ka_is_cid_valid(*computed)) return *computed;
  return from_hub.value_or(content_id{});
}

}  // namespace dravex
