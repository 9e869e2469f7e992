#include "core/connect_manager/connect_manager.h"

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "core/connect_manager/admission.h"
#include "core/connect_manager/global_dispatch.h"
#include "core/connect_manager/pipe_interface.h"
#include "core/connect_manager/settings.h"
#include "core/connect_manager/stand_in_kinds.h"
#include "platform/os/clock.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

using test::stand_in_http_pipe;

class ConnectManager : public testing::Test {
 protected:
  ConnectManager() {
    test::register_stand_in_http_kinds();
    EXPECT_EQ(init_connect_manager_module(), SUCCESS);
  }
  ~ConnectManager() override {
    cm_uninit_connect_manager(cm);
    uninit_connect_manager_module();
    cm_setting() = {};
  }

  // Every pipe connects and downloads at the given speed, long enough to be judged.
  void run_pipes(const std::function<uint32_t(const resource&)>& speed_of) {
    for (pipe_list* pipes : {&cm.servers.connecting, &cm.servers.working}) {
      for (const pipe_ptr& pipe : *pipes) {
        pipe->state = pipe_state::downloading;
        pipe->state_time = ka_monotonic_ms() - 30000;
        static_cast<stand_in_http_pipe&>(*pipe).programmed_speed = speed_of(*pipe->source);
      }
    }
  }

  connect_manager cm;
};

bool holds(const resource_list& resources, const resource* wanted) {
  return std::ranges::any_of(resources, [&](const resource_ptr& source) { return source.get() == wanted; });
}

TEST_F(ConnectManager, AdmitsOnlyTheOriginWhileOriginOnlyModeHolds) {
  cm_init_connect_manager(cm, {});
  resource* origin = nullptr;
  ASSERT_EQ(cm_add_origin_server_resource(cm, NO_FILE_INDEX,
                                          {.url = "http://origin.test/f", .is_origin = true}, origin),
            SUCCESS);
  ASSERT_NE(origin, nullptr);
  EXPECT_EQ(cm_add_server_resource(cm, NO_FILE_INDEX, {.url = "http://mirror.test/f"}), SUCCESS);
  EXPECT_EQ(cm.servers.idle.size(), 1U);
  cm_set_origin_mode(cm, false);
  EXPECT_TRUE(cm.origin_only) << "the setting keeps it on";
  EXPECT_EQ(cm_add_origin_server_resource(cm, NO_FILE_INDEX,
                                          {.url = "HTTP://origin.test/f", .is_origin = true}, origin),
            CM_ERR_SERVER_KNOWN);
}

TEST_F(ConnectManager, UsesMirrorsAndDropsASlowOneWithoutOriginOnlyMode) {
  cm_setting().is_only_using_origin_server = false;
  cm_init_connect_manager(cm, {});
  resource* origin = nullptr;
  ASSERT_EQ(cm_add_origin_server_resource(cm, NO_FILE_INDEX,
                                          {.url = "http://origin.test/f", .is_origin = true}, origin),
            SUCCESS);
  for (int mirror = 1; mirror <= 5; ++mirror) {
    ASSERT_EQ(cm_add_server_resource(cm, NO_FILE_INDEX,
                                     {.url = "http://mirror" + std::to_string(mirror) + ".test/f"}),
              SUCCESS);
  }
  ASSERT_EQ(cm.servers.idle.size(), 6U);
  EXPECT_EQ(cm_add_server_resource(cm, NO_FILE_INDEX, {.url = "http://mirror1.test/f"}), CM_ERR_SERVER_KNOWN);

  cm_create_pipes(cm);
  EXPECT_EQ(cm.servers.connecting.size(), 6U) << "every source gets a pipe";
  EXPECT_EQ(cm.servers.in_use.size(), 6U);

  // The speeds of the slow-pipe filter's worked example: the last adds less than a tenth, and never was fast.
  const std::vector<uint32_t> speeds = {100000, 40000, 10000, 3000, 1500, 500};
  std::map<const resource*, uint32_t> speed_of;
  const resource* slowest = nullptr;
  for (size_t at = 0; const resource_ptr& source : cm.servers.in_use) {
    speed_of[source.get()] = speeds[at++];
    slowest = source.get();
  }
  ASSERT_EQ(speed_of[origin], 100000U);
  run_pipes([&](const resource& source) { return speed_of[&source]; });

  // With room for one pipe more, a fast source gets it, and the slow one waits.
  cm_setting().max_pipe_num = 6;
  const uint32_t closed_before = test::closed_stand_in_pipes();
  cm_create_pipes(cm);
  EXPECT_EQ(test::closed_stand_in_pipes(), closed_before + 1);
  EXPECT_TRUE(holds(cm.servers.candidate, slowest));
  EXPECT_FALSE(holds(cm.servers.in_use, slowest));
  EXPECT_EQ(slowest->retry_count, 0U);
  for (const pipe_list* pipes : {&cm.servers.working, &cm.servers.connecting}) {
    EXPECT_TRUE(std::ranges::none_of(*pipes, [&](const pipe_ptr& pipe) { return pipe->source == slowest; }));
  }
  EXPECT_EQ(cm.servers.connecting.size(), 1U);
  EXPECT_EQ(cm.servers.connecting.front()->source, origin);
  EXPECT_EQ(cm.servers.speed, 154500U);
}

