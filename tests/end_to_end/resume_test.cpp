// A stopped download goes on where it stopped, after the engine itself has been restarted.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/engine_fixture.h"
#include "platform/asyn_frame/network_flow.h"
#include "platform/bytes.h"
#include "support/file_faults.h"
#include "support/nginx.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

class Resume : public engine_test {
 protected:
  fast_clock clock{4};
  nginx server{"location /slow/ { alias files/; limit_rate 4m; }"};
};

TEST_F(Resume, FetchesOnlyWhatWasMissing) {
  constexpr uint64_t SIZE = 40_MiB;
  const std::string content = random_bytes(SIZE, 7);
  server.put("big.bin", content);
  const std::string url = server.url("slow/big.bin");
  // In block-index mode the blocks lie in the data file in the order of their arrival.
  for (const uint32_t mode : {0U, 1U}) {
    SCOPED_TRACE(mode);
    const std::string name = "big-" + std::to_string(mode) + ".bin";
    uint32_t first = 0;
    ASSERT_EQ(create_task(folder.path(), {.url = url, .name = name}, first), SUCCESS);
    ASSERT_EQ(og_set_task_write_mode(first, mode), SUCCESS);
    ASSERT_EQ(og_start_task(first), SUCCESS);
    ASSERT_TRUE(wait_for_task(first, [](const og_task_info& info) { return info.written_size >= 12_MiB; }));
    uint32_t used_mode = 2;
    EXPECT_EQ(og_get_task_write_mode(first, &used_mode), SUCCESS);
    EXPECT_EQ(used_mode, mode);
    const uint64_t written_before = task_info(first).written_size;
    end_task(first);
    ASSERT_EQ(og_uninit(), SUCCESS);

    const range_list recorded = recorded_units(folder.path(), name);
    EXPECT_GE(uint64_t{range_list_get_total_num(recorded)} * DATA_UNIT_SIZE, written_before)
        << "the progress file forgets what was written";
    const size_t first_access = server.accesses().size();
    // What the engine read, not what nginx handed to its sockets: a range that another connection takes
    // over is cut short, and what the kernel still held of it was never fetched.
    const uint32_t received_before = socket_tcp_device_recved_bytes();

    ASSERT_EQ(og_init(0), SUCCESS);
    const download_outcome outcome = download({.url = url, .name = name, .resume = true});
    EXPECT_TRUE(outcome.delivered(content));
    EXPECT_TRUE(asks_only_for_missing(server, first_access, recorded));
    EXPECT_LT(socket_tcp_device_recved_bytes() - received_before, SIZE - 8_MiB);
    EXPECT_FALSE(file_exists(folder / (name + ".tud.cfg")));
  }
}

TEST_F(Resume, ContinuesAtOnceWhatIsStillClosingInTheBackground) {
  static constexpr std::chrono::milliseconds SLOW_SYNC{300};
  const std::string content = random_bytes(24_MiB, 8);
  server.put("again.bin", content);
  const std::string url = server.url("slow/again.bin");
  // Slow syncs keep each closing file busy while the next task is created.
  file_faults slow_disk{[](file_call& call) {
    if (call.op == file_op::SYNC && call.path.ends_with(".tud")) std::this_thread::sleep_for(SLOW_SYNC);
    return 0;
  }};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const uint32_t running = start({.url = url, .name = "again.bin", .resume = round > 0});
    EXPECT_LE(descriptors_of(folder / "again.bin.tud"), 1U) << "two tasks hold one file";
    ASSERT_TRUE(wait_for_task(running, [&](const og_task_info& info) {
      return info.written_size >= static_cast<uint64_t>(round + 1) * 4_MiB;
    }));
    ASSERT_EQ(og_stop_and_delete_task(running), SUCCESS);
  }
  // Waits for the file to close before it reads the progress file.
  EXPECT_TRUE(download({.url = url, .name = "again.bin", .resume = true}).delivered(content));
}

TEST_F(Resume, ContinuingWithoutProgressFileAnswersItsCode) {
  write_file(folder / "lost.bin.tud", "partial");
  uint32_t id = 0;
  EXPECT_EQ(create_task(folder.path(),
                        {.url = server.put("lost.bin", "x"), .name = "lost.bin", .resume = true}, id),
            DT_ERR_CFG_FILE_NOT_EXIST);
  // A data file without its progress file is of no use, and goes.
  EXPECT_FALSE(file_exists(folder / "lost.bin.tud"));
}

