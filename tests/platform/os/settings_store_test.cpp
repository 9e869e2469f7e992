#include "platform/os/settings_store.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace dravex {
namespace {

struct store_fixture {
  explicit store_fixture(settings_options options = {}) {
    EXPECT_EQ(settings_initialize(std::move(options)), SUCCESS);
  }
  ~store_fixture() { EXPECT_EQ(settings_uninitialize(), SUCCESS); }
};

TEST(SettingsStore, TheCallersValueIsTheDefaultOfAKeyNotStoredYet) {
  store_fixture store;
  std::string text = "5";
  ASSERT_EQ(settings_get_str_item_imp("speed", text), SUCCESS);
  EXPECT_EQ(text, "5");
  text = "9";
  ASSERT_EQ(settings_get_str_item_imp("speed", text), SUCCESS);
  EXPECT_EQ(text, "5");

  int32_t number = 7;
  ASSERT_EQ(settings_get_int_item_imp("count", number), SUCCESS);
  EXPECT_EQ(number, 7);
  ASSERT_EQ(settings_set_int_item_imp("count", 12), SUCCESS);
  number = 0;
  ASSERT_EQ(settings_get_int_item_imp("count", number), SUCCESS);
  EXPECT_EQ(number, 12);
  bool flag = true;
  ASSERT_EQ(settings_get_bool_item_imp("count", flag), SUCCESS);
  EXPECT_TRUE(flag);

  // A new key and its value lose their blanks; a stored key takes the value as it is.
  ASSERT_EQ(settings_set_str_item_imp(" name ", " a b "), SUCCESS);
  text.clear();
  ASSERT_EQ(settings_get_str_item_imp("name", text), SUCCESS);
  EXPECT_EQ(text, "a b");
  ASSERT_EQ(settings_set_str_item_imp("name", " c "), SUCCESS);
  ASSERT_EQ(settings_get_str_item_imp("name", text), SUCCESS);
  EXPECT_EQ(text, " c ");
  EXPECT_EQ(settings_set_str_item_imp("", "x"), SETTINGS_ERR_INVALID_ITEM_NAME);
}

TEST(SettingsStore, TouchesNoFileUnlessAskedAndReadsItsOwnLinesBack) {
  test::temp_dir dir;
  {
    store_fixture store{{.use_file = false, .path = dir / "download.cfg"}};
    ASSERT_EQ(settings_set_str_item_imp("a", "1"), SUCCESS);
  }
  EXPECT_FALSE(test::file_exists(dir / "download.cfg"));

  test::write_file(dir / "download.cfg", "a=1\njunk\n b = 2 \nunfinished=3");
  {
    store_fixture store{{.use_file = true, .path = dir / "download.cfg"}};
    std::string text;
    ASSERT_EQ(settings_get_str_item_imp("b", text), SUCCESS);
    EXPECT_EQ(text, "2");
    ASSERT_EQ(settings_set_str_item_imp("c", "3"), SUCCESS);
    EXPECT_EQ(test::read_file(dir / "download.cfg"), "a=1\nb=2\nc=3\n");
  }
  std::vector<setting_item> items;
  ASSERT_EQ(settings_config_load(dir / "download.cfg", items), SUCCESS);
  EXPECT_EQ(items, (std::vector<setting_item>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"download.cfg"});
}

}  // namespace
}  // namespace dravex
