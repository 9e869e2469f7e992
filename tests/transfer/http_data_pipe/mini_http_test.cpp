// Small HTTP jobs, driven through their calls on the core loop, against nginx and scripted servers.

#include "transfer/http_data_pipe/mini_http.h"

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "transfer/pipe_harness.h"

namespace dravex::test {
namespace {

// What the callback saw. Touched on the loop's thread only.
struct job_record {
  // Kept in order of arrival, so tests can check the sequence as well as the contents.
  std::vector<uint32_t> events;
  std::vector<uint32_t> header_statuses;
  std::string body;
  std::vector<uint32_t> sent_lengths;
  // Empty until the job has finished, which is what wait_for_end watches for.
  std::optional<uint32_t> result;
  uint32_t empty_returns = 0;  // buffers that came back without data

  // The caller's memory: each buffer is lent once and must come back before the job ends.
  std::vector<std::vector<uint8_t>> buffers;
  // Lent by address without a copy, so the blocks must stay untouched until the job has sent them.
  std::vector<std::string> post_blocks;
  size_t next_block = 0;
  // Counts just the buffers handed out by on_event. A first buffer or block passed in the request
  // comes back without having been counted, so tests that pass one do not check this number.
  uint32_t lent = 0;
};

// Plays the caller's part: it lends memory when asked, notes its return, and logs each event
// before acting on it. The record arrives through user_data.
uint32_t on_event(mini_http_event* event) {
  auto& record = *static_cast<job_record*>(event->user_data);
  record.events.push_back(event->event);
  switch (event->event) {
    case MINI_HTTP_HEADER: record.header_statuses.push_back(event->header->status); break;
    case MINI_HTTP_POST_DATA_WANTED: {
      // With no block left, the post fields stay unset and the nonzero return says so.
      if (record.next_block == record.post_blocks.size()) return 1;
      std::string& block = record.post_blocks[record.next_block++];
      *event->post_buffer = reinterpret_cast<uint8_t*>(block.data());
      *event->post_length = static_cast<uint32_t>(block.size());
      ++record.lent;
      break;
    }
    case MINI_HTTP_DATA_SENT:
      record.sent_lengths.push_back(event->sent_length);
      --record.lent;
      break;
    case MINI_HTTP_BUFFER_WANTED: {
      // recv_length holds the wanted size on entry, and the buffer gets exactly that. When the
      // outer vector grows, the inner ones are moved and keep their memory, so pointers already
      // lent stay valid.
      std::vector<uint8_t>& buffer = record.buffers.emplace_back(*event->recv_length);
      *event->recv_buffer = buffer.data();
      ++record.lent;
      break;
    }
    case MINI_HTTP_DATA_RECEIVED:
      record.body += text_of(std::span{event->data_buffer, event->data_length});
      // A buffer that returns with length 0 was never filled; it still ends its loan below.
      if (event->data_length == 0) ++record.empty_returns;
      --record.lent;
      break;
    case MINI_HTTP_FINISHED: record.result = event->result; break;
    default: break;
  }
  return 0;
}

class MiniHttp : public testing::Test {
 protected:
  // Starts a job on the loop; its id, or 0.
  uint32_t start(const std::string& url, job_record& record, mini_http_request request = {}) {
    // The job gets bare pointers. The URL text is sure to live only until start returns, while the
    // record must outlive the whole job.
    request.url = url.c_str();
    request.url_length = static_cast<uint32_t>(url.size());
    request.callback = on_event;
    request.user_data = &record;
    uint32_t id = 0;
    loop.run([&] {
      // The declared body length alone decides between POST and GET.
      const bool is_post = request.post_content_length != 0;
      EXPECT_EQ(is_post ? ka_http_post(request, id) : ka_http_get(request, id), SUCCESS);
    });
    return id;
  }

  void wait_for_end(const job_record& record) {
    // After FINISHED no event should follow, so the test may then read the record from its own
    // thread.
    EXPECT_TRUE(loop.run_until([&] { return record.result.has_value(); }));
  }

