// A player reads a file over the local HTTP server while the engine downloads it.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <dravex/engine_vod.h>
#include <gtest/gtest.h>

#include "end_to_end/playback_fixture.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/network.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "support/waiting.h"
#include "vod/player_server.h"
#include "vod/vod_data_manager.h"

namespace dravex {
namespace {

using Playback = test::playback_test;

// Twenty seconds of video with a keyframe each second, about 3 MB.
std::string make_movie(const test::temp_dir& folder) {
  const std::string path = folder / "source.flv";
  const auto made = test::run_command({test::find_program("ffmpeg"), "-v", "error", "-f", "lavfi", "-i",
                                       "testsrc=size=320x240:rate=25,noise=alls=30:allf=t", "-t", "20",
                                       "-c:v", "flv1", "-b:v", "1200k", "-g", "25", "-y", path});
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return test::read_file(path);
}

// The packets that ffprobe finds from ten seconds on, with their places in the file.
test::command_outcome probe_from_the_middle(const std::string& input) {
  return test::run_command({test::find_program("ffprobe"), "-v", "error", "-read_intervals", "10%+#20",
                            "-show_entries", "packet=pts_time,pos,size", "-of", "csv", input});
}

TEST_F(Playback, PlaysFromAnyStartWhileTheFileDownloads) {
  test::nginx server{"limit_rate 1m;"};
  const std::string content = make_movie(folder);
  const std::string url = server.put("movie.flv", content);
  const uint32_t id = start({.url = url, .name = "movie.flv"});
  ASSERT_TRUE(test::wait_for_task(id, [](const og_task_info& info) { return info.file_size != 0; }));

  // One player at a time: a task keeps one waiting read.
  const std::string curl = test::find_program("curl");
  const auto probed_head =
      test::run_command({test::find_program("ffprobe"), "-v", "error", "-show_entries",
                         "stream=codec_name,width,height", "-of", "csv", player_url(id)});
  EXPECT_EQ(probed_head.exit_code, 0) << probed_head.output;
  EXPECT_EQ(probed_head.output, "stream,flv1,320,240\n");
  EXPECT_TRUE(cdn_mode_of(id)) << "less than a minute of playback lies ahead of the player";
  const auto probed_middle = probe_from_the_middle(player_url(id));
  EXPECT_EQ(probed_middle.exit_code, 0) << probed_middle.output;
  EXPECT_EQ(probed_middle.output, probe_from_the_middle(folder / "source.flv").output);
  EXPECT_EQ(test::run_command({curl, "-s", "-o", folder / "from_start", player_url(id)}).exit_code, 0);
  EXPECT_EQ(test::run_command({curl, "-s", "-r", "2000000-", "-o", folder / "from_middle", player_url(id)})
                .exit_code,
            0);
  EXPECT_EQ(test::read_file(folder / "from_start"), content);
  EXPECT_EQ(test::read_file(folder / "from_middle"), content.substr(2'000'000));

  // The download holds its finished file open for the player until playback stops.
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
  const auto outcome = finish(id);
  EXPECT_TRUE(outcome.delivered(content));
}

TEST_F(Playback, FetchesWhatThePlayerNeedsNextFirst) {
  constexpr uint64_t UNITS = 160;
  constexpr uint64_t PLAYER_UNIT = UNITS * 6 / 10;
  constexpr uint64_t EMERGENCY_ROUND_UNITS = 32;
  const std::string content = test::random_bytes(UNITS * DATA_UNIT_SIZE);
  // No pipe reaches the player's place by itself.
  test::scripted_server server = test::slow_server(content);
  const uint32_t id = start({.url = server.url()});
  // The server's three pipes have their first ranges, and each takes far longer than this test to fetch.
  ASSERT_TRUE(test::wait_until([&] { return server.requests().size() >= 3; }));

  const size_t before = server.requests().size();
  std::string bytes;
  ASSERT_EQ(read_at(id, PLAYER_UNIT * DATA_UNIT_SIZE + 1000, bytes), SUCCESS);
  EXPECT_EQ(bytes, content.substr(PLAYER_UNIT * DATA_UNIT_SIZE + 1000, VOD_MAX_READ));

  // Every pipe was sent to the units just behind the player, and one of them to the player's own.
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), before + 3);
  uint64_t first = UNITS;
  for (size_t i = before; i < before + 3; ++i) {
    const uint64_t unit = requests[i].range_start() / DATA_UNIT_SIZE;
    SCOPED_TRACE(*requests[i].field("Range"));
    EXPECT_GE(unit, PLAYER_UNIT);
    EXPECT_LT(unit, PLAYER_UNIT + EMERGENCY_ROUND_UNITS);
    first = std::min(first, unit);
  }
  EXPECT_EQ(first, PLAYER_UNIT);
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
  test::end_task(id);
}

