// The channel's permission requests against a server of the test: each request is answered by its own
// handler, a malformed or oversized answer ends only its request, and a server that fails is asked three
// more times.

#include "services/high_speed_channel/hsc.h"

#include <chrono>
#include <list>
#include <mutex>

#include <gtest/gtest.h>

#include "core/connect_manager/connect_manager.h"
#include "core/connect_manager/kinds.h"
#include "platform/codecs/hex.h"
#include "platform/os/clock.h"
#include "platform/os/identity.h"
#include "support/running_loop.h"
#include "support/scripted_server.h"
#include "support/waiting.h"
#include "transfer/p2p_data_pipe/p2p_data_pipe.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {

using namespace std::chrono_literals;

namespace {

const task_functions PLAIN_TASK{.kind = task_kind::P2SP};
const task_functions TORRENT_TASK{.kind = task_kind::BITTORRENT};

TEST(ChannelAnswer, ReadsItsFiveValuesWithinTheBody) {
  const std::string long_value(128, '1');
  struct row {
    std::string body;
    bool read;
    bool whole;
    uint64_t needed;
  };
  const std::vector<row> rows{
      {"rtn=0&channelType=3&solidifiedSize=10&extraSize=5&neededSize=77", true, true, 77},
      {"rtn=0&channelType=3&solidifiedSize=-&extraSize=-&neededSize=-", true, true, 0},
      {"rtn=12&", true, false, 0},
      {"channelType=3", false, false, 0},
      {"rtn=0&channelType=3&solidifiedSize=10&extraSize=5&neededSize=" + long_value, true, false, 0},
      {"rtn=x&channelType=3&solidifiedSize=10&extraSize=5&neededSize=7", false, false, 0},
  };
  for (const row& each : rows) {
    SCOPED_TRACE(each.body);
    const std::optional<channel_answer> answer = read_channel_answer(each.body);
    ASSERT_EQ(answer.has_value(), each.read);
    if (!answer) continue;
    EXPECT_EQ(answer->whole, each.whole);
    EXPECT_EQ(answer->needed_size, each.needed);
  }
}

std::string http(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string{body};
}

// A channel server that grants every request, and the targets it was asked for.
class granting_server {
 public:
  [[nodiscard]] uint16_t port() const { return server_.port(); }
  [[nodiscard]] std::vector<std::string> targets() {
    const std::scoped_lock guard{lock_};
    return targets_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> targets_;
  scripted_server server_{[this](const scripted_request& request) {
    const std::scoped_lock guard{lock_};
    targets_.push_back(request.target);
    return scripted_reply{.bytes = http("rtn=0&channelType=1&solidifiedSize=1&extraSize=2&neededSize=3")};
  }};
};

class Channel : public testing::Test {
 protected:
  Channel() {
    set_peerid("0123456789ABCDEF");
    for (const uint32_t id : {1U, 2U}) {
      download_task& task = tasks.emplace_back();
      task.functions = &PLAIN_TASK;
      task.id = id;
    }
    loop.run([this] {
      EXPECT_EQ(hsc_pq_init_module(), SUCCESS);
      hsc_register_task_lookup([this](uint32_t id) -> download_task* {
        for (download_task& task : tasks)
          if (task.id == id) return &task;
        return nullptr;
      });
    });
  }
  ~Channel() override {
    loop.run([] {
      hsc_pq_uninit_module();
      get_hsc_setting() = {};
    });
  }

  void serve_at(uint16_t port) {
    loop.run([port] { get_hsc_setting() = {.host = "127.0.0.1", .port = port}; });
  }

