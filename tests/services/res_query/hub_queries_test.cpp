// The hub queries against one server of the test: it deciphers each command and reads it by the layout of
// its kind, with nothing left over, and its answers bring their sources to the registered functions and
// their values to the owner, once for each query.

#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/address.h"
#include "platform/os/clock.h"
#include "platform/os/identity.h"
#include "services/hub_framing/hub_command.h"
#include "services/openssl_framing.h"
#include "services/res_query/hub_device.h"
#include "services/res_query/res_query.h"
#include "support/running_loop.h"
#include "support/scripted_server.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

const task_functions PLAIN_TASK{.kind = task_kind::P2SP};

// Whether the fields of a layout ("u8 str u64 b4 ...") take the body exactly; the strings are kept.
bool takes_exactly(std::string_view body, std::string_view layout, std::vector<std::string>& strings) {
  byte_reader in{bytes_of(body)};
  std::istringstream fields{std::string{layout}};
  for (std::string field; fields >> field;) {
    if (field == "u8") in.skip(1);
    if (field == "u16") in.skip(2);
    if (field == "u32" || field == "b4") in.skip(4);
    if (field == "u64") in.skip(8);
    if (field == "str") strings.emplace_back(in.text(in.le32()));
  }
  return in.ok() && in.remaining() == 0;
}

struct hub_layout {
  hub_server_kind kind;
  uint16_t command_id;
  uint16_t reply_id;
  const char* layout;
};

// From the servers' side of the protocol, field by field.
const std::vector<hub_layout> LAYOUTS{
    {hub_server_kind::SERVER_HUB, 2001, 2002, "u8 str str u64 str u32 u8 str b4 u8 u32 u8 str str u32"},
    {hub_server_kind::PEER_HUB, 59, 60, "str str u64 str u32 b4 u32 u8 u8 u32 u32 u32 b4 u16 u8 str u32"},
    {hub_server_kind::PARTNER_CDN, 59, 60, "str str u64 str u32 b4 u32 u8 u8 u32 u32 u32 b4 u16 u8 str u32"},
    {hub_server_kind::VIP_HUB, 59, 60, "str str u64 str u32 b4 u32 u8 u8 u32 u32 u32 b4 u16 u8 str u32"},
    {hub_server_kind::TRACKER, 22, 236,
     "u32 u8 str u64 str b4 u16 u8 u32 u8 u64 u32 u32 b4 u16 u32 u16 u8 str u32"},
    {hub_server_kind::BT_HUB, 4001, 4002, "str str u32 u32 u8"},
};

bool is_wide(hub_server_kind kind) {
  return kind == hub_server_kind::SERVER_HUB || kind == hub_server_kind::BT_HUB;
}

struct decoded_command {
  uint32_t version = 0;
  uint32_t sequence = 0;
  uint32_t length_field = 0;
  uint16_t command_id = 0;
  std::string body;
  bool length_agrees = false;
};

decoded_command decode(std::string_view posted) {
  const std::optional<std::string> plain = openssl_decipher(posted);
  decoded_command command;
  if (!plain) return command;
  byte_reader in{bytes_of(*plain)};
  command.version = in.le32();
  command.sequence = in.le32();
  command.length_field = in.le32();
  // The field counts the enciphered bytes: the plain ones padded to the next whole block.
  command.length_agrees = (in.remaining() + 16) / 16 * 16 == command.length_field;
  if (command.version == 65) {
    command.command_id = in.u8();
  } else {
    in.skip(4 + 2);
    command.command_id = in.le16();
  }
  command.body = in.text(in.remaining());
  return command;
}

std::string peer_entry(std::string_view peer_id) {
  byte_writer entry;
  hub_string(entry, peer_id);
  hub_string(entry, "").le32(0x0100007F).le16(3077).le16(3078).u8(0).u8(0).le32(0x40);
  return std::string{
      text_of(byte_writer{}.le32(static_cast<uint32_t>(entry.size())).bytes(entry.written()).written())};
}

std::string server_entry(std::string_view url, std::string_view referrer) {
  byte_writer entry;
  hub_string(entry, url);
  hub_string(entry, referrer).le32(0).u8(0).le32(0).u8(0).u8(0).u8(0).le32(0).u8(0).le32(0).u8(0).u8(1);
  return std::string{
      text_of(byte_writer{}.le32(static_cast<uint32_t>(entry.size())).bytes(entry.written()).written())};
}

const std::string CID(20, 'c');
const std::string GCID(20, 'g');

