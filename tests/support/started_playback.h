// Playback started beside a running engine, as the shipped engine never does, with the player server on a
// free port. Header only: it reaches the engine's layers, which only the programs that hold an engine link.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "vod/player_server.h"
#include "vod/vod_data_manager.h"

namespace dravex::test {

class started_playback {
 public:
  started_playback() {
    EXPECT_EQ(tm_post_function([this] {
                DRAVEX_TRY(init_vod_data_manager_module([](uint32_t id) {
                  download_task* task = nullptr;
                  return tm_get_task_by_id(id, task) == SUCCESS ? task : nullptr;
                }));
                return http_server_start(0, port_);
              }),
              SUCCESS);
  }
  started_playback(const started_playback&) = delete;
  started_playback& operator=(const started_playback&) = delete;
  ~started_playback() {
    ignore_result(tm_post_function([] {
      http_server_stop();
      uninit_vod_data_manager_module();
      return SUCCESS;
    }));
  }

  [[nodiscard]] uint16_t port() const { return port_; }

 private:
  uint16_t port_ = 0;
};

}  // namespace dravex::test
