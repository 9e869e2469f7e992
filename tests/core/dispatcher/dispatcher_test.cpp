#include "core/dispatcher/dispatcher.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "core/connect_manager/admission.h"
#include "core/connect_manager/connect_manager.h"
#include "core/connect_manager/settings.h"
#include "core/connect_manager/stand_in_kinds.h"
#include "core/dispatcher/dispatch_pass.h"
#include "platform/asyn_frame/event_loop.h"
#include "platform/asyn_frame/messages.h"
#include "platform/os/clock.h"
#include "support/running_loop.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

using test::stand_in_http_pipe;
using test::stand_in_server;
using ranges_given = std::vector<range>;

// A file of 100 units, and pipes that download from the first pass on.
class Dispatcher : public testing::Test {
 protected:
  Dispatcher() {
    test::register_stand_in_http_kinds();
    ds_init_dispatcher(
        ds,
        {.get_file_size = [this] { return uint64_t{units} * DATA_UNIT_SIZE; },
         .get_uncomplete_range =
             [this] { return needed_ranges{.ranges = needed, .missing_after = missing_after}; },
         .is_only_using_origin_res = [this] { return origin_only; },
         .is_origin_resource = [this](const resource& source) { return &source == &origin; }},
        cm);
  }

  stand_in_http_pipe& add_pipe(resource& from, std::optional<range> fetching = std::nullopt) {
    auto* pipe = new stand_in_http_pipe{from};
    cm.servers.working.emplace_back(pipe);
    pipe->interface = &cm.interface;
    pipe->state = pipe_state::downloading;
    pipe->can_download = {{0, units}};
    if (fetching) {
      pipe->download_range = *fetching;
      pipe->uncompleted = {*fetching};
    }
    return *pipe;
  }

  using ranges = std::vector<range>;

  static range_list all_given(const std::vector<stand_in_http_pipe*>& pipes) {
    range_list units;
    for (const stand_in_http_pipe* pipe : pipes) {
      for (const range given : pipe->given) units.add(given);
    }
    return units;
  }

  stand_in_server origin;
  stand_in_server mirror;
  uint32_t units = 100;
  range_list needed{{0, 100}};
  uint32_t missing_after = 0;  // more than the needed units is missing: it is not yet the end of the file
  bool origin_only = false;
  connect_manager cm;
  dispatcher ds;
};

TEST_F(Dispatcher, GivesOneIdlePipeTheWholeNeed) {
  stand_in_http_pipe& pipe = add_pipe(origin);
  ds_dispatch_at_muti_res(ds);
  EXPECT_EQ(pipe.given, (ranges{{0, 100}}));
  EXPECT_EQ(ds.dispatched, (range_list{{0, 1}}));
  EXPECT_EQ(ds.head_index, 0U);
}

TEST_F(Dispatcher, SharesTheNeedInEqualChunks) {
  const std::vector<stand_in_http_pipe*> pipes = {&add_pipe(origin), &add_pipe(mirror), &add_pipe(mirror)};
  ds_dispatch_at_muti_res(ds);
  // Unit 99 waits for a later pass.
  EXPECT_EQ(all_given(pipes), (range_list{{0, 99}}));
  for (const stand_in_http_pipe* pipe : pipes) EXPECT_EQ(pipe->given.size(), 1U);
  EXPECT_EQ(ds.dispatched, (range_list{{0, 1}, {33, 1}, {66, 1}}));
}

TEST_F(Dispatcher, LetsAnIdlePipeDoubleTheTailOfBusyOnes) {
  stand_in_http_pipe& first = add_pipe(origin, range{0, 50});
  stand_in_http_pipe& second = add_pipe(mirror, range{50, 50});
  stand_in_http_pipe& idle = add_pipe(mirror);
  ds_dispatch_at_muti_res(ds);
  EXPECT_TRUE(first.uncompleted.empty()) << "the second starts where it ends";
  EXPECT_TRUE(second.given.empty());
  EXPECT_EQ(ds.dispatched, (range_list{{0, 1}, {33, 1}, {50, 1}}));
  EXPECT_EQ(idle.given, (ranges{{33, 17}}));
}

