// Playback started beside the engine, as the shipped engine never does, with the player server on a free
// port; the tests reach playback on the core thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "end_to_end/engine_fixture.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "p2sp/p2sp_task.h"
#include "support/scripted_server.h"
#include "support/started_playback.h"
#include "support/waiting.h"
#include "vod/player_server.h"
#include "vod/vod_data_manager.h"

namespace dravex::test {

class playback_test : public engine_test {
 protected:
  std::string player_url(uint32_t task_id) const {
    return "http://127.0.0.1:" + std::to_string(playback_.port()) + '/' + std::to_string(task_id) + "/0";
  }

  // A read of the core's own, as a player makes it: answered at once or once the bytes are there.
  result read_at(uint32_t id, uint64_t position, std::string& bytes, uint32_t timeout_ms = 0) {
    bytes.assign(VOD_MAX_READ, '\0');
    std::atomic<int> done = -1;
    const result started = tm_post_function([&] {
      return vdm_vod_async_read_file(
          id, 0, position, bytes.size(), {reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()}, timeout_ms,
          [&](result code, uint64_t length) {
            bytes.resize(code == SUCCESS ? length : 0);
            done = static_cast<int>(code);
          },
          0);
    });
    if (started != SUCCESS) return started;
    EXPECT_TRUE(wait_until([&] { return done != -1; }));
    return result{static_cast<uint32_t>(done.load())};
  }

  static bool cdn_mode_of(uint32_t id) {
    bool on = false;
    EXPECT_EQ(tm_post_function([&] {
                download_task* task = nullptr;
                DRAVEX_TRY(tm_get_task_by_id(id, task));
                on = task->connections.cdn.mode;
                return SUCCESS;
              }),
              SUCCESS);
    return on;
  }

  // Runs the body on the core thread with the P2SP task of that id.
  static result with_p2sp_task(uint32_t id, const std::function<result(p2sp_task&)>& body) {
    return tm_post_function([&] {
      download_task* task = nullptr;
      DRAVEX_TRY(tm_get_task_by_id(id, task));
      return body(as_p2sp(*task));
    });
  }

  started_playback playback_;
};

// A server that sends each connection's body 256 bytes at a time: about a quarter of a mebibyte a second.
inline scripted_server slow_server(const std::string& content) {
  return scripted_server{[&content](const scripted_request& request) {
    scripted_reply reply = honest_reply(request, content);
    reply.piece_size = 256;
    return reply;
  }};
}

}  // namespace dravex::test
