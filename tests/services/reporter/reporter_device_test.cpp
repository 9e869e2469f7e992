// The reporter's device against statistics servers that misbehave: a report that fails goes behind the next
// one and is tried once more, then dropped, and the device goes on.

#include "services/reporter/reporter_device.h"

#include <mutex>

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"
#include "platform/os/identity.h"
#include "services/openssl_framing.h"
#include "support/running_loop.h"
#include "support/scripted_server.h"
#include "support/waiting.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {
namespace {

constexpr uint16_t FAILURE_REPORT_REPLY = 3012;

uint32_t sequence_of(const scripted_request& request) {
  byte_reader in{bytes_of(request.body)};
  in.skip(4);
  return in.le32();
}

// An enciphered form-54 answer of that id.
std::string answer(uint32_t sequence, uint16_t reply_id, std::string_view status = "200 OK") {
  byte_writer plain;
  plain.le32(54).le32(sequence).le32(0).le32(0).le16(0).le16(reply_id).u8(0);
  const std::string framed = openssl_encipher(std::string{text_of(plain.written())});
  return "HTTP/1.1 " + std::string{status} + "\r\nContent-Length: " + std::to_string(framed.size()) +
         "\r\n\r\n" + framed;
}

struct hostile_answer {
  const char* name;
  std::function<scripted_reply(uint32_t sequence)> reply;
  size_t tries;  // that the server sees of the hostile report
};

class ReporterDevice : public testing::Test {
 protected:
  ReporterDevice() {
    set_peerid("0123456789ABCDEF");
    loop.run([] { EXPECT_EQ(init_reporter_module(), SUCCESS); });
  }
  ~ReporterDevice() override {
    loop.run([] { uninit_reporter_module(); });
  }

  // Two download-failure reports to the statistics server at that port, queued together; the first one's
  // sequence number is told before it can leave. Answers the second one's.
  uint32_t commit_two(uint16_t port, const std::function<void(uint32_t)>& first) {
    uint32_t sequence = 0;
    loop.run([&] {
      get_reporter_setting().servers[1] = {.host = "127.0.0.1", .port = port};
      content_id cid{};
      cid.fill(1);
      for (int report = 0; report < 2; ++report) {
        report_packet packet;
        ASSERT_EQ(reporter_build_report_dw_fail_cmd({.cid = cid}, packet), SUCCESS);
        byte_reader in{packet.bytes};
        in.skip(text_of(packet.bytes).find("\r\n\r\n") + 4 + 4);
        sequence = in.le32();
        if (report == 0) first(sequence);
        EXPECT_EQ(reporter_commit_cmd_new(std::move(packet)), SUCCESS);
      }
    });
    return sequence;
  }

  running_loop loop{
      {.with_reactors = true, .init = init_socket_proxy_module, .uninit = uninit_socket_proxy_module}};
};

TEST_F(ReporterDevice, TriesAFailedReportOnceMoreBehindTheNextAndGoesOn) {
  const std::vector<hostile_answer> answers{
      {"accepted", [](uint32_t s) { return scripted_reply{.bytes = answer(s, FAILURE_REPORT_REPLY)}; }, 1},
      {"in pieces",
       [](uint32_t s) { return scripted_reply{.bytes = answer(s, FAILURE_REPORT_REPLY), .piece_size = 5}; },
       1},
      {"with bytes behind it",
       [](uint32_t s) { return scripted_reply{.bytes = answer(s, FAILURE_REPORT_REPLY) + "more"}; }, 1},
      {"refused",
       [](uint32_t s) { return scripted_reply{.bytes = answer(s, FAILURE_REPORT_REPLY, "404 No")}; }, 2},
      {"of another report", [](uint32_t s) { return scripted_reply{.bytes = answer(s, 4008 + 1)}; }, 2},
      {"too long",
       [](uint32_t s) {
         std::string bytes = answer(s, FAILURE_REPORT_REPLY);
         const size_t length_field = bytes.find("\r\n\r\n") + 4 + 8;
         bytes.replace(length_field, 4, std::string{"\0\x08\0\0", 4});
         return scripted_reply{.bytes = bytes};
       },
       2},
      {"a head without end", [](uint32_t) { return scripted_reply{.bytes = std::string(3000, 'h')}; }, 2},
      {"closed at once", [](uint32_t) { return scripted_reply{.then_close = true}; }, 2},
  };
  for (const hostile_answer& each : answers) {
    SCOPED_TRACE(each.name);
    std::mutex lock;
    std::optional<uint32_t> hostile;
    std::vector<uint32_t> seen;
    scripted_server server{[&](const scripted_request& request) {
      const uint32_t sequence = sequence_of(request);
      const std::scoped_lock guard{lock};
      seen.push_back(sequence);
      return sequence == hostile ? each.reply(sequence)
                                 : scripted_reply{.bytes = answer(sequence, FAILURE_REPORT_REPLY)};
    }};
    const uint32_t next = commit_two(server.port(), [&](uint32_t sequence) {
      const std::scoped_lock guard{lock};
      hostile = sequence;
    });
    // The clock moves only while the device pauses, with nothing in flight, so that no connect or answer
    // times out on a loaded machine.
    EXPECT_TRUE(loop.run_until([&] {
      if (reporter_device_is_pausing(reporter_kind::STATISTICS)) advance_clock(REPORTER_RETRY_DELAY);
      return reporter_device_is_idle(reporter_kind::STATISTICS);
    }));
    const std::scoped_lock guard{lock};
    EXPECT_EQ(std::ranges::count(seen, *hostile), static_cast<ptrdiff_t>(each.tries))
        << testing::PrintToString(seen) << " of " << *hostile;
    EXPECT_EQ(std::ranges::count(seen, next), 1);
    if (each.tries == 2) {
      EXPECT_EQ(seen, (std::vector<uint32_t>{*hostile, next, *hostile}));  // the failed one went behind
    }
  }
}

}  // namespace
}  // namespace dravex::test