TEST_F(Dispatcher, OffersABusyPipeItsContinuationAndNobodyElse) {
  missing_after = 100;
  stand_in_http_pipe& busy = add_pipe(origin, range{0, 60});
  const std::vector<stand_in_http_pipe*> idle = {&add_pipe(mirror), &add_pipe(mirror)};
  ds_dispatch_at_muti_res(ds);
  // A share is of all that the file misses, here 200 units among three pipes.
  EXPECT_EQ(busy.given, (ranges{{60, 40}}));
  EXPECT_TRUE(all_given(idle).empty()) << "the idle pipes wait for more of the file";
}

TEST_F(Dispatcher, ServesAPipeThatRanOutOfWork) {
  stand_in_http_pipe& pipe = add_pipe(origin);
  ds_dispatch_at_pipe(ds, pipe);
  EXPECT_EQ(pipe.given, (ranges{{0, 100}})) << "nobody had the head";
  EXPECT_EQ(ds.head_index, 0U);

  // Everything is handed out before the end of the file: nothing is doubled.
  missing_after = 10;
  stand_in_http_pipe& early = add_pipe(mirror);
  ds_dispatch_at_pipe(ds, early);
  EXPECT_TRUE(early.given.empty());

  // At the end one unit is fetched twice, and not recorded.
  missing_after = 0;
  needed = {{0, 4}};
  ds.dispatched = {{0, 4}};
  stand_in_http_pipe& spare = add_pipe(mirror);
  ds_dispatch_at_pipe(ds, spare);
  ASSERT_EQ(spare.given.size(), 1U);
  EXPECT_EQ(spare.given.front().num, 1U);
  EXPECT_LT(spare.given.front().index, 4U);
  EXPECT_EQ(ds.dispatched, (range_list{{0, 4}}));
}

// A file of two stretches of 256 units, handed out by its owner one at a time: the second joins once pipes
// claim all of the first.
class SectionedDispatcher : public Dispatcher {
 protected:
  SectionedDispatcher() {
    units = 512;
    ds.data.get_uncomplete_range = [] { return needed_ranges{.ranges = {{0, 256}}, .missing_after = 256}; };
    ds.data.get_uncomplete_range_ahead = [this](const range_list& claimed) {
      if (!range_list_without({{0, 256}}, claimed).empty()) return ds.data.get_uncomplete_range();
      return needed_ranges{.ranges = {{0, 512}}};
    };
  }

  // Receiving the first unit of its request, as an HTTP pipe does.
  stand_in_http_pipe& add_busy_pipe(range requested) {
    stand_in_http_pipe& pipe = add_pipe(mirror);
    pipe.download_range = {requested.index, 1};
    pipe.uncompleted = {requested};
    return pipe;
  }

  void expect_nothing_fetched_twice() {
    range_list claimed;
    for (const pipe_ptr& pipe : cm.servers.working) {
      range_list own = pipe->uncompleted;
      own.add(pipe->download_range);
      EXPECT_TRUE(get_range_list_overlap_list(claimed, own).empty()) << "at unit " << own.front().index;
      range_list_add_range_list(claimed, own);
    }
  }
};

TEST_F(SectionedDispatcher, GivesAPipeThatRanOutOfWorkNothingThatAnotherFetches) {
  add_busy_pipe({0, 200});
  stand_in_http_pipe& second = add_pipe(mirror);
  ds_dispatch_at_pipe(ds, second);
  ASSERT_EQ(second.given.size(), 1U);
  EXPECT_EQ(second.given.front().index, 200U);
  EXPECT_GT(second.given.front().end(), 256U)
      << "its share goes on into the second stretch, leaving no remnant";

  // The next pipe starts behind it.
  stand_in_http_pipe& third = add_pipe(mirror);
  ds_dispatch_at_pipe(ds, third);
  ASSERT_EQ(third.given.size(), 1U);
  EXPECT_EQ(third.given.front().index, second.given.front().end());
  expect_nothing_fetched_twice();

  // Only once the file's end is claimed is a unit doubled: the first of a range that has not come yet.
  const range rest = range::between(third.given.front().end(), 512);
  add_busy_pipe(rest);
  stand_in_http_pipe& spare = add_pipe(mirror);
  const range_list dispatched = ds.dispatched;
  ds_dispatch_at_pipe(ds, spare);
  ASSERT_EQ(spare.given.size(), 1U);
  EXPECT_EQ(spare.given.front().num, 1U);
  EXPECT_TRUE(range_list_is_include(dispatched, spare.given.front()));
  EXPECT_EQ(ds.dispatched, dispatched);
}