  std::list<download_task> tasks;
  running_loop loop{
      {.with_reactors = true, .init = init_socket_proxy_module, .uninit = uninit_socket_proxy_module}};
};

TEST_F(Channel, AQueryAndASubmitInFlightAreEachAnsweredByTheirOwnHandler) {
  const std::string padding(60 * 1024, 'p');  // a large answer is read within its length
  scripted_server server{[&](const scripted_request& request) {
    const bool submit = request.target.find("submit=1") != std::string::npos;
    return submit
               ? scripted_reply{.bytes =
                                    http("rtn=0&channelType=1&solidifiedSize=100&extraSize=20&neededSize=5")}
               : scripted_reply{
                     .bytes =
                         http(padding + "&rtn=0&channelType=2&solidifiedSize=1&extraSize=2&neededSize=9")};
  }};
  serve_at(server.port());
  download_task& querying = tasks.front();
  download_task& submitting = tasks.back();
  loop.run([&] {
    querying.hsc.flags = 0;
    submitting.hsc.query_state = static_cast<uint32_t>(hsc_query_state::ANSWERED);
    submitting.hsc.permitted = true;
    submitting.hsc.flags = HSC_QUERY_SAID_YES | HSC_VIP_HUB_HAS_PEERS;
    EXPECT_EQ(hsc_pq_submit(querying, {.file_size = 1}, false), SUCCESS);
    EXPECT_EQ(hsc_pq_submit(submitting, {.file_size = 1}, true), SUCCESS);
    EXPECT_EQ(submitting.hsc.state, hsc_state::ASKING);
  });
  EXPECT_TRUE(loop.run_until([&] {
    return querying.hsc.query_state == static_cast<uint32_t>(hsc_query_state::ANSWERED) &&
           submitting.hsc.state == hsc_state::ON;
  }));
  loop.run([&] {
    EXPECT_EQ(querying.hsc.channel_type, 2);
    EXPECT_EQ(querying.hsc.needed_size, 9U);
    EXPECT_EQ(querying.hsc.flags & HSC_QUERY_SAID_YES, HSC_QUERY_SAID_YES);
    EXPECT_FALSE(querying.hsc.permitted);  // the VIP hub has not reported its peers
    hsc_set_vip_peer_count(querying, 2);
    EXPECT_TRUE(querying.hsc.permitted);
    EXPECT_EQ(submitting.hsc.error_code, 0);
    EXPECT_TRUE(hsc_pq_is_hsc_available(submitting));
  });
}

TEST_F(Channel, AMalformedAnswerEndsItsRequest) {
  scripted_server server{
      [](const scripted_request&) { return scripted_reply{.bytes = http("rtn=0&channelType=1")}; }};
  serve_at(server.port());
  download_task& task = tasks.front();
  loop.run([&] { EXPECT_EQ(hsc_pq_submit(task, {}, false), SUCCESS); });
  EXPECT_TRUE(
      loop.run_until([&] { return task.hsc.query_state == static_cast<uint32_t>(hsc_query_state::FAILED); }));
  loop.run([&] { EXPECT_EQ(task.hsc.error_code, HSC_REPLY_INCOMPLETE); });
  EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(Channel, AServerThatFailsIsAskedThreeTimesMore) {
  scripted_server server{[](const scripted_request&) {
    return scripted_reply{.bytes = "HTTP/1.1 500 No\r\n\r\n", .then_close = true};
  }};
  serve_at(server.port());
  download_task& task = tasks.front();
  loop.run([&] { EXPECT_EQ(hsc_pq_submit(task, {}, false), SUCCESS); });
  EXPECT_TRUE(loop.run_until([&] {
    advance_clock(1s);
    return task.hsc.query_state == static_cast<uint32_t>(hsc_query_state::FAILED);
  }));
  loop.run([&] { EXPECT_EQ(task.hsc.error_code, HSC_REQUEST_FAILED); });
  EXPECT_TRUE(wait_until([&] { return server.requests().size() == 4; }));
}

TEST_F(Channel, SwitchingOnATaskThatIsNotPermittedChangesNothing) {
  download_task& task = tasks.front();
  loop.run([&] {
    EXPECT_EQ(hsc_enable(task), HSC_NOT_PERMITTED);
    EXPECT_FALSE(task.hsc.enabled);
    EXPECT_EQ(hsc_disable(task), HSC_NOT_ON);
  });
}

TEST_F(Channel, ATorrentSubmitsForEachSubFileOfAKnownSizeAndWaitsForAllOfThem) {
  granting_server server;
  serve_at(server.port());
  std::vector<hsc_file_ids> files{
      {.gcid = {1}, .file_size = 10}, {.gcid = {2}, .file_size = 0}, {.gcid = {3}, .file_size = 20}};
  download_task& task = tasks.front();
  loop.run([&] {
    hsc_register_file_reader([&](download_task&, uint32_t, std::vector<hsc_file_ids>& read) {
      read = files;
      return SUCCESS;
    });
    task.functions = &TORRENT_TASK;
    task.hsc.permitted = true;
    task.hsc.query_state = static_cast<uint32_t>(hsc_query_state::ANSWERED);
    EXPECT_EQ(hsc_enable(task), SUCCESS);
    EXPECT_EQ(task.hsc.pending_submits, 2U);
    EXPECT_EQ(task.hsc.state, hsc_state::ASKING);
  });
  EXPECT_TRUE(
      loop.run_until([&] { return task.hsc.pending_submits == 0 && task.hsc.state == hsc_state::ON; }));
  const std::vector<std::string> targets = server.targets();
  ASSERT_EQ(targets.size(), 2U);
  for (const std::string& target : targets) EXPECT_NE(target.find("submit=1"), std::string::npos);
  loop.run([&] {
    files.clear();
    task.hsc.state = hsc_state::OFF;
    EXPECT_EQ(hsc_enable(task), HSC_NO_SUBMIT_SENT);
    hsc_register_file_reader(nullptr);
  });
}

TEST_F(Channel, ASwitchThatSendsItsSubmitPublishesTheRecordAtOnce) {
  granting_server server;
  serve_at(server.port());
  download_task& task = tasks.front();
  std::vector<hsc_state> published;  // the task's state as each refresh found it
  std::vector<hsc_file_ids> files;
  loop.run([&] {
    hsc_register_table_refresh([&] { published.push_back(task.hsc.state); });
    hsc_register_file_reader([&](download_task&, uint32_t, std::vector<hsc_file_ids>& read) {
      read = files;
      return files.empty() ? HSC_NO_SUBMIT_SENT : SUCCESS;
    });
    EXPECT_EQ(hsc_enable(task), HSC_NOT_PERMITTED);
    task.hsc.permitted = true;
    task.hsc.query_state = static_cast<uint32_t>(hsc_query_state::ANSWERED);
    EXPECT_EQ(hsc_enable(task), HSC_NO_SUBMIT_SENT);
    EXPECT_TRUE(published.empty());
    files = {{.gcid = {1}, .cid = {2}, .file_size = 10}};
    EXPECT_EQ(hsc_enable(task), SUCCESS);
    EXPECT_EQ(published, std::vector{hsc_state::ASKING});
  });
  EXPECT_TRUE(loop.run_until([&] { return task.hsc.state == hsc_state::ON; }));
  loop.run([] {
    hsc_register_table_refresh(nullptr);
    hsc_register_file_reader(nullptr);
  });
}

// What the VIP hub and the channel server said of a task whose wish is to use the channel.
void permit(download_task& task) {
  task.hsc.flags = HSC_QUERY_SAID_YES | HSC_VIP_HUB_HAS_PEERS;
  task.hsc.query_state = static_cast<uint32_t>(hsc_query_state::ANSWERED);
  task.hsc.enabled = true;
}

TEST_F(Channel, AChannelPeerThatATaskTakesAsksForTheFileItServes) {
  granting_server server;
  serve_at(server.port());
  const content_id peer_gcid{0xAA};
  const content_id task_cid{0xCC};
  const content_id sub_file_gcid{0x55};
  struct row {
    const task_functions* kind;
    uint32_t file_index;
    std::string gcid;  // asked about
    std::string size;
    uint32_t pending;
  };
  const std::vector<row> rows{
      {&PLAIN_TASK, NO_FILE_INDEX, str2hex(peer_gcid), "fileSize=700&", 0},
      {&TORRENT_TASK, 5, str2hex(sub_file_gcid), "fileSize=900&", 1},
  };
  loop.run([] { EXPECT_EQ(init_p2p_module({}), SUCCESS); });
  for (const row& each : rows) {
    SCOPED_TRACE(each.gcid);
    download_task& task = tasks.front();
    uint32_t asked_index = 0;
    loop.run([&] {
      hsc_register_file_reader([&](download_task&, uint32_t file_index, std::vector<hsc_file_ids>& read) {
        asked_index = file_index;
        read = {{.gcid = file_index == NO_FILE_INDEX ? content_id{} : sub_file_gcid,
                 .cid = task_cid,
                 .file_size = 900}};
        return SUCCESS;
      });
      task.hsc = {};
      task.functions = each.kind;
      permit(task);
      peer_source peer{
          .peer_id = "0123456789ABCDEF", .file_size = 700, .from = resource_from::high_speed_channel};
      peer.content_id = peer_gcid;
      EXPECT_EQ(dt_add_peer_resource(task, each.file_index, peer), SUCCESS);
      EXPECT_EQ(asked_index, each.file_index);
      EXPECT_TRUE(task.hsc.permitted);
      EXPECT_EQ(task.hsc.state, hsc_state::ASKING);
      EXPECT_EQ(task.hsc.pending_submits, each.pending);
    });
    EXPECT_TRUE(loop.run_until([&] { return task.hsc.state == hsc_state::ON; }));
    const std::vector<std::string> targets = server.targets();
    ASSERT_FALSE(targets.empty());
    const std::string& target = targets.back();
    EXPECT_NE(target.find("gcid=" + each.gcid + "&"), std::string::npos);
    EXPECT_NE(target.find("cid=" + str2hex(task_cid) + "&" + each.size), std::string::npos);
    EXPECT_NE(target.find("submit=1"), std::string::npos);
  }
  loop.run([&] {
    cm_uninit_connect_manager(tasks.front().connections);
    tasks.front().functions = &PLAIN_TASK;
    hsc_register_file_reader(nullptr);
    uninit_p2p_module();
  });
}

TEST_F(Channel, APeerOfAnotherSourceOrATaskThatDoesNotWishForTheChannelSendsNothing) {
  scripted_server server{[](const scripted_request&) { return scripted_reply{.bytes = http("rtn=0&")}; }};
  serve_at(server.port());
  download_task& task = tasks.front();
  loop.run([&] {
    EXPECT_EQ(init_p2p_module({}), SUCCESS);
    size_t reads = 0;
    hsc_register_file_reader([&](download_task&, uint32_t, std::vector<hsc_file_ids>& read) {
      ++reads;
      read = {{.cid = {1}, .file_size = 1}};
      return SUCCESS;
    });
    permit(task);
    const peer_source other{
        .peer_id = "0123456789ABCDEF", .content_id = {1}, .from = resource_from::cdn_manager};
    EXPECT_EQ(dt_add_peer_resource(task, NO_FILE_INDEX, other), SUCCESS);
    task.hsc.enabled = false;
    peer_source channel_peer = other;
    channel_peer.from = resource_from::high_speed_channel;
    EXPECT_EQ(dt_add_peer_resource(task, NO_FILE_INDEX, channel_peer), SUCCESS);
    EXPECT_TRUE(task.hsc.permitted);  // the two answers permit it, though it does not ask
    EXPECT_EQ(reads, 0U);
    EXPECT_EQ(task.hsc.state, hsc_state::OFF);
    hsc_register_file_reader(nullptr);
    cm_uninit_connect_manager(task.connections);
    uninit_p2p_module();
  });
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace dravex::test
