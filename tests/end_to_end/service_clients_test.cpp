// The offline-download client and the high-speed channel through the exports: as shipped they reach no
// server, and with the service's host set they bring a finished copy of the file to the task.
#include <mutex>
#include <string>

#include <dravex/engine_services.h>
#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "engine/engine_call.h"
#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "services/hub_framing/hub_command.h"
#include "services/quenzo/quenzo_client.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

class ServiceClients : public engine_test {
 protected:
  task_quenzo_info offline_record(uint32_t id) {
    task_quenzo_info record{};
    EXPECT_EQ(og_quenzo_get_info(id, &record), SUCCESS);
    return record;
  }

  scripted_server silent_origin{[](const scripted_request&) { return scripted_reply{}; }};
};

TEST_F(ServiceClients, AsShippedACommitFailsAtTheBlankHostAndTheChannelStaysShut) {
  uint32_t id = 0;
  ASSERT_EQ(create_task(folder.path(), {.url = silent_origin.url()}, id), SUCCESS);
  EXPECT_EQ(og_quenzo_commit_new(id), QUENZO_TASK_NOT_RUNNING);
  ASSERT_EQ(og_start_task(id), SUCCESS);
  EXPECT_EQ(og_quenzo_commit_new(id), QUENZO_NO_ACCOUNT);

  const std::string too_long(513, 'k');
  EXPECT_EQ(og_quenzo_set_user_info(too_long.c_str(), too_long.size(), 1, 0, 0), INVALID_ARGUMENT);
  EXPECT_EQ(og_quenzo_commit_new(id), QUENZO_NO_ACCOUNT);  // the refused key set no account
  const std::string key(512, 'k');
  ASSERT_EQ(og_quenzo_set_user_info(key.c_str(), key.size(), 1, 0, 0), SUCCESS);
  for (int commit = 0; commit < 2; ++commit) {  // a failed commit may be made again
    EXPECT_EQ(og_quenzo_commit_new(id), SUCCESS);
    const task_quenzo_info record = offline_record(id);
    EXPECT_EQ(record.error_code, SOCKET_PROXY_INVALID_ARGUMENT);
    EXPECT_EQ(record.state, OG_QUENZO_FAILED);
  }
  EXPECT_EQ(og_high_speed_channel_switch(id, 1), HSC_NOT_PERMITTED);
  end_task(id);
}

constexpr uint64_t OFFLINE_ID = 77;

std::string commit_accepted() {
  byte_writer body;
  body.le32(0);
  hub_string(body, "");
  for (int figure = 1; figure <= 4; ++figure) body.le64(figure);
  body.le32(5);
  for (int figure = 6; figure <= 10; ++figure) body.le64(figure);
  body.le32(1).le32(0).le32(0);
  hub_string(body, "").le64(OFFLINE_ID);
  for (int i = 0; i < 4; ++i) hub_string(body, "");
  body.le64(0).le32(0).le32(0).le32(0);
  for (int i = 0; i < 3; ++i) hub_string(body, "");
  return std::string{text_of(body.written())};
}

std::string query_answer(uint32_t status, uint32_t progress, std::string_view url, std::string_view cookie) {
  byte_writer entry;
  entry.le32(0);
  hub_string(entry, "").le64(0);
  hub_string(entry, "").le32(status).le64(0).le32(0).le32(0).le32(progress).le32(0);
  hub_string(entry, url);
  hub_string(entry, "");
  hub_string(entry, cookie);
  hub_string(entry, "");
  hub_string(entry, "").le32(0).le32(0).le32(0);
  hub_string(entry, "").le64(0);
  byte_writer body;
  body.le32(1).le32(static_cast<uint32_t>(entry.size())).bytes(entry.written());
  body.le16(0).le32(0).le32(0);
  return std::string{text_of(body.written())};
}

// The service's side of the framing.
struct service_command {
  uint16_t id = 0;
  uint32_t sequence = 0;
  std::string body;
};

service_command open_command(std::string_view posted) {
  std::vector<uint8_t> framed(posted.begin(), posted.end());
  EXPECT_EQ(aes_decrypt(framed), SUCCESS);
  byte_reader in{framed};
  const std::optional<hub_cmd_header> header = read_hub_cmd_header(in, hub_form::QUENZO);
  if (!header) return {};
  return {header->command_id, header->sequence, std::string{in.text(in.remaining())}};
}

scripted_reply service_reply(const service_command& command, uint16_t reply_id, std::string_view body) {
  std::vector<uint8_t> framed = build_hub_command(
      {.form = hub_form::QUENZO, .sequence = command.sequence, .command_id = reply_id}, bytes_of(body));
  EXPECT_EQ(aes_encrypt(framed), SUCCESS);
  return sized_reply(200, text_of(framed));
}

TEST_F(ServiceClients, TheServicesCopyFinishesATaskWhoseOriginIsSilent) {
  fast_clock clock{20};  // the service asks to be asked again after five seconds
  nginx copies{R"(location /offline/ { if ($http_cookie !~ "ticket=42") { return 403; } })"};
  const std::string content = random_bytes(300000, 8);
  const std::string copy_url = copies.put("offline/copy.bin", content);

  std::mutex lock;
  std::vector<service_command> seen;
  scripted_server service{[&](const scripted_request& request) {
    const service_command command = open_command(request.body);
    const std::scoped_lock guard{lock};
    seen.push_back(command);
    if (command.id == 12) return service_reply(command, 140, commit_accepted());
    const bool first_query = std::ranges::count(seen, uint16_t{3}, &service_command::id) == 1;
    return first_query ? service_reply(command, 131, query_answer(1, 5000, "", ""))
                       : service_reply(command, 131, query_answer(2, 10000, copy_url, "ticket=42"));
  }};
  ASSERT_EQ(tm_post_function([&] {
              get_quenzo_setting() = {.host = "127.0.0.1", .port = service.port()};
              return SUCCESS;
            }),
            SUCCESS);

  const std::string key = "jump-key";
  ASSERT_EQ(og_quenzo_set_user_info(key.c_str(), key.size(), 42, 0, 1), SUCCESS);
  const uint32_t id = start({.url = silent_origin.url(), .name = "copy.bin"});
  ASSERT_EQ(og_quenzo_commit_new(id), SUCCESS);
  EXPECT_EQ(og_quenzo_commit_new(id), QUENZO_ALREADY_COMMITTED);

  const download_outcome outcome = finish(id);
  EXPECT_TRUE(outcome.delivered(content));
  const std::scoped_lock guard{lock};
  ASSERT_GE(seen.size(), 3U);
  EXPECT_EQ(seen[0].id, 12);
  EXPECT_NE(seen[0].body.find(silent_origin.url()), std::string::npos);  // the origin is what it fetches
  EXPECT_EQ(seen[1].id, 3);
  EXPECT_EQ(seen[2].id, 3);
}

}  // namespace
}  // namespace dravex::test