TEST_F(SectionedDispatcher, LetsIdlePipesStartBehindWhatBusyOnesFetch) {
  stand_in_http_pipe& busy = add_busy_pipe({0, 128});
  const std::vector<stand_in_http_pipe*> idle = {&add_pipe(mirror), &add_pipe(mirror), &add_pipe(mirror)};
  ds_dispatch_at_muti_res(ds);
  EXPECT_EQ(busy.given, (ranges{{1, 127}})) << "it keeps all of its request";
  for (const stand_in_http_pipe* pipe : idle) EXPECT_EQ(pipe->given.size(), 1U);
  EXPECT_TRUE(range_list_is_include(all_given(idle), {256, 1})) << "the last starts on the second stretch";
  expect_nothing_fetched_twice();
}

TEST_F(Dispatcher, LetsAPipeFinishItsRangeOrItsTransfer) {
  stand_in_http_pipe& http = add_pipe(origin, range{10, 5});
  ds.head_index = 0;
  ds_dispatch_at_pipe(ds, http);
  EXPECT_TRUE(http.given.empty());

  // A channel that must end its transfer takes the next unit that is needed if that follows closely.
  stand_in_http_pipe& ftp = add_pipe(origin, range{10, 5});
  ftp.transfer = false;
  needed = {{16, 4}};
  ds_dispatch_at_pipe(ds, ftp);
  EXPECT_EQ(ftp.given, (ranges{{15, 5}}));

  needed = {{17, 4}};
  ftp.given.clear();
  ftp.download_range = {10, 5};
  ds_dispatch_at_pipe(ds, ftp);
  EXPECT_EQ(ftp.given, (ranges{{17, 4}})) << "the general choice";
}

TEST_F(Dispatcher, UsesOnlyTheOriginWhenTold) {
  origin_only = true;
  stand_in_http_pipe& busy = add_pipe(origin, range{0, 10});
  stand_in_http_pipe& idle = add_pipe(origin);
  stand_in_http_pipe& other = add_pipe(mirror);
  ds_dispatch_at_origin_res(ds);
  EXPECT_EQ(busy.given, (ranges{{10, 50}}));
  EXPECT_EQ(idle.given, (ranges{{60, 40}}));
  EXPECT_TRUE(other.given.empty());
  EXPECT_TRUE(ds.dispatched.empty());
}

TEST_F(Dispatcher, LetsASpareOriginPipeDoubleWorkOnlyAtTheEnd) {
  origin_only = true;
  for (const uint32_t after : {0U, 10U}) {
    SCOPED_TRACE(after);
    missing_after = after;
    cm.servers.working.clear();
    add_pipe(origin, range{0, 100});
    stand_in_http_pipe& spare = add_pipe(origin);
    ds_dispatch_at_origin_res(ds);
    EXPECT_EQ(spare.given, (after == 0 ? ranges{{0, 100}} : ranges{}));
  }
}

// A source that ignores ranges can only send the file from its start. Once it is under way it streams to the
// end, also past units that are there already, because stopping it would make it start over.
TEST_F(Dispatcher, LetsASourceWithoutRangesStreamToTheEnd) {
  stand_in_http_pipe& whole = add_pipe(origin, range{0, 100});
  whole.any_range = false;
  needed = {{40, 60}};
  for (int pass = 0; pass < 3; ++pass) ds_dispatch_at_muti_res(ds);
  EXPECT_TRUE(whole.given.empty());
  EXPECT_EQ(whole.uncompleted, (range_list{{0, 100}}));

  // An idle one is given the whole file when too few others serve ranges.
  stand_in_http_pipe& idle = add_pipe(mirror);
  idle.any_range = false;
  cm.servers.working.front()->state = pipe_state::failure;
  ds_dispatch_at_muti_res(ds);
  EXPECT_EQ(idle.given, (ranges{{0, 100}}));
}