std::string answer_body(uint16_t reply_id) {
  byte_writer body;
  switch (reply_id) {
    case 2002:
      body.u8(1).le64(5000);
      hub_string(body, CID).le64(0).le32(2);
      body.text(server_entry("http://127.0.0.1:1/copy.bin", "http://127.0.0.1:1/"));
      body.text(server_entry(std::string{"http://bad\0", 11}, ""));
      body.u8(0);
      hub_string(body, GCID).le32(90).le32(262144).u8(0);
      hub_string(body, std::string(40, 'b')).le32(0).le32(0).le32(7).le32(0).le32(0).le32(0);
      body.u8(0).le32(0).u8(0).u8(3).u8(0).u8(0).u8(0);
      hub_string(body, "bin").le32(0).u8(0).u8(0);
      break;
    case 60:
      body.u8(0);
      hub_string(body, "").le64(5000);
      hub_string(body, GCID)
          .u8(0)
          .le32(2)
          .text(peer_entry("0123456789ABCDEF"))
          .text(peer_entry("FEDCBA9876543210"));
      body.le32(0).le16(0);
      break;
    case 236:
      body.u8(0).le32(1).le32(16).text("0123456789ABCDEF").le32(0x0100007F).le16(3077).le16(3078);
      body.u8(0).u8(0).le32(0x40).le32(0).le32(55).le16(0);
      break;
    case 4002:
      body.u8(1).le32(1).le64(5000);
      hub_string(body, CID);
      hub_string(body, GCID).le32(1).le32(2).le32(3);
      hub_string(body, std::string(40, 'b'));
      break;
    default: break;
  }
  return std::string{text_of(body.written())};
}

std::string http(std::string_view reply) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.size()) + "\r\n\r\n" +
         std::string{reply};
}

std::string framed_answer(const decoded_command& command, uint16_t reply_id) {
  byte_writer plain;
  plain.le32(command.version).le32(command.sequence).le32(0);
  if (command.version == 65) {
    plain.u8(static_cast<uint8_t>(reply_id));
  } else {
    plain.le32(0).le16(0).le16(reply_id);
  }
  return http(openssl_encipher(std::string{text_of(plain.written())} + answer_body(reply_id)));
}

class HubQueries : public testing::Test {
 protected:
  HubQueries() {
    set_peerid("0123456789ABCDEF");
    task.functions = &PLAIN_TASK;
    task.id = 5;
    loop.run([this] {
      init_hub_devices();
      res_query_register_task_lookup([this](uint32_t id) { return id == task.id ? &task : nullptr; });
      ignore_result(res_query_register_add_resource_handler(
          [this](download_task&, const server_source& server) { servers.emplace_back(server.url); },
          [this](download_task&, const peer_source& peer) { peers.push_back(peer); }));
    });
  }
  ~HubQueries() override {
    loop.run([] {
      uninit_hub_devices();
      get_res_query_setting() = {};
      res_query_register_task_lookup(nullptr);
      ignore_result(res_query_register_add_resource_handler(nullptr, nullptr));
    });
  }

  void serve_every_kind_at(uint16_t port) {
    loop.run([port] {
      res_query_setting& setting = get_res_query_setting();
      for (hub_server* server :
           {&setting.server_hub, &setting.peer_hub, &setting.partner_cdn, &setting.tracker, &setting.bt_hub,
            &setting.cdn_manager, &setting.vip_hub, &setting.emule_hub})
        *server = {.host = "127.0.0.1", .port = port, .use_rsa = false};
    });
  }

  // Sends the kind's query and waits for its answers, up to the one that ends it.
  std::vector<hub_answer> ask(hub_server_kind kind) {
    std::vector<hub_answer> answers;
    bool ended = false;
    loop.run([&] {
      const hub_query query{.url = "http://127.0.0.1:1/file.bin", .cid = {1}, .gcid = {2}, .file_size = 5000};
      EXPECT_EQ(res_query_send_hub_query(
                    kind, task, query,
                    [&](download_task& owner, const hub_answer& answer) {
                      EXPECT_EQ(&owner, &task);
                      // The reply's views last as long as the call.
                      hub_answer kept = answer;
                      if (answer.server) {
                        server_seen = {answer.server->level, answer.server->block_hashes.size(),
                                       std::string{answer.server->suffix}};
                      }
                      if (answer.bt_info)
                        bt_info_seen = {answer.bt_info->file_size, answer.bt_info->words[2]};
                      kept.server = nullptr;
                      kept.bt_info = nullptr;
                      kept.emule_reply = {};
                      answers.push_back(kept);
                      ended = kind != hub_server_kind::CDN_MANAGER || answer.last;
                    }),
                SUCCESS);
    });
    EXPECT_TRUE(loop.run_until([&] { return ended; }));
    return answers;
  }

  download_task task;
  std::vector<std::string> servers;
  std::vector<peer_source> peers;
  struct {
    uint32_t level = 0;
    size_t block_hashes = 0;
    std::string suffix;
  } server_seen;
  struct {
    uint64_t file_size = 0;
    uint32_t third_word = 0;
  } bt_info_seen;
  running_loop loop{
      {.with_reactors = true, .init = init_socket_proxy_module, .uninit = uninit_socket_proxy_module}};
};

