// The offline-download client and the high-speed channel through the exports: as shipped they reach no
// server, and with the service's host set they bring a finished copy of the file to the task.
#define OPENSSL_SUPPRESS_DEPRECATED  // the host interface is the old RSA one
#include <array>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>

#include <dravex/engine_services.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "end_to_end/engine_fixture.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hex.h"
#include "platform/os/customed_interface.h"
#include "services/hub_framing/hub_command.h"
#include "services/quenzo/quenzo_client.h"
#include "support/child_process.h"
#include "support/network.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

class ServiceClients : public engine_test {
 protected:
  // The service's address and the account are the process's, so each test leaves them as it found them.
  ~ServiceClients() override {
    EXPECT_EQ(tm_post_function([] {
                get_quenzo_setting() = {};
                quenzo_forget_user_info();
                return SUCCESS;
              }),
              SUCCESS);
  }

  task_quenzo_info offline_record(uint32_t id) {
    task_quenzo_info record{};
    EXPECT_EQ(og_quenzo_get_info(id, &record), SUCCESS);
    return record;
  }

  scripted_server silent_origin{[](const scripted_request&) { return scripted_reply{}; }};
};

// The engine as shipped, started with or without the host's RSA functions, which the hub framing takes up.
class ShippedServiceClients : public testing::TestWithParam<bool> {
 protected:
  ShippedServiceClients() {
    get_quenzo_setting() = {};  // as shipped, whatever ran before in this process
    quenzo_forget_user_info();
    if (GetParam()) {
      // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the host's table holds untyped pointers
      const std::array<void*, 8> table{
          reinterpret_cast<void*>(&d2i_RSAPublicKey),   reinterpret_cast<void*>(&RSA_size),
          reinterpret_cast<void*>(&BIO_new_mem_buf),    reinterpret_cast<void*>(&d2i_RSA_PUBKEY_bio),
          reinterpret_cast<void*>(&RSA_public_decrypt), reinterpret_cast<void*>(&RSA_free),
          reinterpret_cast<void*>(&BIO_free),           reinterpret_cast<void*>(&RSA_public_encrypt),
      };
      // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
      EXPECT_EQ(og_set_openssl_rsa_interface(table.size(), table.data()), SUCCESS);
    }
    EXPECT_EQ(og_init(0), SUCCESS);
  }
  ~ShippedServiceClients() override {
    og_uninit();
    if (GetParam()) clear_openssli_rsa_interface();
  }

  task_quenzo_info offline_record(uint32_t id) {
    task_quenzo_info record{};
    EXPECT_EQ(og_quenzo_get_info(id, &record), SUCCESS);
    return record;
  }

  temp_dir folder;
  scripted_server silent_origin{[](const scripted_request&) { return scripted_reply{}; }};
};

INSTANTIATE_TEST_SUITE_P(HostRsa, ShippedServiceClients, testing::Bool());