TEST_F(Playback, KeepsAWaitingReadThroughABadOneAndEndsItWithItsTask) {
  constexpr uint64_t UNITS = 160;
  const std::string content = test::random_bytes(UNITS * DATA_UNIT_SIZE);
  test::scripted_server server = test::slow_server(content);
  const uint32_t id = start({.url = server.url()});
  ASSERT_TRUE(test::wait_for_task(id, [](const og_task_info& info) { return info.file_size != 0; }));

  // The last units are far from every pipe: the read waits.
  std::string waiting(VOD_MAX_READ, '\0');
  std::atomic<uint32_t> waited = 0;
  ASSERT_EQ(tm_post_function([&] {
              return vdm_vod_async_read_file(
                  id, 0, (UNITS - 5) * DATA_UNIT_SIZE, VOD_MAX_READ,
                  {reinterpret_cast<uint8_t*>(waiting.data()), waiting.size()}, 0,
                  [&](result code, uint64_t) { waited = static_cast<uint32_t>(code) + 1; }, 1);
            }),
            SUCCESS);
  std::string other(VOD_MAX_READ + 1, '\0');
  EXPECT_EQ(tm_post_function([&] {
              return vdm_vod_async_read_file(
                  id, 0, 0, other.size(), {reinterpret_cast<uint8_t*>(other.data()), other.size()}, 0,
                  [](result, uint64_t) {}, 2);
            }),
            VOD_READ_TOO_LONG);
  EXPECT_EQ(waited, 0U) << "a refused read replaced the one that waits";

  // Its task goes: the read ends, and with it the record that held the playback block.
  test::end_task(id);
  ASSERT_TRUE(test::wait_until([&] { return waited != 0; }));
  EXPECT_NE(waited, static_cast<uint32_t>(SUCCESS) + 1);
  EXPECT_TRUE(test::wait_until([] {
    return tm_post_function(
               [] { return vdm_is_vod_manager_exist() ? FAILURE : vdm_vod_free_vod_buffer(); }) == SUCCESS;
  }));
}

TEST_F(Playback, LeavesCdnServersOnceMoreThanAMinuteLiesReceivedAhead) {
  test::nginx server;
  const std::string content = test::random_bytes(6'000'000);
  const uint32_t id = start({.url = server.put("file.bin", content)});
  ASSERT_TRUE(
      test::wait_for_task(id, [](const og_task_info& info) { return info.downloaded_size == 6'000'000; }));
  std::string bytes;
  ASSERT_EQ(read_at(id, 0, bytes), SUCCESS);
  EXPECT_EQ(bytes, content.substr(0, VOD_MAX_READ));
  // Seventy seconds of playback at the rate of an unknown bit rate lie ahead at once.
  EXPECT_TRUE(test::wait_until([&] { return !cdn_mode_of(id); }));

  ASSERT_EQ(read_at(id, 6'000'000 - 1000, bytes), SUCCESS);
  EXPECT_EQ(bytes, content.substr(6'000'000 - 1000));
  EXPECT_TRUE(test::wait_until([&] { return cdn_mode_of(id); })) << "only a thousand bytes lie ahead";
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
}

TEST_F(Playback, AnswersEveryReadOfAFinishedFileAtOnce) {
  test::nginx server;
  const std::string content = test::random_bytes(20'000'000);
  const uint32_t id = start({.url = server.put("file.bin", content)});
  ASSERT_TRUE(
      test::wait_for_task(id, [](const og_task_info& info) { return info.state == OG_TASK_SUCCESS; }));

  std::string bytes(VOD_MAX_READ, '\0');
  for (uint64_t position = 0; position < content.size(); position += VOD_MAX_READ) {
    SCOPED_TRACE(position);
    bool answered = false;
    ASSERT_EQ(tm_post_function([&] {
                return vdm_vod_async_read_file(
                    id, 0, position, VOD_MAX_READ, {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()},
                    0,
                    [&](result code, uint64_t length) {
                      answered = code == SUCCESS;
                      bytes.resize(length);
                    },
                    0);
              }),
              SUCCESS);
    ASSERT_TRUE(answered) << "the read waits for the next round of playback";
    EXPECT_EQ(bytes, content.substr(position, VOD_MAX_READ));
    bytes.resize(VOD_MAX_READ);
  }
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
}

