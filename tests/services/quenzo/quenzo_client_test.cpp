// The offline-download client against a service that misbehaves: whatever one reply does, the task's record
// tells it and the client goes on with the next package.

#include "services/quenzo/quenzo_client.h"

#include <chrono>
#include <list>
#include <mutex>

#include <gtest/gtest.h>

#include "core/connect_manager/connect_manager.h"
#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"
#include "services/hub_framing/hub_command.h"
#include "services/openssl_framing.h"
#include "support/running_loop.h"
#include "support/scripted_server.h"
#include "support/waiting.h"
#include "transfer/http_data_pipe/http_module.h"
#include "transfer/socket_proxy/socket_proxy.h"

namespace dravex::test {

using namespace std::chrono_literals;

namespace {

constexpr uint64_t HOSTILE_ID = 1001;
constexpr uint64_t NEXT_ID = 2002;
constexpr auto RECEIVE_TIME_OUT = 61s;

const task_functions PLAIN_TASK{.kind = task_kind::P2SP};
const task_functions TORRENT_TASK{.kind = task_kind::BITTORRENT};

struct download_entry {
  uint32_t status = 1;
  std::string_view url;  // the service's copy of the file, once it holds one
};

// A query reply with the given entries, which name no peers.
std::string entries_body(const std::vector<download_entry>& entries) {
  byte_writer body;
  body.le32(static_cast<uint32_t>(entries.size()));
  for (const download_entry& each : entries) {
    byte_writer entry;
    entry.le32(0);
    hub_string(entry, "").le64(0);
    hub_string(entry, "").le32(each.status).le64(0).le32(0).le32(9).le32(4000).le32(0);
    hub_string(entry, each.url);
    for (int i = 0; i < 4; ++i) hub_string(entry, "");
    entry.le32(0).le32(0).le32(0);
    hub_string(entry, "").le64(0);
    body.le32(static_cast<uint32_t>(entry.size())).bytes(entry.written());
  }
  body.le16(0).le32(0).le32(0);
  return std::string{text_of(body.written())};
}

// A query reply with entries of the given statuses and nothing to download.
std::string query_body(std::initializer_list<uint32_t> statuses) {
  std::vector<download_entry> entries;
  for (const uint32_t status : statuses) entries.push_back({.status = status});
  return entries_body(entries);
}

// A torrent's main-task query reply of one entry.
std::string bt_main_body(uint32_t status) {
  byte_writer entry;
  entry.le64(0).le32(0);
  hub_string(entry, "").le32(status).le32(9).le32(10000).le32(0).le64(0);
  hub_string(entry, "").le64(0).le32(0);
  byte_writer body;
  body.le32(1).le32(static_cast<uint32_t>(entry.size())).bytes(entry.written()).le16(0);
  return std::string{text_of(body.written())};
}

std::string framed(uint16_t command_id, std::string_view body) {
  byte_writer plain;
  plain.le32(10).le32(1).le32(static_cast<uint32_t>(8 + body.size())).le32(0).le16(0).le16(command_id);
  return openssl_encipher(std::string{text_of(plain.written())} + std::string{body});
}

std::string http(std::string_view reply) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.size()) + "\r\n\r\n" +
         std::string{reply};
}

// Which task a query is for.
uint64_t offline_id_of(const scripted_request& request) {
  const size_t head = request.body.find("\r\n\r\n");
  const std::optional<std::string> plain =
      openssl_decipher(head == std::string::npos ? request.body : request.body.substr(head + 4));
  if (!plain) return 0;
  byte_reader in{bytes_of(*plain)};
  in.skip(20);
  in.skip(in.le32() + 8 + 4);  // the account block and the count
  return in.le64();
}

class QuenzoClient : public testing::Test {
 protected:
  QuenzoClient() {
    for (const uint32_t id : {1U, 2U}) {
      download_task& task = tasks.emplace_back();
      task.functions = &PLAIN_TASK;
      task.id = id;
      task.state = download_task_state::RUNNING;
    }
    loop.run([&] {
      EXPECT_EQ(init_quenzo_module([this](uint32_t id) -> download_task* {
                  for (download_task& task : tasks)
                    if (task.id == id) return &task;
                  return nullptr;
                }),
                SUCCESS);
      EXPECT_EQ(quenzo_set_user_info("key", 5, 0), SUCCESS);
    });
  }

  ~QuenzoClient() override {
    loop.run([] {
      uninit_quenzo_module();
      get_quenzo_setting() = {};
    });
  }

  void serve_at(uint16_t port) {
    loop.run([port] { get_quenzo_setting() = {.host = "127.0.0.1", .port = port}; });
  }

