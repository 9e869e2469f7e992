#include "vod/vod_buffer_pool.h"

#include <vector>

#include <gtest/gtest.h>

namespace dravex {
namespace {

class VodBufferPool : public ::testing::Test {
 protected:
  void SetUp() override { vdm_data_buffer_init(); }
  void TearDown() override {
    vdm_data_buffer_uninit();
    ASSERT_EQ(vdm_set_vod_buffer_size(10 * 1024 * 1024), SUCCESS);
  }
};

TEST_F(VodBufferPool, ChangesSizeOnlyWhileNotTakenAndNotBelowTwoMebibytes) {
  EXPECT_EQ(vdm_set_vod_buffer_size(2'097'151), VOD_BUFFER_TOO_SMALL);
  EXPECT_EQ(vdm_set_vod_buffer_size(-1), VOD_BUFFER_TOO_SMALL);
  ASSERT_EQ(vdm_set_vod_buffer_size(2'097'152), SUCCESS);
  EXPECT_EQ(vdm_get_vod_buffer_size(), 32U * 65536);
  ASSERT_EQ(vdm_get_buffer_from_os(), SUCCESS);
  EXPECT_TRUE(vdm_is_buffer_alloced());
  EXPECT_EQ(vdm_set_vod_buffer_size(4'194'304), VOD_BUFFER_TAKEN);
}

TEST_F(VodBufferPool, CutsBuffersUntilTheLastByteAndReusesReleasedOnes) {
  uint32_t length = 1;
  std::span<uint8_t> buffer;
  EXPECT_EQ(vdm_get_buffer_from_data_buffer(length, buffer), OUT_OF_MEMORY);  // not taken yet
  ASSERT_EQ(vdm_get_buffer_from_os(), SUCCESS);

  std::vector<std::span<uint8_t>> taken;
  for (int i = 0; i < 159; ++i) {
    uint32_t one = 65536;
    ASSERT_EQ(vdm_get_buffer_from_data_buffer(one, taken.emplace_back()), SUCCESS) << i;
  }
  uint32_t one_more = 65536;
  EXPECT_EQ(vdm_get_buffer_from_data_buffer(one_more, buffer), OUT_OF_MEMORY);

  vdm_reset_data_buffer_pool();
  vdm_free_buffer_to_os();
  ASSERT_EQ(vdm_get_buffer_from_os(), SUCCESS);
  uint32_t three = 3 * 65536;
  std::span<uint8_t> first;
  ASSERT_EQ(vdm_get_buffer_from_data_buffer(three, first), SUCCESS);
  uint8_t* const address = first.data();
  ASSERT_EQ(vdm_free_buffer_to_data_buffer(three, first), SUCCESS);
  EXPECT_TRUE(first.empty());
  uint32_t two_and_a_half = 5 * 65536 / 2;
  std::span<uint8_t> again;
  ASSERT_EQ(vdm_get_buffer_from_data_buffer(two_and_a_half, again), SUCCESS);
  EXPECT_EQ(again.data(), address);
  EXPECT_EQ(two_and_a_half, 196'608U);

  uint32_t eleven = 11 * 65536;
  uint32_t none = 0;
  EXPECT_EQ(vdm_get_buffer_from_data_buffer(eleven, buffer), DM_ERR_BAD_BUFFER_LENGTH);
  EXPECT_EQ(vdm_get_buffer_from_data_buffer(none, buffer), DM_ERR_BAD_BUFFER_LENGTH);
}

}  // namespace
}  // namespace dravex