TEST_F(HubQueries, EachCommandReadsAsItsServerExpectsAndItsAnswerReachesTheOwner) {
  scripted_server server{[](const scripted_request& request) {
    if (request.method == "GET")
      return scripted_reply{.bytes = "HTTP/1.1 200 OK\r\n\r\n<script>{ip:\"10.0.0.9\",port:8080}</script>"};
    const decoded_command command = decode(request.body);
    for (const hub_layout& each : LAYOUTS)
      if (each.command_id == command.command_id)
        return scripted_reply{.bytes = framed_answer(command, each.reply_id)};
    return scripted_reply{.then_close = true};
  }};
  serve_every_kind_at(server.port());

  for (const hub_layout& each : LAYOUTS) {
    SCOPED_TRACE(each.command_id);
    const size_t asked = server.requests().size();
    peers.clear();
    servers.clear();
    const std::vector<hub_answer> answers = ask(each.kind);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].outcome, SUCCESS);

    const decoded_command command = decode(server.requests().at(asked).body);
    EXPECT_EQ(command.version, is_wide(each.kind) ? 54U : 65U);
    EXPECT_EQ(command.command_id, each.command_id);
    EXPECT_TRUE(command.length_agrees);
    std::vector<std::string> strings;
    EXPECT_TRUE(takes_exactly(command.body, each.layout, strings));
    std::string peer_id;
    ignore_result(get_peerid(peer_id));
    EXPECT_TRUE(std::ranges::find(strings, peer_id.substr(0, 16)) != strings.end());

    switch (each.kind) {
      case hub_server_kind::SERVER_HUB:
        EXPECT_EQ(strings.at(0), "http://127.0.0.1:1/file.bin");
        EXPECT_EQ(servers,
                  std::vector<std::string>{"http://127.0.0.1:1/copy.bin"});  // the one without a zero
        EXPECT_EQ(server_seen.level, 90U);
        EXPECT_EQ(server_seen.block_hashes, 40U);
        EXPECT_EQ(server_seen.suffix, "bin");
        break;
      case hub_server_kind::BT_HUB:
        EXPECT_EQ(command.body.size() + 8, 61U);
        EXPECT_EQ(server.requests().at(asked).field("Content-Length"), "76");
        EXPECT_EQ(bt_info_seen.file_size, 5000U);
        EXPECT_EQ(bt_info_seen.third_word, 3U);
        break;
      case hub_server_kind::TRACKER:
        EXPECT_EQ(answers[0].tracker_value, 55U);
        ASSERT_EQ(peers.size(), 1U);
        EXPECT_EQ(peers[0].udp_port, 3078);
        break;
      default:
        ASSERT_EQ(peers.size(), 2U);
        EXPECT_EQ(peers[1].peer_id, "FEDCBA9876543210");
        EXPECT_EQ(peers[0].capability, 0x40);
        break;
    }
  }
  EXPECT_EQ(task.hsc.vip_peer_count, 2U);

  const std::vector<hub_answer> cdn = ask(hub_server_kind::CDN_MANAGER);
  ASSERT_EQ(cdn.size(), 2U);
  ASSERT_TRUE(cdn[0].cdn.has_value());
  EXPECT_EQ(cdn[0].cdn->port, 8080);
  EXPECT_TRUE(cdn[1].last);
  const scripted_request get = server.requests().back();
  EXPECT_EQ(get.target, "/getCdnresource_common?ver=2000&gcid=0200000000000000000000000000000000000000");
}

TEST_F(HubQueries, AQueryWhoseServerNeverAnswersFailsOnceAfterItsRetries) {
  scripted_server server{[](const scripted_request&) { return scripted_reply{.then_close = true}; }};
  serve_every_kind_at(server.port());
  int calls = 0;
  result outcome = SUCCESS;
  loop.run([&] {
    EXPECT_EQ(res_query_send_hub_query(hub_server_kind::BT_HUB, task, {},
                                       [&](download_task&, const hub_answer& answer) {
                                         ++calls;
                                         outcome = answer.outcome;
                                       }),
              SUCCESS);
  });
  // The clock moves only while the device pauses, so that no attempt stalls on a loaded machine.
  EXPECT_TRUE(loop.run_until([&] {
    if (hub_device_is_pausing(hub_server_kind::BT_HUB)) advance_clock(HUB_RETRY_DELAY);
    return calls > 0;
  }));
  EXPECT_EQ(outcome, HUB_COMMAND_FAILED);
  EXPECT_EQ(server.requests().size(), 4U);
  EXPECT_TRUE(loop.run_until([] { return hub_device_is_idle(hub_server_kind::BT_HUB); }));
  EXPECT_EQ(calls, 1);
}

TEST_F(HubQueries, ACancelledOwnerHearsNothingOfItsQuery) {
  scripted_server server{[](const scripted_request&) { return scripted_reply{}; }};  // silent
  serve_every_kind_at(server.port());
  int calls = 0;
  loop.run([&] {
    EXPECT_EQ(res_query_send_hub_query(hub_server_kind::PEER_HUB, task, {},
                                       [&](download_task&, const hub_answer&) { ++calls; }),
              SUCCESS);
  });
  EXPECT_TRUE(loop.run_until([&] { return server.requests().size() == 1; }));
  loop.run([&] {
    EXPECT_EQ(res_query_cancel(task, static_cast<uint32_t>(hub_server_kind::PEER_HUB)), SUCCESS);
    advance_clock(std::chrono::seconds{HUB_STALL_SECONDS});
    hub_devices_check_stalls();
  });
  EXPECT_TRUE(loop.run_until([] { return hub_device_is_idle(hub_server_kind::PEER_HUB); }));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace dravex::test