// A RealMedia file without an index names offset 0: the whole file would be its index.
TEST_F(Playback, AnswersReadsPastAnIndexLargerThanThePlaybackBlock) {
  constexpr uint64_t SIZE = 16 * 1024 * 1024;
  std::string content = test::read_file(std::string{DRAVEX_TESTS_DIR} + "/vod/media/clip.rm.head");
  content += test::random_bytes(SIZE - content.size());
  test::nginx server;
  const uint32_t id = start({.url = server.put("movie.rm", content), .name = "movie.rm"});
  ASSERT_TRUE(
      test::wait_for_task(id, [](const og_task_info& info) { return info.state == OG_TASK_SUCCESS; }));

  std::string bytes;
  ASSERT_EQ(read_at(id, 0, bytes), SUCCESS);
  ASSERT_TRUE(test::wait_until([&] {
    uint32_t bitrate = 0;
    return tm_post_function([&] { return vdm_vod_get_bitrate(id, bitrate); }) == SUCCESS;
  })) << "the head was parsed";
  for (const uint64_t position : {12 * 1024 * 1024, 15 * 1024 * 1024 + 1000}) {
    SCOPED_TRACE(position);
    ASSERT_EQ(read_at(id, position, bytes, 3000), SUCCESS);
    EXPECT_EQ(bytes, content.substr(position, VOD_MAX_READ));
  }
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
}

using ShippedPlayback = test::engine_test;