TEST_F(ConnectManager, KeepsAtLeastOnePipeWhateverTheLimit) {
  for (const uint32_t connections : {1U, 4U, 128U, 500U}) {
    SCOPED_TRACE(connections);
    cm_set_task_max_pipe(connections);
    EXPECT_EQ(cm_get_task_max_pipe(), std::max(1U, connections / 5));
    EXPECT_GE(cm_setting().max_server_pipe_num, 1U);
  }
}

// A dead origin is tried again in every pass, 101 times in all; 61 passes later the task counts as idle. The
// manager's rule for restarting failed tasks relies on these numbers.
TEST_F(ConnectManager, GivesUpADeadOriginAfterAFixedNumberOfPasses) {
  cm_init_connect_manager(cm, {});
  resource* origin = nullptr;
  ASSERT_EQ(cm_add_origin_server_resource(cm, NO_FILE_INDEX,
                                          {.url = "http://origin.test/f", .is_origin = true}, origin),
            SUCCESS);
  const uint32_t created_before = test::created_stand_in_pipes();
  uint32_t passes = 0;
  for (; passes < 1000 && !cm.idle; ++passes) {
    for (const pipe_ptr& pipe : cm.servers.connecting) {
      pipe->state = pipe_state::failure;
      pipe->source->last_error = DT_ERR_INVALID_URL;  // any error without a rule of its own
    }
    cm_create_pipes(cm);
  }
  EXPECT_EQ(test::created_stand_in_pipes() - created_before, 101U);
  EXPECT_EQ(passes, 101U + 61U);
  EXPECT_EQ(cm.origin, origin) << "the origin itself is never destroyed";
}

// Switched on, the strategy takes a task over after a minute, and its every fourth call hands out one budget.
TEST_F(ConnectManager, SharesOneBudgetOfPipesOnceTheGlobalStrategyTakesATaskOver) {
  constexpr auto MINUTE = 1min;
  cm_setting().is_use_global_strategy = true;
  cm_setting().is_only_using_origin_server = false;
  cm_setting().global_max_pipe_num = 2;
  cm_setting().global_test_speed_pipe_num = 1;  // which would otherwise raise the budget
  cm_init_connect_manager(cm, {});
  for (const char* url : {"http://a.test/f", "http://b.test/f", "http://c.test/f"}) {
    ASSERT_EQ(cm_add_server_resource(cm, NO_FILE_INDEX, {.url = url}), SUCCESS);
  }
  const uint32_t created_before = test::created_stand_in_pipes();
  for (int call = 1; call <= 4; ++call) EXPECT_EQ(cm_do_global_connect_dispatch(), SUCCESS);
  EXPECT_EQ(cm.level, global_level::own_passes) << "a task of less than a minute makes its own passes";
  EXPECT_EQ(test::created_stand_in_pipes(), created_before);

  advance_clock(MINUTE);
  EXPECT_EQ(cm_do_global_connect_dispatch(), SUCCESS);  // the fifth call: not its turn
  EXPECT_EQ(cm.level, global_level::own_passes);
  EXPECT_EQ(cm_do_global_connect_dispatch(), SUCCESS);
  EXPECT_EQ(cm.level, global_level::normal) << "the only task runs at the mean speed";
  EXPECT_EQ(test::created_stand_in_pipes() - created_before, 2U) << "the budget, not the three resources";

  cm_create_pipes(cm);
  EXPECT_EQ(test::created_stand_in_pipes() - created_before, 2U) << "a task taken over makes no passes";
}

TEST_F(ConnectManager, TellsAPipeWithoutAReaderAtOnceThatNothingWillBeRead) {
  test::stand_in_server server;
  stand_in_http_pipe pipe{server};
  bool called_back = false;
  EXPECT_NE(pi_pipe_read_data_buffer(pipe, {}, [&](result, range_data_buffer) { called_back = true; }),
            SUCCESS);
  EXPECT_FALSE(called_back);
}

// How a failure counts depends on what failed.
TEST_F(ConnectManager, RetriesBySortOfFailure) {
  cm_init_connect_manager(cm, {});
  resource* origin = nullptr;
  ASSERT_EQ(cm_add_origin_server_resource(cm, NO_FILE_INDEX,
                                          {.url = "http://origin.test/f", .is_origin = true}, origin),
            SUCCESS);
  const auto fail_once = [&](result error) {
    cm_create_pipes(cm);
    for (const pipe_ptr& pipe : cm.servers.connecting) {
      pipe->state = pipe_state::failure;
      pipe->source->last_error = error;
    }
    cm_create_pipes(cm);
  };

  // A closed connection takes a pipe from the server's limit, but never its last.
  for (const uint32_t limit : {2U, 1U, 1U}) {
    fail_once(SOCKET_CLOSED);
    EXPECT_EQ(origin->pipe_limit, limit);
  }
  EXPECT_EQ(origin->retry_limit, 100U) << "as the origin";

  // A busy server is given more time after each refusal, up to a minute.
  for (uint32_t failures = origin->retry_count + 1; failures <= 40; ++failures) {
    fail_once(HTTP_ERR_SERVER_BUSY);
    EXPECT_EQ(origin->retry_interval, std::min(2 * failures, 60U));
  }
}

}  // namespace
}  // namespace dravex