// Before the size is known one server is asked for everything, and learns the size from its answer.
TEST(DispatcherWithoutSize, AsksOneServerForTheWholeFile) {
  test::register_stand_in_http_kinds();
  cm_setting().is_only_using_origin_server = false;
  connect_manager cm;
  cm_init_connect_manager(cm, {});
  resource* origin = nullptr;
  ASSERT_EQ(cm_add_origin_server_resource(cm, NO_FILE_INDEX,
                                          {.url = "http://origin.test/f", .is_origin = true}, origin),
            SUCCESS);
  ASSERT_EQ(cm_add_server_resource(cm, NO_FILE_INDEX, {.url = "http://mirror.test/f"}), SUCCESS);
  dispatcher ds;
  ds_init_dispatcher(
      ds,
      {.get_file_size = [] { return uint64_t{0}; }, .get_uncomplete_range = [] { return needed_ranges{}; }},
      cm);
  ds_do_dispatch(ds);
  ASSERT_EQ(cm.servers.connecting.size(), 2U);
  auto& first = static_cast<stand_in_http_pipe&>(*cm.servers.connecting.front());
  auto& second = static_cast<stand_in_http_pipe&>(*cm.servers.connecting.back());
  EXPECT_EQ(first.given, (ranges_given{UNSIZED_FILE_RANGE}))
      << "a connecting pipe serves when none is connected";
  EXPECT_TRUE(second.given.empty());

  // The file is being fetched already: nobody gets anything more.
  first.uncompleted = {UNSIZED_FILE_RANGE};
  ds_do_dispatch(ds);
  EXPECT_EQ(first.given.size(), 1U);
  EXPECT_TRUE(second.given.empty());

  // A failed pipe is passed over; the connect pass closes it.
  first.uncompleted.clear();
  first.state = pipe_state::failure;
  second.state = pipe_state::downloading;
  const uint32_t closed_before = test::closed_stand_in_pipes();
  ds_do_dispatch(ds);
  EXPECT_EQ(test::closed_stand_in_pipes(), closed_before + 1);
  EXPECT_EQ(second.given, (ranges_given{UNSIZED_FILE_RANGE}));

  ds_stop_dispatcher(ds);
  cm_uninit_connect_manager(cm);
  cm_setting() = {};
}

// A loop whose reactor has died gets no more passes, until the engine starts again.
TEST(DispatcherTimer, MakesNoPassWhileTheLoopHasACriticalError) {
  constexpr auto SECOND = 1s;
  int passes = 0;
  std::vector<result> seconds;
  connect_manager cm;
  dispatcher ds;
  test::running_loop loop{{}};
  loop.run([&] {
    cm_init_connect_manager(cm, {});
    ds_init_dispatcher(ds,
                       {.get_file_size =
                            [&passes] {
                              ++passes;
                              return uint64_t{0};
                            },
                        .get_uncomplete_range = [] { return needed_ranges{}; }},
                       cm);
    ds_start_dispatcher(ds);
    start_timer([&](const completion& done) { seconds.push_back(done.code); }, REPEAT_FOREVER, SECOND);
  });
  const auto next_second = [&](result critical_error) {
    const size_t seen = seconds.size();
    loop.run([&] {
      set_critical_error(loop.loop(), critical_error);
      passes = 0;
      advance_clock(SECOND);
    });
    return loop.run_until([&] { return seconds.size() > seen; });
  };

  ASSERT_TRUE(next_second(SUCCESS));
  EXPECT_GT(passes, 0);
  ASSERT_TRUE(next_second(OUT_OF_MEMORY));
  EXPECT_EQ(passes, 0);
  loop.run([&] { ds_start_dispatcher_immediate(ds); });
  ASSERT_TRUE(loop.run_until([&] { return !ds.immediate_timer.is_running(); }));
  EXPECT_EQ(passes, 0) << "nor a pass that was asked for";
  ASSERT_TRUE(next_second(SUCCESS));
  EXPECT_GT(passes, 0) << "the passes come back with a sound loop";

  loop.run([&] {
    ds_stop_dispatcher(ds);
    cm_uninit_connect_manager(cm);
    set_critical_error(loop.loop(), SUCCESS);
  });
}

}  // namespace
}  // namespace dravex