// The engine as it ships starts neither the module nor the server: its calls post nothing.
TEST_F(ShippedPlayback, AnswersEveryCallNotImplementedAndOpensNoPort) {
  test::nginx server;
  const uint32_t id = start({.url = server.put("file.bin", test::random_bytes(100'000))});
  const uint16_t port = test::free_port();
  std::string buffer(VOD_MAX_READ, '\0');
  uint32_t word = 0;
  uint64_t position = 0;
  const struct {
    const char* name;
    uint32_t answer;
  } calls[] = {
      {"og_start_http_server", og_start_http_server(port)},
      {"og_stop_http_server", og_stop_http_server()},
      {"og_vod_read_file", og_vod_read_file(id, 0, 1000, buffer.data(), &word)},
      {"og_vod_bt_read_file", og_vod_bt_read_file(id, 0, 0, 1000, buffer.data(), &word)},
      {"og_vod_set_buffer_time", og_vod_set_buffer_time(20)},
      {"og_vod_get_buffer_percent", og_vod_get_buffer_percent(id, &word)},
      {"og_vod_get_download_position", og_vod_get_download_position(id, &position)},
      {"og_vod_free_vod_buffer", og_vod_free_vod_buffer()},
      {"og_vod_get_vod_buffer_size", og_vod_get_vod_buffer_size(&word)},
      {"og_vod_set_vod_buffer_size", og_vod_set_vod_buffer_size(4U << 20U)},
      {"og_vod_is_vod_buffer_allocated", og_vod_is_vod_buffer_allocated(&word)},
      {"og_vod_get_bitrate", og_vod_get_bitrate(id, 0, &word)},
      {"og_vod_is_download_finished", og_vod_is_download_finished(id, &word)},
      {"og_vod_report", og_vod_report(id, nullptr)},
  };
  for (const auto& call : calls) EXPECT_EQ(call.answer, NOT_IMPLEMENT) << call.name;

  const auto asked =
      test::run_command({test::find_program("curl"), "-s",
                         "http://127.0.0.1:" + std::to_string(port) + '/' + std::to_string(id) + "/0"});
  EXPECT_EQ(asked.exit_code, 7) << "curl could connect";
  test::end_task(id);
}

// A player that asks for a file and then reads nothing until the test says so.
class stalled_player {
 public:
  stalled_player(uint16_t port, const std::string& target)
      : fd_{test::send_to_loopback(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 4096)} {
    EXPECT_GE(fd_, 0);
  }
  ~stalled_player() { ::close(fd_); }
  stalled_player(const stalled_player&) = delete;
  stalled_player& operator=(const stalled_player&) = delete;

  // Reads until the server has closed the connection, or `limit` bytes have come; false for the latter.
  bool ends_within(uint64_t limit) {
    std::vector<char> buffer(64 * 1024);
    for (uint64_t got = 0; got < limit;) {
      pollfd ready{.fd = fd_, .events = POLLIN};
      if (::poll(&ready, 1, 5000) != 1) return false;
      const ssize_t count = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (count <= 0) return true;
      got += static_cast<uint64_t>(count);
    }
    return false;
  }

 private:
  int fd_;
};

// Players that stop reading hold the server's memory; a new one takes the place of the one idle longest.
TEST_F(Playback, HoldsSixteenPlayersAndClosesTheOneIdleLongestForANewOne) {
  constexpr uint64_t SIZE = 64 * 1024 * 1024;
  // Far more than the socket buffers of a connection whose player reads nothing.
  constexpr uint64_t MORE_THAN_BUFFERED = 16 * 1024 * 1024;
  test::nginx server;
  const uint32_t id = start({.url = server.put("movie.bin", test::random_bytes(SIZE))});
  ASSERT_TRUE(
      test::wait_for_task(id, [](const og_task_info& info) { return info.state == OG_TASK_SUCCESS; }));
  const std::string target = '/' + std::to_string(id) + "/0";

  std::vector<std::unique_ptr<stalled_player>> players;
  players.reserve(16);
  for (int i = 0; i < 16; ++i) players.push_back(std::make_unique<stalled_player>(playback_.port(), target));
  stalled_player newcomer{playback_.port(), target};
  EXPECT_FALSE(newcomer.ends_within(MORE_THAN_BUFFERED)) << "the new player is served";
  const auto closed = std::ranges::count_if(
      players, [&](const auto& player) { return player->ends_within(MORE_THAN_BUFFERED); });
  EXPECT_EQ(closed, 1);
  players.clear();
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
}

// Players that read side by side: each one's reply as it came, once the server has closed its connection.
std::vector<std::string> read_side_by_side(uint16_t port, const std::vector<std::string>& requests) {
  std::vector<pollfd> players;
  size_t open = 0;
  for (const std::string& request : requests) {
    players.push_back({.fd = test::send_to_loopback(port, request), .events = POLLIN});
    EXPECT_GE(players.back().fd, 0);
    if (players.back().fd >= 0) ++open;
  }
  std::vector<std::string> replies(requests.size());
  std::vector<char> buffer(64 * 1024);
  // Bytes come as fast as the download brings them: a silence this long means a reply that never ends.
  constexpr int SILENCE_MS = 30'000;
  while (open > 0 && ::poll(players.data(), players.size(), SILENCE_MS) > 0) {
    for (size_t i = 0; i < players.size(); ++i) {
      if (players[i].revents == 0) continue;
      const ssize_t count = ::recv(players[i].fd, buffer.data(), buffer.size(), 0);
      if (count > 0) {
        replies[i].append(buffer.data(), static_cast<size_t>(count));
        continue;
      }
      ::close(players[i].fd);
      players[i].fd = -1;  // which poll passes over
      --open;
    }
  }
  for (const pollfd& player : players)
    if (player.fd >= 0) ::close(player.fd);
  return replies;
}

std::string body_of(const std::string& reply) {
  const size_t head_end = reply.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string{} : reply.substr(head_end + 4);
}

// Playback keeps one waiting read for each task, yet a player that seeks reads a second connection while the
// first still drains: neither reply may end before its length.
TEST_F(Playback, SendsEveryConnectionItsWholeReplyWhileAnotherReadsTheSameTask) {
  constexpr uint64_t SIZE = 2'000'000;
  constexpr uint64_t SEEK = 1'000'000;
  // Slow enough that both players wait for the download most of the time.
  test::nginx server{"limit_rate 256k;"};
  const std::string content = test::random_bytes(SIZE);
  const uint32_t id = start({.url = server.put("movie.bin", content)});
  ASSERT_TRUE(test::wait_for_task(id, [](const og_task_info& info) { return info.file_size != 0; }));

  const std::string request = "GET /" + std::to_string(id) + "/0 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const auto replies = read_side_by_side(
      playback_.port(), {request + "\r\n", request + "Range: bytes=" + std::to_string(SEEK) + "-\r\n\r\n"});
  EXPECT_TRUE(body_of(replies[0]) == content) << "from the start: " << replies[0].size() << " bytes";
  EXPECT_TRUE(body_of(replies[1]) == content.substr(SEEK))
      << "from the seek: " << replies[1].size() << " bytes";
  ASSERT_EQ(tm_post_function([id] { return vdm_vod_stop_task(id); }), SUCCESS);
}

TEST_F(Playback, AnswersUnknownTasksAndRangesWithoutData) {
  const auto missing = test::run_command({test::find_program("curl"), "-s", "-i", player_url(77)});
  EXPECT_NE(missing.output.find("HTTP/1.1 404 File not found"), std::string::npos) << missing.output;
}

}  // namespace
}  // namespace dravex
