// The links that remote control knows tasks by: kept in the task's user data, preferred by the URL getters.
#include <gtest/gtest.h>

#include "manager/settings.h"
#include "manager/store_records.h"
#include "manager/task_list.h"
#include "manager/task_manager.h"
#include "manager/task_store.h"
#include "manager/user_data.h"
#include "support/files.h"

namespace dravex {
namespace {

constexpr std::string_view WEB_URL = "http://127.0.0.1/a.bin";
constexpr std::string_view MAGNET_LINK = "magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567";
constexpr std::string_view REFERRER = "http://127.0.0.1/from";
constexpr std::string_view REMOTE_LINK = "brondel://cmVtb3RlIGxpbms=";

class RemoteLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dt_create_task_file(dir_.path(), DEFAULT_STORE_KEY), SUCCESS);
    store(1, task_type::URL, [](task_info& info) {
      info.url = WEB_URL;
      info.referrer = REFERRER;
      info.have_ref_url = true;
      ASSERT_EQ(append_user_item(info.user_data, user_item::COMMON, "Cookie: a=1"), SUCCESS);
    });
    store(2, task_type::MAGNET, [](task_info& info) {
      std::string link{MAGNET_LINK};
      link.push_back('\0');
      ASSERT_EQ(append_user_item(info.user_data, user_item::MAGNET_URL, link), SUCCESS);
    });
    store(3, task_type::URL, [](task_info& info) {
      info.url = WEB_URL;
      info.user_data = "not a block";
    });
    store(4, task_type::BT, [](task_info& info) { info.seed_path = "x.torrent"; });
    ASSERT_EQ(dt_close_task_file(true), SUCCESS);
    load();
  }
  void TearDown() override { unload(); }

  template <typename Fill>
  void store(uint32_t id, task_type type, Fill fill) {
    dt_task task;
    task.info = {.task_id = id, .type = type, .state = dt_task_state::PAUSED, .have_name = true};
    task.info.key[0] = static_cast<uint8_t>(id);
    task.info.file_name = "file" + std::to_string(id);
    task.info.file_path = dir_.path();
    fill(task.info);
    task.info.have_user_data = !task.info.user_data.empty();
    ASSERT_EQ(dt_add_task_to_file(task), SUCCESS);
  }
  void load() {
    ASSERT_EQ(zo_settings_initialize(dir_.path()), SUCCESS);
    ASSERT_EQ(init_download_manager_module(dir_.path()), SUCCESS);
    ASSERT_EQ(dt_load_tasks(), SUCCESS);
  }
  void unload() {
    uninit_download_manager_module();
    ignore_result(zo_settings_uninitialize());
  }

  test::temp_dir dir_;
};

enum class getter { URL, MAGNET, REFERRER_URL };

std::pair<result, std::string> link_of(uint32_t id, getter which, uint32_t room = 4096) {
  std::string buffer(room, '#');
  uint32_t length = room;
  const auto call = which == getter::URL      ? dt_get_p2sp_task_url
                    : which == getter::MAGNET ? dt_get_bt_magnet_task_url
                                              : dt_get_p2sp_task_ref_url;
  const result code = call(id, buffer.data(), length);
  if (code == SUCCESS) {
    EXPECT_EQ(buffer.substr(length), std::string(room - length, '#')) << "no terminator";
  }
  return {code, code == SUCCESS ? buffer.substr(0, length) : std::to_string(length)};
}

TEST_F(RemoteLinks, GettersGiveTheTaskOwnLinkWithTheLengthItNeeds) {
  EXPECT_EQ(link_of(1, getter::URL), (std::pair<result, std::string>{SUCCESS, std::string{WEB_URL}}));
  EXPECT_EQ(link_of(2, getter::MAGNET), (std::pair<result, std::string>{SUCCESS, std::string{MAGNET_LINK}}));
  EXPECT_EQ(link_of(1, getter::URL, 5), (std::pair<result, std::string>{NOT_ENOUGH_BUFFER, "22"}));
  EXPECT_EQ(link_of(1, getter::MAGNET).first, INVALID_TASK_TYPE);
  EXPECT_EQ(link_of(2, getter::URL).first, INVALID_TASK_TYPE);
  EXPECT_EQ(link_of(4, getter::URL).first, INVALID_TASK_TYPE);
  EXPECT_EQ(link_of(99, getter::URL).first, INVALID_TASK_ID);
  EXPECT_EQ(link_of(1, getter::REFERRER_URL),
            (std::pair<result, std::string>{SUCCESS, std::string{REFERRER}}));
  EXPECT_EQ(link_of(1, getter::REFERRER_URL, 3), (std::pair<result, std::string>{NOT_ENOUGH_BUFFER, "21"}));
  EXPECT_EQ(link_of(3, getter::REFERRER_URL).first, INVALID_URL);
  EXPECT_EQ(link_of(2, getter::REFERRER_URL).first, INVALID_TASK_TYPE);
}

TEST_F(RemoteLinks, AnAddedLinkIsPreferredAndKeptBesideTheUserData) {
  for (const uint32_t id : {1u, 2u})
    ASSERT_EQ(dt_task_set_brondel_url_to_user_data(id, REMOTE_LINK), SUCCESS) << id;
  EXPECT_EQ(link_of(1, getter::URL).second, REMOTE_LINK);
  EXPECT_EQ(link_of(2, getter::MAGNET).second, REMOTE_LINK);
  std::string url;
  ASSERT_EQ(dt_get_task_url(1, url), SUCCESS);
  EXPECT_EQ(url, REMOTE_LINK);

  ASSERT_EQ(dt_close_task_file(true), SUCCESS);
  unload();
  load();
  EXPECT_EQ(link_of(1, getter::URL).second, REMOTE_LINK);
  const std::string& block = dt_get_task_from_map(1)->info.user_data;
  EXPECT_EQ(common_user_text(block), "Cookie: a=1");
  std::string with_nul{REMOTE_LINK};
  with_nul.push_back('\0');
  EXPECT_EQ(find_user_item(block, user_item::BRONDEL_URL), with_nul);
}

TEST_F(RemoteLinks, RefusesWhatCannotBeAddedAndKeepsTheBlock) {
  EXPECT_EQ(dt_task_set_brondel_url_to_user_data(0, REMOTE_LINK), INVALID_ARGUMENT);
  EXPECT_EQ(dt_task_set_brondel_url_to_user_data(1, ""), INVALID_ARGUMENT);
  EXPECT_EQ(dt_task_set_brondel_url_to_user_data(99, REMOTE_LINK), INVALID_TASK_ID);
  EXPECT_EQ(dt_task_set_brondel_url_to_user_data(3, REMOTE_LINK), INVALID_USER_DATA);
  EXPECT_EQ(dt_get_task_from_map(3)->info.user_data, "not a block");
  // The item's length, which counts the terminator, must fit its 16 bits.
  EXPECT_EQ(dt_task_set_brondel_url_to_user_data(1, std::string(65535, 'u')), INVALID_USER_DATA);
  EXPECT_EQ(link_of(1, getter::URL).second, WEB_URL);
}

}  // namespace
}  // namespace dravex