  void query(download_task& task, uint64_t offline_id) {
    loop.run([&] { EXPECT_EQ(quenzo_commit_continue(task, offline_id), SUCCESS); });
  }

  quenzo_info record_of(const download_task& task) {
    quenzo_info copy;
    loop.run([&] {
      copy.error_code = task.quenzo.error_code;
      copy.state = task.quenzo.state;
      copy.progress = task.quenzo.progress;
    });
    return copy;
  }

  bool wait_for_state(const download_task& task, quenzo_state state) {
    return loop.run_until([&] { return task.quenzo.state == state; });
  }

  std::list<download_task> tasks;
  running_loop loop{
      {.with_reactors = true, .init = init_socket_proxy_module, .uninit = uninit_socket_proxy_module}};
};

struct hostile_case {
  const char* name;
  scripted_reply reply;
  quenzo_state state;
  int32_t error_code;
  size_t tries = 1;  // requests that the server sees
  bool silent = false;
};

TEST_F(QuenzoClient, RecordsWhatEachReplyDidAndServesTheNextPackage) {
  const std::string good = framed(131, query_body({1}));
  const std::vector<hostile_case> cases{
      {"split before the head ends", {.bytes = http(good), .piece_size = 7}, quenzo_state::UNDER_WAY, 0},
      {"surplus behind the reply", {.bytes = http(good) + "trailing bytes"}, quenzo_state::UNDER_WAY, 0},
      {"a bare prefix",
       {.bytes = http(good.substr(0, 8) + std::string{"\0\0\0\0", 4})},
       quenzo_state::FAILED,
       -1},
      {"undecipherable",
       {.bytes = http(framed(131, "x").substr(0, 12) + std::string(16, 'z'))},
       quenzo_state::FAILED,
       -1},
      {"an empty list", {.bytes = http(framed(131, query_body({})))}, quenzo_state::FAILED, BUFFER_OVERFLOW},
      {"a service failure", {.bytes = http(framed(131, query_body({3})))}, quenzo_state::FAILED, 0},
      {"too large",
       {.bytes = http(good.substr(0, 8) + std::string{"\0\0\x10\0", 4})},
       quenzo_state::FAILED,
       QUENZO_REPLY_TOO_LARGE},
      {"a head that never ends",
       {.bytes = std::string(5000, 'h')},
       quenzo_state::FAILED,
       QUENZO_REPLY_TOO_LARGE},
      // Four tries that the service never answers for the task drop the package and tell the record nothing.
      {"the wrong reply, every time",
       {.bytes = http(framed(140, query_body({1})))},
       quenzo_state::COMMITTED,
       0,
       4},
      {"silent", {}, quenzo_state::COMMITTED, 0, 1, true},
  };
  for (const hostile_case& each : cases) {
    SCOPED_TRACE(each.name);
    std::mutex lock;
    size_t hostile_requests = 0;
    bool next_asked = false;
    scripted_server service{[&](const scripted_request& request) {
      const std::scoped_lock guard{lock};
      if (offline_id_of(request) == NEXT_ID) {
        next_asked = true;
        return scripted_reply{.bytes = http(good), .then_close = true};
      }
      ++hostile_requests;
      return each.reply;
    }};
    serve_at(service.port());
    download_task& hostile = tasks.front();
    download_task& next = tasks.back();
    loop.run([&] {
      hostile.quenzo = {.error_code = 0, .state = quenzo_state::COMMITTED};
      next.quenzo = {};
    });
    const auto requests_seen = [&](size_t count) {
      return wait_until([&] {
        const std::scoped_lock guard{lock};
        return hostile_requests == count;
      });
    };
    query(hostile, HOSTILE_ID);
    query(next, NEXT_ID);
    if (each.silent) {
      EXPECT_TRUE(requests_seen(1));
      // A try may also time out before its request has left, so the server need not see all four. Once the
      // next package has been asked for, the clock stands still, or a slow reply to it would time out too.
      EXPECT_TRUE(loop.run_until([&] {
        {
          const std::scoped_lock guard{lock};
          if (next_asked) return true;
        }
        advance_clock(RECEIVE_TIME_OUT);
        return false;
      }));
    }
    // The next package leaves only once the hostile one is done with.
    EXPECT_TRUE(wait_for_state(next, quenzo_state::UNDER_WAY));
    EXPECT_EQ(record_of(next).progress, 4000U);
    const quenzo_info hostile_record = record_of(hostile);
    EXPECT_EQ(hostile_record.state, each.state);
    EXPECT_EQ(hostile_record.error_code, each.error_code);
    if (!each.silent) {
      EXPECT_TRUE(requests_seen(each.tries));
    }
    loop.run([&] {
      quenzo_cancel(hostile);
      quenzo_cancel(next);
    });
  }
}

