/*
 * Checks the texts that two error lookups return for codes inside, at the edges of and between the
 * known ranges.
 */
#include <dravex/manager.h>
#include <gtest/gtest.h>

namespace {

TEST(ErrorNames, AnswersEveryRangeAsTheHostExpects) {
  // The match is exact, so the trailing tab of 2151 and the two spaces of 4116 must stay. 102449
  // has a name and 102450 has none.
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0, "SUCCESS"},
      {2, "No such file or directory"},
      {1029, "UNKNOWN"},
      {1034, "OUT_OF_FIXED_MEMORY"},
      {2151, "REACTOR_LOGIC_ERROR_3\t"},
      {4116, "TM_ERR_TASK_TYPE  "},
      {4118, "UNKNOWN"},
      {14337, "UNKNOWN"},
      {15364, "ZO_INVALID_FILE_INDEX"},
      {102400, "UNKNOWN"},
      {102401, "Wrong version of libdravex.so,1.3.3 or later is required!"},
      {102403, "OGM_BUSY"},
      {102449, "INVALID_ORDER_LIST_SIZE"},
      {102450, "UNKNOWN"},
      {103435, "NODE_NOT_FOUND"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(ogm_get_error_code_description(code), name) << code;
  EXPECT_STREQ(ogm_get_og_error_code_description(5), "UNKNOWN");
  // The other lookup names this same code OGM_BUSY.
  EXPECT_STREQ(ogm_get_og_error_code_description(102403), "UNKNOWN");
  EXPECT_STREQ(ogm_get_og_error_code_description(4098), "TM_ERR_FILE_NOT_EXIST ");
  // Wrapped in a string so that text is compared, not pointers.
  EXPECT_NE(std::string{ogm_get_error_code_description(0xFFFFFFFF)}, "UNKNOWN");
}

}  // namespace
