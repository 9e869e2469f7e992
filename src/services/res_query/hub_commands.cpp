// The builders of the queries that the hub devices carry.
#include "services/res_query/hub_commands.h"

#include <algorithm>

#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hex.h"
#include "services/hub_framing/hub_command.h"
#include "services/hub_framing/service_identity.h"

namespace dravex {
namespace {

// Builds the hub queries by writing the file's and the engine's values into a body and putting a
// hub header in front. The body is a bare sequence of values, so their order and widths are the
// format: moving or resizing one shifts all that follow. The CDN manager's request is the
// exception, plain HTTP text with neither body nor header.
constexpr uint8_t HAS_REFERRER = 1;

bool is_known(const content_id& id) {
  return std::ranges::any_of(id, [](uint8_t byte) { return byte != 0; });
}

// A content id that is not known goes as an empty string.
byte_writer& optional_id(byte_writer& out, const content_id& id) {
  // Only fields written through here are emptied when unknown; an id passed straight to hub_string
  // goes out even if it is all zeros.
  return hub_string(out, is_known(id) ? text_of(id) : std::string_view{});
}

// An address goes in network order, as the engine keeps it: the read of a little-endian word gives it back.
byte_writer& address_bytes(byte_writer& out, uint32_t network_order) {
  return out.le32(network_order);
}

// For the server and BitTorrent hubs, whose ids, such as 2001, need more than one byte. The hub
// device reads the reply's header in the form that belongs to its server kind, and refuses a reply
// whose sequence differs from the command's, so both must agree with the queued command.
std::vector<uint8_t> wide_command(uint32_t sequence, uint16_t command_id, const byte_writer& body) {
  return build_hub_command({.form = hub_form::HUB, .sequence = sequence, .command_id = command_id},
                           body.written());
}

// The same for the kinds that the device reads in the PEER_HUB form, with ids that fit in one
// byte.
std::vector<uint8_t> narrow_command(uint32_t sequence, uint8_t command_id, const byte_writer& body) {
  return build_hub_command({.form = hub_form::PEER_HUB, .sequence = sequence, .command_id = command_id},
                           body.written());
}

}  // namespace

std::vector<uint8_t> build_query_server_res_cmd(uint32_t sequence, const hub_query& query,
                                                const hub_asker& asker) {
  const bool has_referrer = !query.referrer.empty();
  byte_writer body;
  // The flag and the string below must agree; without a referrer the string is still written, but
  // empty.
  body.u8(has_referrer ? HAS_REFERRER : 0);
  hub_string(body, query.url);
  hub_string(body, has_referrer ? query.referrer : std::string_view{});
  body.le64(query.file_size);
  optional_id(body, query.cid).le32(0).u8(0);
  optional_id(body, query.gcid);
  address_bytes(body, asker.local_address).u8(0).le32(PRODUCT_FLAG).u8(0);
  hub_string(body, asker.peer_id);
  hub_string(body, PARTNER_ID).le32(0);
  return wide_command(sequence, SERVER_RES_COMMAND, body);
}

std::vector<uint8_t> build_query_peer_res_cmd(uint32_t sequence, const hub_query& query,
                                              const hub_asker& asker) {
  byte_writer body;
  hub_string(body, asker.peer_id);
  optional_id(body, query.cid).le64(query.file_size);
  hub_string(body, text_of(query.gcid)).le32(PRODUCT_FLAG);
  address_bytes(body, asker.local_address).le32(0).u8(0).u8(0).le32(0).le32(0).le32(0);
  // A second address field, sent as four zero bytes.
  address_bytes(body, 0).le16(asker.tcp_port).u8(0);
  hub_string(body, PARTNER_ID).le32(0);
  return narrow_command(sequence, PEER_RES_COMMAND, body);
}

std::vector<uint8_t> build_query_tracker_res_cmd(uint32_t sequence, const hub_query& query,
                                                 const hub_asker& asker) {
  byte_writer body;
  // Hands the tracker server's last value back to it.
  body.le32(query.tracker_value).u8(0);
  hub_string(body, text_of(query.gcid)).le64(query.file_size);
  hub_string(body, asker.peer_id);
  address_bytes(body, asker.local_address).le16(asker.tcp_port).u8(0).le32(PRODUCT_FLAG).u8(0);
  // With the next line this makes 16 + 13 = 29 zero bytes before the partner id.
  body.le64(0).le32(0).le32(0);
  address_bytes(body, 0).le16(0).le32(0).le16(0).u8(0);
  hub_string(body, PARTNER_ID).le32(0);
  return narrow_command(sequence, TRACKER_RES_COMMAND, body);
}

std::vector<uint8_t> build_query_bt_info_cmd(uint32_t sequence, const hub_query& query,
                                             const hub_asker& asker) {
  byte_writer body;
  // Here the field carries the torrent's info hash.
  hub_string(body, text_of(query.gcid));
  hub_string(body, asker.peer_id).le32(query.file_index).le32(0).u8(0);
  return wide_command(sequence, BT_INFO_COMMAND, body);
}

// The request has no sequence number; the device recognises the reply's end by its script tags.
// The host goes in without a port, and the gcid as hex, two characters for each byte.
std::string build_query_cdn_manager_info_cmd(const content_id& gcid, std::string_view host) {
  return "GET /getCdnresource_common?ver=2000&gcid=" + str2hex(gcid) +
         " HTTP/1.1\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
         "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
         "application/msword, */*\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\n"
         "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322; .NET CLR "
         "2.0.50727; InfoPath.2)\r\nHost: " +
         std::string{host} + "\r\n\r\n\r\n";
}

}  // namespace dravex