TEST_F(QuenzoClient, ACancelledTaskLetsTheNextOneThrough) {
  scripted_server service{[&](const scripted_request& request) {
    if (offline_id_of(request) == NEXT_ID) return scripted_reply{.bytes = http(framed(131, query_body({1})))};
    return scripted_reply{};  // the hostile task's package stays in flight
  }};
  serve_at(service.port());
  query(tasks.front(), HOSTILE_ID);
  query(tasks.back(), NEXT_ID);
  EXPECT_TRUE(loop.run_until([&] { return service.requests().size() == 1; }));
  loop.run([&] { quenzo_cancel(tasks.front()); });
  EXPECT_TRUE(wait_for_state(tasks.back(), quenzo_state::UNDER_WAY));
  EXPECT_EQ(record_of(tasks.front()).state, quenzo_state::NONE);
}

TEST_F(QuenzoClient, KeepsTheAccountWhenAKeyIsTooLong) {
  loop.run([] {
    EXPECT_EQ(quenzo_set_user_info(std::string(513, 'k'), 6, 0), INVALID_ARGUMENT);
    EXPECT_EQ(quenzo_set_user_info(std::string(512, 'k'), 6, 0), SUCCESS);
  });
}

TEST_F(QuenzoClient, AStopWhileAPackageIsOnItsWayLeavesTheNextStartServing) {
  std::mutex lock;
  size_t hostile_requests = 0;
  scripted_server service{[&](const scripted_request& request) {
    if (offline_id_of(request) == NEXT_ID) return scripted_reply{.bytes = http(framed(131, query_body({1})))};
    const std::scoped_lock guard{lock};
    ++hostile_requests;
    return scripted_reply{.bytes = std::string(2000, 'h'), .piece_size = 100};  // still arriving at the stop
  }};
  serve_at(service.port());
  query(tasks.front(), HOSTILE_ID);
  query(tasks.back(), NEXT_ID);
  EXPECT_TRUE(wait_until([&] {
    const std::scoped_lock guard{lock};
    return hostile_requests == 1;
  }));
  loop.run([&] {
    uninit_quenzo_module();
    EXPECT_EQ(init_quenzo_module([this](uint32_t id) -> download_task* {
                for (download_task& task : tasks)
                  if (task.id == id) return &task;
                return nullptr;
              }),
              SUCCESS);
  });
  query(tasks.back(), NEXT_ID);
  EXPECT_TRUE(wait_for_state(tasks.back(), quenzo_state::UNDER_WAY));
  EXPECT_EQ(record_of(tasks.front()).state, quenzo_state::NONE);  // the stop forgot its package
}

TEST_F(QuenzoClient, ASubFileCopyGoesToTheSubFileOfItsPlaceAmongTheCopies) {
  download_task& torrent = tasks.emplace_back();
  std::mutex lock;
  size_t requests = 0;
  scripted_server service{[&](const scripted_request&) {
    const std::scoped_lock guard{lock};
    if (requests++ == 0) return scripted_reply{.bytes = http(framed(135, bt_main_body(2)))};
    // Only the second and third files have copies, which the service lists in the order asked.
    return scripted_reply{
        .bytes = http(framed(
            139, entries_body({{}, {.url = "http://127.0.0.1:1/4"}, {.url = "http://127.0.0.1:1/7"}})))};
  }};
  serve_at(service.port());
  const std::array<uint32_t, 3> asked{4, 7, 9};
  loop.run([&] {
    EXPECT_EQ(init_http_pipe_module(), SUCCESS);
    torrent.functions = &TORRENT_TASK;
    torrent.id = 3;
    torrent.state = download_task_state::RUNNING;
    cm_init_connect_manager(torrent.connections, {.owner = &torrent});
    for (const uint32_t index : asked)
      EXPECT_EQ(cm_create_sub_connect_manager(torrent.connections, index, {}), SUCCESS);
    EXPECT_EQ(quenzo_commit_continue(torrent, HOSTILE_ID), SUCCESS);
  });
  const auto copies_of = [&](uint32_t index) {
    return cm_get_sub_connect_manager(torrent.connections, index)->cdn.resources.size();
  };
  EXPECT_TRUE(loop.run_until([&] { return copies_of(4) + copies_of(7) + copies_of(9) == 2; }));
  loop.run([&] {
    EXPECT_EQ(copies_of(4), 1U);
    EXPECT_EQ(copies_of(7), 1U);
    EXPECT_EQ(copies_of(9), 0U);
    EXPECT_EQ(torrent.quenzo.state, quenzo_state::COMPLETE);
    quenzo_cancel(torrent);
    cm_uninit_connect_manager(torrent.connections);
  });
}

}  // namespace
}  // namespace dravex::test