  // The fixture outlives the locals of a test body. A job still running when the body ends would
  // call back into a destroyed record, so each test waits for the end or closes its job.
  transfer_loop loop;
};

TEST_F(MiniHttp, StreamsFortyMebibytesHoweverTheBodyIsFramed) {
  nginx server;
  const std::string file = random_bytes(40_MiB);
  server.put("file.bin", file);
  for (const std::string_view way : {"", "chunked/", "until-close/", "no-ranges/"}) {
    SCOPED_TRACE(way);
    job_record record;
    start(server.url(std::string{way} + "file.bin"), record);
    wait_for_end(record);
    EXPECT_EQ(record.result, SUCCESS);
    // Compared as a bool, so that a mismatch does not print 40 MiB.
    EXPECT_TRUE(record.body == file);
    EXPECT_EQ(record.header_statuses, std::vector<uint32_t>{200});
    EXPECT_EQ(record.lent, 0U);
    EXPECT_EQ(record.events.front(), MINI_HTTP_HEADER);
    EXPECT_EQ(record.events.back(), MINI_HTTP_FINISHED);
  }
}

TEST_F(MiniHttp, FillsTheCallersFirstBufferWithoutAskingForIt) {
  scripted_server server{[](auto&) { return sized_reply(200, std::string(100, 'x')); }};
  job_record record;
  // 4,096 bytes hold the whole body of 100, so one buffer is enough.
  std::array<uint8_t, 4096> first{};
  start(server.url(), record, {.recv_buffer = first.data(), .recv_buffer_length = first.size()});
  wait_for_end(record);
  // The exact list shows that no MINI_HTTP_BUFFER_WANTED came, neither before the data nor after
  // it.
  EXPECT_EQ(record.events,
            (std::vector<uint32_t>{MINI_HTTP_HEADER, MINI_HTTP_DATA_RECEIVED, MINI_HTTP_FINISHED}));
  EXPECT_EQ(record.body, std::string(100, 'x'));
  EXPECT_EQ(record.result, SUCCESS);
}

TEST_F(MiniHttp, PostsEveryBlockBeforeItReadsTheResponse) {
  scripted_server server{[](auto&) { return sized_reply(200, "stored"); }};
  job_record record;
  std::string first = "first block,";
  record.post_blocks = {"second block,", "third"};
  // 12 + 13 + 5 = 30 bytes, declared up front: the first block travels with the request, and the
  // callback supplies the other two.
  const uint64_t length = first.size() + record.post_blocks[0].size() + record.post_blocks[1].size();
  start(server.url(), record,
        {.post_content_length = length,
         .post_data = reinterpret_cast<uint8_t*>(first.data()),
         .post_data_length = static_cast<uint32_t>(first.size())});
  wait_for_end(record);
  EXPECT_EQ(record.result, SUCCESS);
  EXPECT_EQ(record.body, "stored");
  // One report for each block, including the one from the request; the request header's own bytes
  // are not reported.
  EXPECT_EQ(record.sent_lengths, (std::vector<uint32_t>{12, 13, 5}));
  // Fatal, because the lines below index the first request.
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].body, "first block,second block,third");
}

// Only the body's real end is a success: a job that breaks off, or is closed, reports why.
TEST_F(MiniHttp, ReportsAnErrorForEveryBodyThatDidNotEnd) {
  const std::string file = random_bytes(200000);
  const struct {
    std::string_view name;
    scripted_reply reply;
    result expected;
  } cases[] = {
      {"a length cut short", break_off_after(100000, sized_reply(200, file)), SOCKET_CLOSED},
      {"chunks cut short", break_off_after(100000, chunked_reply(file, 30000)), SOCKET_CLOSED},
      {"a missing page", sized_reply(404, "none"), HTTP_ERR_NOT_FOUND},
      {"an empty body", sized_reply(200), HTTP_ERR_WRONG_FILE},
  };
  for (const auto& [name, reply, expected] : cases) {
    SCOPED_TRACE(name);
    // The reply is captured by reference; its row outlives the server, which is made anew for each
    // pass.
    scripted_server server{[&reply = reply](auto&) { return reply; }};
    job_record record;
    start(server.url(), record);
    wait_for_end(record);
    // The empty 200 reply is complete by its length and still fails, and the 404 fails by its
    // status although its body arrives whole.
    EXPECT_EQ(record.result, expected);
    EXPECT_EQ(record.lent, 0U);
    // Bytes delivered before the break must be an unaltered start of the file. This also shows
    // that the error page's "none" is not passed on as data.
    EXPECT_TRUE(file.starts_with(record.body));
  }
}

TEST_F(MiniHttp, GivesEverythingBackWhenClosedInMidBody) {
  const std::string file = random_bytes(300000);
  // Without a length the body is read as it comes, so a buffer is lent while the server is silent.
  scripted_server server{[&](auto&) { return stall_after(100000, close_delimited_reply(file)); }};
  job_record record;
  const uint32_t id = start(server.url(), record);
  // Both conditions are needed: some data has arrived, and the job holds a buffer again while it
  // waits for bytes that will not come.
  ASSERT_TRUE(loop.run_until([&] { return record.body.size() >= DATA_UNIT_SIZE && record.lent == 1; }));
  loop.run([&] { EXPECT_EQ(ka_http_close(id), SUCCESS); });
  // Nothing is waited for here: the close itself returns the buffer empty and reports the result
  // before it comes back.
  EXPECT_EQ(record.lent, 0U);
  EXPECT_EQ(record.empty_returns, 1U);
  EXPECT_EQ(record.result, FAILURE);
  EXPECT_TRUE(file.starts_with(record.body));
  // The id ends with its job, so a second close finds nothing.
  loop.run([&] { EXPECT_EQ(ka_http_close(id), FAILURE); });
}

// A buffer of the caller's that is too small fails the job and is never written past its end.
TEST_F(MiniHttp, NeverOverrunsTheCallersBuffer) {
  scripted_server server{[](auto&) { return sized_reply(200, std::string(4096, 'y')); }};
  job_record record;
  std::vector<uint8_t> small(100);
  start(server.url(), record, {.recv_buffer = small.data(), .recv_buffer_length = 100});
  wait_for_end(record);
  // The 4,096 bytes are not handed over in pieces of 100; the job ends with an error instead.
  EXPECT_EQ(record.result, HTTP_ERR_DATA_DOES_NOT_FIT);
}

}  // namespace
}  // namespace dravex::test