class ContentIdTask : public engine_test {
 protected:
  fast_clock clock{4};
  nginx server{"location /slow/ { alias files/; limit_rate 4m; }"};
};

void add_server(uint32_t id, const std::string& url) {
  const task_resource_info resource{
      .kind = OG_RESOURCE_SERVER,
      .server = {.url = url.c_str(), .url_length = static_cast<uint32_t>(url.size())}};
  EXPECT_EQ(og_add_task_resource(id, &resource), SUCCESS);
}

TEST_F(ContentIdTask, CompletesFromTheServerThatTheHostAdds) {
  struct example {
    uint64_t size;
    bool size_given;
  };
  for (const auto& [size, size_given] : {example{10_KiB, true}, example{20_MiB, false}}) {
    SCOPED_TRACE(size);
    const std::string name = "cid-" + std::to_string(size);
    const std::string content = random_bytes(size, size);
    const std::string url = server.put(name, content);
    std::array<uint8_t, OG_CID_SIZE> cid{};
    cid.fill(size_given ? 0xA5 : 0x5A);
    const uint64_t given = size_given ? size : 0;

    uint32_t id = 0;
    ASSERT_EQ(og_create_new_task_by_tcid(cid.data(), static_cast<uint32_t>(given), given >> 32, name.c_str(),
                                         name.size(), folder.path().c_str(), folder.path().size(), &id),
              SUCCESS);
    ASSERT_EQ(og_start_task(id), SUCCESS);
    task_resource_info resource{
        .kind = OG_RESOURCE_SERVER,
        .server = {.url = url.c_str(), .url_length = static_cast<uint32_t>(url.size())}};
    ASSERT_EQ(og_add_task_resource(id, &resource), SUCCESS);
    // A second mention of the same server is no error.
    EXPECT_EQ(og_add_task_resource(id, &resource), SUCCESS);
    EXPECT_TRUE(finish(id).delivered(content));
  }
}

// Each way of continuing finds the content id in the progress file, and needs a server again.
TEST_F(ContentIdTask, ContinuesAfterARestart) {
  std::array<uint8_t, OG_CID_SIZE> cid{};
  cid.fill(0x3C);
  std::array<uint8_t, OG_CID_SIZE> gcid{};
  gcid.fill(0x4D);
  const std::string content = random_bytes(30_MiB, 9);
  server.put("by-cid.bin", content);
  const std::string url = server.url("slow/by-cid.bin");
  const std::string& path = folder.path();
  const uint32_t size = content.size();

  using continuation = std::function<uint32_t(uint32_t&)>;
  const std::vector<std::pair<const char*, continuation>> continuations{
      {"by content id",
       [&](uint32_t& id) {
         return og_create_continue_task_by_tcid(cid.data(), "by-cid.bin", 10, path.c_str(), path.size(), &id);
       }},
      {"by content id, size and gcid",
       [&](uint32_t& id) {
         return og_create_task_by_tcid_file_size_gcid(cid.data(), size, 0, gcid.data(), "by-cid.bin", 10,
                                                      path.c_str(), path.size(), &id);
       }},
      {"by URL", [&](uint32_t& id) {
         return og_create_continue_task_by_url(url.c_str(), url.size(), "", 0, "", 0, path.c_str(),
                                               path.size(), "by-cid.bin", 10, &id);
       }}};

  uint32_t id = 0;
  ASSERT_EQ(og_create_new_task_by_tcid(cid.data(), size, 0, "by-cid.bin", 10, path.c_str(), path.size(), &id),
            SUCCESS);
  ASSERT_EQ(og_start_task(id), SUCCESS);
  add_server(id, url);
  uint64_t written = 0;
  for (const auto& [name, create] : continuations) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(
        wait_for_task(id, [&](const og_task_info& info) { return info.written_size >= written + 4_MiB; }));
    written = task_info(id).written_size;
    end_task(id);
    ASSERT_EQ(og_uninit(), SUCCESS);
    ASSERT_EQ(og_init(0), SUCCESS);
    ASSERT_EQ(create(id), SUCCESS);
    ASSERT_EQ(og_start_task(id), SUCCESS);
    std::array<uint8_t, OG_CID_SIZE> found{};
    EXPECT_EQ(og_get_task_tcid(id, found.data()), SUCCESS);
    EXPECT_EQ(found, cid);
    add_server(id, url);
  }
  EXPECT_TRUE(finish(id).delivered(content));
}

}  // namespace
}  // namespace dravex::test