TEST_P(ShippedServiceClients, ACommitFailsAtTheBlankHostAndTheChannelStaysShut) {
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

// What a commit names, read as the service reads it behind the account block.
struct commit_fields {
  std::string source;
  std::string name;
  uint64_t size = 0;
  uint32_t type = 0;
  std::string info_hash;
  std::vector<uint32_t> indexes;
  bool whole = false;
};

commit_fields read_commit(const service_command& command) {
  byte_reader in{bytes_of(command.body)};
  commit_fields fields;
  in.skip(in.le32());  // the jump key
  in.skip(8 + 1 + 1);
  if (command.id == 12) {
    in.skip(4 + 4);  // one item, and its length
    fields.source = in.text(in.le32());
    in.skip(in.le32());
    in.skip(in.le32());
    fields.name = in.text(in.le32());
    in.skip(4 + 4);
    fields.size = in.le64();
    fields.type = in.le32();
  } else {
    fields.info_hash = in.text(in.le32());
    fields.name = in.text(in.le32());
    in.skip(in.le32());
    in.skip(in.le32());
    const uint32_t count = in.le32();
    for (uint32_t i = 0; i < count && in.ok(); ++i) fields.indexes.push_back(in.le32());
  }
  fields.whole = in.ok() && in.remaining() == 0;
  return fields;
}

TEST_F(ServiceClients, AnEmuleAndATorrentTaskCommitWhatTheServiceFetchesThemBy) {
  std::mutex lock;
  std::vector<service_command> seen;
  scripted_server service{[&](const scripted_request& request) {
    const std::scoped_lock guard{lock};
    seen.push_back(open_command(request.body));
    return scripted_reply{.then_close = true};
  }};
  ASSERT_EQ(tm_post_function([&] {
              get_quenzo_setting() = {.host = "127.0.0.1", .port = service.port()};
              return SUCCESS;
            }),
            SUCCESS);
  const std::string key = "jump-key";
  ASSERT_EQ(og_quenzo_set_user_info(key.c_str(), key.size(), 42, 0, 1), SUCCESS);
  auto commit_seen = [&](size_t count) {
    return wait_until([&] {
      const std::scoped_lock guard{lock};
      return seen.size() == count;
    });
  };

  const std::string hash(32, 'A');
  const std::string link = "ed2k://|file|my.tudor.avi|1000|" + hash + "|/";
  const std::string path = folder.path();
  uint32_t emule_id = 0;
  ASSERT_EQ(og_create_emule_task(link.c_str(), link.size(), path.c_str(), path.size(), nullptr, 0, &emule_id),
            SUCCESS);
  ASSERT_EQ(og_start_task(emule_id), SUCCESS);
  ASSERT_EQ(og_quenzo_commit_new(emule_id), SUCCESS);
  ASSERT_TRUE(commit_seen(1));

  temp_dir source;
  std::filesystem::create_directories(source / "set");
  write_file(source / "set/a.bin", random_bytes(40000, 1));
  write_file(source / "set/b.bin", random_bytes(50000, 2));
  const std::string torrent = source / "set.torrent";
  ASSERT_EQ(run_command(
                {"mktorrent", "-l", "15", "-a", "http://127.0.0.1:1/announce", "-o", torrent, source / "set"})
                .exit_code,
            0);
  const uint32_t indexes[] = {1};
  uint32_t bt_id = 0;
  ASSERT_EQ(
      og_create_new_bt_task(torrent.c_str(), torrent.size(), path.c_str(), path.size(), indexes, 1, &bt_id),
      SUCCESS);
  ASSERT_EQ(og_start_task(bt_id), SUCCESS);
  ASSERT_EQ(og_quenzo_commit_new(bt_id), SUCCESS);
  ASSERT_TRUE(commit_seen(2));

  const std::scoped_lock guard{lock};
  ASSERT_EQ(seen[0].id, 12);
  const commit_fields emule = read_commit(seen[0]);
  EXPECT_TRUE(emule.whole);
  EXPECT_EQ(emule.source, link);
  EXPECT_EQ(emule.name, "my.tudor.avi");
  EXPECT_EQ(emule.size, 1000U);
  EXPECT_EQ(emule.type, 1U);

  ASSERT_EQ(seen[1].id, 13);
  const commit_fields bt = read_commit(seen[1]);
  EXPECT_TRUE(bt.whole);
  EXPECT_EQ(bt.name, "set");
  EXPECT_EQ(bt.info_hash.size(), 40U);
  EXPECT_EQ(bt.info_hash.find_first_not_of(HEX_DIGITS), std::string::npos);  // upper-case hexadecimal
  EXPECT_EQ(bt.indexes, std::vector<uint32_t>{1});
  end_task(emule_id);
  end_task(bt_id);
}

TEST_F(ServiceClients, AMagnetTaskCommitsOnlyOnceItsTorrentIsThere) {
  const std::string key = "jump-key";
  ASSERT_EQ(og_quenzo_set_user_info(key.c_str(), key.size(), 42, 0, 1), SUCCESS);
  const std::string link = "magnet:?xt=urn:btih:" + std::string(40, 'a');
  const std::string path = folder.path();
  uint32_t id = 0;
  ASSERT_EQ(og_create_bt_magnet_task(link.c_str(), link.size(), path.c_str(), path.size(), 0, &id), SUCCESS);
  ASSERT_EQ(og_start_task(id), SUCCESS);
  ASSERT_EQ(og_quenzo_commit_new(id), SUCCESS);
  EXPECT_EQ(offline_record(id).state, OG_QUENZO_NONE);  // nothing was sent
  EXPECT_EQ(tm_post_function([id] {
              download_task* task = nullptr;
              DRAVEX_TRY(tm_get_task_by_id(id, task));
              if (!quenzo_is_magnet_commit_pending(*task)) return FAILURE;
              quenzo_on_magnet_metadata(*task);  // the torrent is still missing: the commit goes on waiting
              return quenzo_is_magnet_commit_pending(*task) ? SUCCESS : FAILURE;
            }),
            SUCCESS);
  end_task(id);
}

std::string sha256_of_file(const std::string& path) {
  const command_outcome outcome = run_command({"sha256sum", path});
  return outcome.output.substr(0, 64);
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream text{read_file(path)};
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

TEST_F(ServiceClients, AServiceOfItsOwnBringsTheCopyOfATaskWhoseOriginIsDead) {
  fast_clock clock{20};  // the service asks to be asked again after five seconds
  nginx copies{R"(location /offline/ { if ($http_cookie !~ "ticket=42") { return 403; } })"};
  const std::string content = random_bytes(400000, 11);
  const std::string copy_url = copies.put("offline/copy.bin", content);
  const std::string log = folder / "service.log";
  child_process service{
      {find_program("node"), std::string{NODE_PEERS} + "/offline_service.js", copy_url, "ticket=42"},
      {.output_path = log}};
  uint16_t port = 0;
  ASSERT_TRUE(wait_until([&] {
    const std::vector<std::string> lines = lines_of(log);
    if (lines.empty() || !lines[0].starts_with("{\"port\":")) return false;
    port = static_cast<uint16_t>(std::stoi(lines[0].substr(8)));
    return true;
  }));
  ASSERT_EQ(tm_post_function([&] {
              get_quenzo_setting() = {.host = "127.0.0.1", .port = port};
              return SUCCESS;
            }),
            SUCCESS);

  const std::string key = "jump-key";
  ASSERT_EQ(og_quenzo_set_user_info(key.c_str(), key.size(), 42, 0, 1), SUCCESS);
  const std::string dead_origin = "http://127.0.0.1:" + std::to_string(free_port()) + "/copy.bin";
  const uint32_t id = start({.url = dead_origin, .name = "copy.bin"});
  ASSERT_EQ(og_quenzo_commit_new(id), SUCCESS);
  EXPECT_TRUE(wait_until([&] { return offline_record(id).state == OG_QUENZO_COMPLETE; }));
  EXPECT_EQ(offline_record(id).progress, 10000U);
  const download_outcome outcome = finish(id);
  ASSERT_TRUE(outcome.succeeded());
  EXPECT_EQ(sha256_of_file(outcome.path), sha256_of_file(copies.path_of("offline/copy.bin")));

  const std::vector<std::string> lines = lines_of(log);
  ASSERT_GE(lines.size(), 4U);
  EXPECT_NE(lines[1].find("\"id\":12"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"itemWhole\":true"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(dead_origin), std::string::npos) << lines[1];
  for (size_t query = 2; query < 4; ++query) {
    EXPECT_NE(lines[query].find("\"id\":3"), std::string::npos) << lines[query];
    EXPECT_NE(lines[query].find("\"offlineTaskId\":4242"), std::string::npos) << lines[query];
    EXPECT_NE(lines[query].find("\"whole\":true"), std::string::npos) << lines[query];
  }
}

}  // namespace
}  // namespace dravex::test
