// What the exports answer to each kind of argument, and the rules of the task manager behind them.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "platform/bytes.h"
#include "platform/os/settings_store.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

class EngineInterface : public engine_test {
 protected:
  // Answers the code of og_create_new_task_by_url, with the fields that a case changes.
  uint32_t create(const std::string& source, const std::string& name = "name.bin",
                  const std::string& referrer = "", const std::string& cookie = "") {
    uint32_t id = 0;
    const uint32_t code = og_create_new_task_by_url(
        source.c_str(), source.size(), referrer.c_str(), referrer.size(), cookie.c_str(), cookie.size(),
        folder.path().c_str(), folder.path().size(), name.c_str(), name.size(), &id);
    if (code == SUCCESS) {
      EXPECT_EQ(og_delete_task(id), SUCCESS);
    }
    return code;
  }

  const std::string url = "http://127.0.0.1:1/file.bin";
};

TEST_F(EngineInterface, ChecksTheArgumentsOfACreationByUrl) {
  uint32_t id = 0;
  const std::string& path = folder.path();
  EXPECT_EQ(og_create_new_task_by_url(nullptr, 3, "", 0, "", 0, path.c_str(), path.size(), "a", 1, &id),
            DT_ERR_INVALID_URL);
  EXPECT_EQ(og_create_new_task_by_url(url.c_str(), url.size(), "", 0, "", 0, nullptr, 4, "a", 1, &id),
            DT_ERR_INVALID_FILE_PATH);
  EXPECT_EQ(og_create_new_task_by_url(url.c_str(), url.size(), "", 0, "", 0, path.c_str(), path.size(), "a",
                                      1, nullptr),
            TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(og_create_new_task_by_url(url.c_str(), url.size(), "", 0, "", 0, path.c_str(), path.size(), "ab",
                                      1, &id),
            DT_ERR_INVALID_FILE_NAME);
  EXPECT_EQ(og_create_continue_task_by_url(url.c_str(), url.size(), "", 0, "", 0, path.c_str(), path.size(),
                                           "", 0, &id),
            DT_ERR_INVALID_FILE_NAME);
  // A name of length 0 is no name only when its text is empty too; a referrer without its text cannot be
  // decoded.
  EXPECT_EQ(og_create_new_task_by_url(url.c_str(), url.size(), "", 0, "", 0, path.c_str(), path.size(), "ab",
                                      0, &id),
            DT_ERR_INVALID_FILE_NAME);
  EXPECT_EQ(og_create_new_task_by_url(url.c_str(), url.size(), nullptr, 5, "", 0, path.c_str(), path.size(),
                                      "a", 1, &id),
            DT_ERR_INVALID_URL);

  const std::string longest_url = url + "?" + std::string(OG_URL_LIMIT - 2 - url.size(), 'q');
  EXPECT_EQ(create(longest_url), SUCCESS);
  EXPECT_EQ(create(longest_url + "q"), DT_ERR_INVALID_URL);
  EXPECT_EQ(create(url, ""), SUCCESS);  // the engine chooses the name
  EXPECT_EQ(create(url, std::string(OG_FILE_NAME_LIMIT, 'n')), DT_ERR_INVALID_FILE_NAME);
  EXPECT_EQ(create(url, "a/b"), DT_ERR_INVALID_FILE_NAME);
  EXPECT_EQ(create(url, "name.bin", std::string(OG_URL_LIMIT, 'r')), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(create(url, "name.bin", "", std::string(OG_COOKIE_LIMIT, 'c')), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(create(url + "\r\nHost: elsewhere"), DT_ERR_INVALID_URL);
  EXPECT_EQ(create(url, "name.bin", "http://127.0.0.1/\r\nX-Injected: 1"), DT_ERR_INVALID_URL);
  EXPECT_EQ(create("brondel://something"), DT_ERR_INVALID_URL);
  // A service URL that names its file itself: that name is checked like the caller's.
  EXPECT_EQ(create("http://127.0.0.1/video/" + std::string(40, 'a') + "/" + std::string(40, 'b') +
                       "/1000/0/..\\..\\x",
                   ""),
            DT_ERR_INVALID_FILE_NAME);

  write_file(folder / "there.bin", "mine");
  EXPECT_EQ(create(url, "there.bin"), DT_ERR_FILE_EXIST);
  EXPECT_EQ(read_file(folder / "there.bin"), "mine");
}

TEST_F(EngineInterface, ChecksTheArgumentsOfOtherCreations) {
  const std::string& path = folder.path();
  const std::array<uint8_t, OG_CID_SIZE> zero{};
  std::array<uint8_t, OG_CID_SIZE> cid{};
  cid.fill(7);
  uint32_t id = 0;
  EXPECT_EQ(og_create_new_task_by_tcid(nullptr, 1, 0, "a", 1, path.c_str(), path.size(), &id),
            DT_ERR_INVALID_TCID);
  EXPECT_EQ(og_create_new_task_by_tcid(zero.data(), 1, 0, "a", 1, path.c_str(), path.size(), &id),
            DT_ERR_INVALID_TCID);
  EXPECT_EQ(og_create_new_task_by_tcid(cid.data(), 1, 0, "", 0, path.c_str(), path.size(), &id),
            DT_ERR_INVALID_FILE_NAME);
  EXPECT_EQ(og_create_continue_task_by_tcid(cid.data(), "a", 1, path.c_str(), path.size(), &id),
            DT_ERR_CFG_FILE_NOT_EXIST);
  EXPECT_EQ(og_create_task_by_tcid_file_size_gcid(cid.data(), 0, 0, cid.data(), "a", 1, path.c_str(),
                                                  path.size(), &id),
            TM_ERR_INVALID_PARAMETER);

  // Two tasks of one content id would write one file twice.
  ASSERT_EQ(og_create_new_task_by_tcid(cid.data(), 1, 0, "a", 1, path.c_str(), path.size(), &id), SUCCESS);
  uint32_t second = 0;
  EXPECT_EQ(og_create_new_task_by_tcid(cid.data(), 1, 0, "b", 1, path.c_str(), path.size(), &second),
            DT_ERR_ORIGIN_RESOURCE_EXIST);
  std::array<uint8_t, OG_CID_SIZE> read{};
  EXPECT_EQ(og_get_task_tcid(id, read.data()), TM_ERR_TASK_NOT_RUNNING);
  EXPECT_EQ(og_get_task_tcid(id, nullptr), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(og_get_task_tcid(0, read.data()), TM_ERR_INVALID_TASK_ID);
  EXPECT_EQ(og_delete_task(id), SUCCESS);

  // A torrent that is not there, and a magnet link that names no info hash.
  const uint32_t everything = 0;
  EXPECT_EQ(og_create_new_bt_task("x.torrent", 9, path.c_str(), path.size(), &everything, 1, &id),
            BT_ERR_SEED_NOT_FOUND);
  EXPECT_EQ(og_create_bt_magnet_task("magnet:?xt=1", 12, path.c_str(), path.size(), 0, &id),
            BT_ERR_NOT_A_MAGNET_LINK);
  // The kind that this engine does not build.
  EXPECT_EQ(og_create_bt_magnet_task("magnet:?xt=1", 12, path.c_str(), path.size(), 0, nullptr),
            TM_ERR_INVALID_PARAMETER);
  // A link whose hash is no hash.
  EXPECT_EQ(og_create_emule_task("ed2k://|file|a|1|0|/", 20, path.c_str(), path.size(), "a", 1, &id),
            EMULE_ERR_INVALID_LINK);
  // A name whose text is longer than its length of 0 is not the name that the host meant.
  const std::string link = "ed2k://|file|a.bin|1|" + std::string(32, '1') + "|/";
  EXPECT_EQ(og_create_emule_task(link.c_str(), link.size(), path.c_str(), path.size(), "ab", 0, &id),
            DT_ERR_INVALID_FILE_NAME);
  EXPECT_EQ(og_create_new_bt_task("x.torrent", 9, path.c_str(), path.size(), nullptr, 1, &id),
            TM_ERR_INVALID_PARAMETER);
}

TEST_F(EngineInterface, KeepsTheRulesOfTaskLife) {
  scripted_server silent{[](const scripted_request&) { return scripted_reply{}; }};
  const std::string source = silent.url();
  uint32_t first = 0;
  ASSERT_EQ(create_task(folder.path(), {.url = source, .name = "first.bin"}, first), SUCCESS);
  EXPECT_EQ(first, 1U);
  EXPECT_EQ(og_stop_task(first), TM_ERR_TASK_NOT_RUNNING);
  EXPECT_EQ(og_start_task(first), SUCCESS);
  EXPECT_EQ(og_start_task(first), TM_ERR_TASK_IS_NOT_READY);
  EXPECT_EQ(og_delete_task(first), TM_ERR_TASK_IS_RUNNING);
  EXPECT_EQ(og_stop_task(first), SUCCESS);
  EXPECT_EQ(og_start_task(first), TM_ERR_TASK_IS_NOT_READY);
  EXPECT_EQ(og_delete_task(first), SUCCESS);
  EXPECT_EQ(og_delete_task(first), TM_ERR_NO_TASK);

  // Five tasks at most by default; a deletion makes room again.
  std::vector<uint32_t> ids;
  for (int task = 0; task < 5; ++task) {
    uint32_t id = 0;
    EXPECT_EQ(create_task(folder.path(), {.url = source, .name = "t" + std::to_string(task)}, id), SUCCESS);
    ids.push_back(id);
  }
  uint32_t refused = 0;
  EXPECT_EQ(create_task(folder.path(), {.url = source, .name = "t5"}, refused), TM_ERR_TASK_FULL);
  std::array<uint32_t, 2> room{};
  uint32_t count = room.size();
  EXPECT_EQ(og_get_all_task_id(&count, room.data()), TM_ERR_BUFFER_NOT_ENOUGH);
  EXPECT_EQ(count, 5U);
  EXPECT_EQ(og_delete_task(ids.front()), SUCCESS);
  EXPECT_EQ(create_task(folder.path(), {.url = source, .name = "t5"}, refused), SUCCESS);
  EXPECT_EQ(refused, 7U);

  EXPECT_EQ(og_start_task(ids[1]), SUCCESS);
  EXPECT_EQ(og_stop_and_delete_task(ids[1]), SUCCESS);
  EXPECT_EQ(og_stop_and_delete_task(ids[2]), TM_ERR_TASK_NOT_RUNNING);
  og_task_info info{};
  EXPECT_EQ(og_get_task_info(ids[1], &info), TM_ERR_INVALID_TASK_ID);
  EXPECT_EQ(og_get_task_info(ids[2], nullptr), TM_ERR_INVALID_PARAMETER);
}

TEST_F(EngineInterface, ChecksLimits) {
  EXPECT_EQ(og_get_max_tasks(), 5U);
  EXPECT_EQ(og_set_max_tasks(0), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(og_set_max_tasks(17), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(og_set_max_tasks(16), SUCCESS);
  EXPECT_EQ(og_get_max_tasks(), 16U);

  EXPECT_EQ(og_get_max_task_connection(), 15U);
  EXPECT_EQ(og_set_max_task_connection(501), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(og_set_max_task_connection(0), TM_ERR_INVALID_PARAMETER);
  // Below five connections a task still gets one pipe.
  for (const auto& [connections, pipes] :
       {std::pair{1U, 1U}, {4U, 1U}, {12U, 2U}, {128U, 25U}, {500U, 100U}}) {
    EXPECT_EQ(og_set_max_task_connection(connections), SUCCESS);
    EXPECT_EQ(og_get_max_task_connection(), pipes) << connections;
  }

  uint32_t download = 0;
  uint32_t upload = 0;
  EXPECT_EQ(og_set_limit_speed(0, 5), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(og_set_limit_speed(100, OG_NO_SPEED_LIMIT), SUCCESS);
  EXPECT_EQ(og_get_limit_speed(&download, &upload), SUCCESS);
  EXPECT_EQ(download, 100U);
  EXPECT_EQ(upload, OG_NO_SPEED_LIMIT);
  EXPECT_EQ(og_get_limit_speed(nullptr, &upload), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(og_set_limit_speed(OG_NO_SPEED_LIMIT, OG_NO_SPEED_LIMIT), SUCCESS);

  EXPECT_EQ(og_set_log_conf_path("elsewhere.conf"), DRAVEX_FAILURE);
  EXPECT_EQ(og_set_customed_interface(0, nullptr), ALREADY_OG_INIT);
  uint32_t threads = 0;
  std::array<uint32_t, 32> thread_ids{};
  EXPECT_EQ(og_get_task_ids(&threads, sizeof thread_ids, thread_ids.data()), SUCCESS);
  EXPECT_GT(threads, 1U);
  EXPECT_NE(thread_ids[0], 0U);
  EXPECT_EQ(og_get_task_ids(nullptr, sizeof thread_ids, thread_ids.data()), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(og_get_task_write_mode(1, nullptr), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(og_quenzo_get_info(1, nullptr), TM_ERR_INVALID_PARAMETER);
  EXPECT_STREQ(og_get_version(), "5.0.0");
}

TEST_F(EngineInterface, KeepsItsSettingsStoreFromStartToStop) {
  std::string value = "5";
  ASSERT_EQ(settings_get_str_item_imp("a key", value), SUCCESS);
  value = "9";
  EXPECT_EQ(settings_get_str_item_imp("a key", value), SUCCESS);
  EXPECT_EQ(value, "5") << "the first caller's text stays the default";

  EXPECT_EQ(og_uninit(), SUCCESS);
  EXPECT_EQ(settings_get_str_item_imp("a key", value), FAILURE);
  ASSERT_EQ(og_init(0), SUCCESS);
  value = "7";
  EXPECT_EQ(settings_get_str_item_imp("a key", value), SUCCESS);
  EXPECT_EQ(value, "7") << "a new start begins empty";
}

TEST_F(EngineInterface, CopiesAsMuchOfThePeerIdAsFits) {
  std::array<char, 20> whole{};
  const uint32_t code = og_get_peerid(whole.data(), 17);
  ASSERT_TRUE(code == SUCCESS || code == ERROR_INVALID_PEER_ID) << code;
  const std::string id{whole.data()};
  ASSERT_EQ(id.size(), 16U);
  for (const uint32_t size : {16U, 10U, 1U}) {
    std::array<char, 20> cut{};
    cut.fill('z');
    EXPECT_EQ(og_get_peerid(cut.data(), size), code) << size;
    EXPECT_EQ(std::string(cut.data(), size), id.substr(0, size)) << "no NUL in a buffer of " << size;
    EXPECT_EQ(cut[size], 'z') << size;
  }
  EXPECT_EQ(og_get_peerid(whole.data(), 0), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(og_get_peerid(nullptr, 17), TM_ERR_INVALID_PARAMETER);
}

TEST_F(EngineInterface, SendsAnEscapedLineBreakOfTheReferrerEscaped) {
  const std::string content = random_bytes(1000, 4);
  scripted_server server{[&](const scripted_request&) { return sized_reply(200, content); }};
  const download_outcome outcome =
      download({.url = server.url(), .referrer = "http://127.0.0.1/a%0D%0AX-Injected:%201"});
  EXPECT_TRUE(outcome.delivered(content));
  for (const scripted_request& request : server.requests()) {
    EXPECT_FALSE(request.field("X-Injected").has_value()) << request.head;
  }
}

TEST_F(EngineInterface, CreatesTheFileOfAStartedTaskBeforeDataComes) {
  scripted_server silent{[](const scripted_request&) { return scripted_reply{}; }};
  uint32_t id = 0;
  ASSERT_EQ(create_task(folder.path(), {.url = silent.url(), .name = "early.bin"}, id), SUCCESS);
  EXPECT_EQ(og_create_task_file(id, 5000, 0), TM_ERR_TASK_NOT_RUNNING);
  ASSERT_EQ(og_start_task(id), SUCCESS);
  EXPECT_EQ(og_create_task_file(id, 0, 0), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(og_create_task_file(id, 5000, 0), SUCCESS);
  EXPECT_TRUE(wait_for_task(id, [](const og_task_info& info) { return info.file_state == OG_FILE_CREATED; }));
  EXPECT_TRUE(file_exists(folder / "early.bin.tud"));
  EXPECT_EQ(task_info(id).file_size, 5000U);
  end_task(id);
}

TEST_F(EngineInterface, ShowsTheChannelAndOfflineRecordsOfATask) {
  scripted_server silent{[](const scripted_request&) { return scripted_reply{}; }};
  const uint32_t id = start_download(folder.path(), {.url = silent.url(), .name = "records.bin"});
  EXPECT_EQ(og_set_product_sub_id(id, 1, 2, 3, 4), SUCCESS);
  EXPECT_EQ(og_set_used_hsc_before(id, 1), SUCCESS);
  task_hsc_info channel{};
  EXPECT_TRUE(
      wait_until([&] { return og_get_hsc_info(id, &channel) == SUCCESS && channel.product_id == 1; }));
  EXPECT_EQ(channel.sub_id, 3U);  // the service's identifiers have 32 bits
  EXPECT_EQ(channel.used_before, 1U);
  EXPECT_EQ(channel.channel_type, -1);
  EXPECT_EQ(og_get_hsc_info(id, nullptr), INVALID_MEMORY);
  EXPECT_EQ(og_high_speed_channel_switch(id, 1), HSC_NOT_PERMITTED);
  EXPECT_EQ(og_high_speed_channel_switch(id, 0), HSC_NOT_ON);

  uint32_t automatic = 7;
  EXPECT_EQ(og_auto_hsc_sw(1), SUCCESS);
  EXPECT_EQ(og_get_hsc_is_auto(&automatic), SUCCESS);
  EXPECT_EQ(automatic, 1U);

  task_quenzo_info offline{};
  EXPECT_EQ(og_quenzo_get_info(id, &offline), SUCCESS);
  EXPECT_EQ(offline.error_code, -1);
  const std::string offline_url = silent.url("/elsewhere.bin");
  const task_resource_info server{
      .kind = OG_RESOURCE_SERVER,
      .server = {.url = offline_url.c_str(), .url_length = static_cast<uint32_t>(offline_url.size())}};
  EXPECT_EQ(og_add_task_resource(id, &server), SUCCESS);
  EXPECT_EQ(og_quenzo_get_info(id, &offline), SUCCESS);
  EXPECT_EQ(offline.state, OG_QUENZO_COMPLETE);
  EXPECT_EQ(og_quenzo_commit_new(id), QUENZO_NO_ACCOUNT);
  end_task(id);
}

TEST_F(EngineInterface, TellsTheNameOfTheFileWhenThereIsRoom) {
  nginx server;
  const uint32_t id =
      start_download(folder.path(), {.url = server.put("named.bin", "abc"), .name = "named.bin"});
  ASSERT_TRUE(wait_for_task(id, [](const og_task_info& info) { return info.state == OG_TASK_SUCCESS; }));
  std::array<char, 16> name{};
  uint32_t size = 9;
  EXPECT_EQ(og_get_task_file_name(id, name.data(), &size), DT_ERR_BUFFER_NOT_ENOUGH);
  EXPECT_EQ(size, 10U);
  EXPECT_EQ(og_get_task_file_name(id, name.data(), &size), SUCCESS);
  EXPECT_STREQ(name.data(), "named.bin");
  size = 0;
  EXPECT_EQ(og_get_task_file_name(id, name.data(), &size), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(read_file(folder / "named.bin.tmp"), "abc");
  end_task(id);
}

TEST_F(EngineInterface, RemovesTheFilesOfADownloadByName) {
  write_file(folder / "gone.bin.tud", "data");
  write_file(folder / "gone.bin.tud.cfg", "progress");
  write_file(folder / "gone.bin.tmp", "finished");
  write_file(folder / "kept.bin", "finished");
  EXPECT_EQ(og_remove_tmp_file(folder.path().c_str(), "gone.bin"), SUCCESS);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"kept.bin"});
  EXPECT_EQ(og_remove_tmp_file(folder.path().c_str(), "../kept.bin"), TM_ERR_INVALID_PARAMETER);
  EXPECT_EQ(og_remove_tmp_file(folder.path().c_str(), "kept.bin"), SUCCESS);
  EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
}  // namespace dravex::test
