// While a player reads the file, the units that it needs next go to pipes that deliver them soon.
#include "core/dispatcher/vod_dispatch.h"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "core/connect_manager/connect_manager.h"
#include "core/connect_manager/stand_in_kinds.h"
#include "core/dispatcher/dispatch_pass.h"
#include "core/dispatcher/dispatcher.h"
#include "platform/os/clock.h"

namespace dravex {

using namespace std::chrono_literals;

namespace {

using test::stand_in_http_pipe;
using test::stand_in_server;
using ranges = std::vector<range>;

// At this speed the ten seconds of work that a pipe is given come to ten units, so the shares
// expected below are ten times a pipe's speed in units.
constexpr uint32_t UNIT_PER_SECOND = DATA_UNIT_SIZE;  // ten units of work

// A file of 100 units, of which a player needs those from 60 on.
class VodDispatch : public testing::Test {
 protected:
  // The callbacks read needed, priority and vod_mode anew on each call, so a test can change them
  // between two passes without setting up the dispatcher again.
  VodDispatch() {
    test::register_stand_in_http_kinds();
    origin.level = TOP_RESOURCE_LEVEL;
    ds_init_dispatcher(ds,
                       {.get_file_size = [] { return uint64_t{100} * DATA_UNIT_SIZE; },
                        .get_uncomplete_range = [this] { return needed_ranges{.ranges = needed}; },
                        .get_priority_range = [this] { return needed_ranges{.ranges = priority}; },
                        .is_vod_mode = [this] { return vod_mode; }},
                       cm);
  }

  // The list owns the new pipe, and the reference returned is good only while the pipe stays in
  // that list. Without a fetching range the pipe starts idle.
  stand_in_http_pipe& add_pipe(pipe_list& list, resource& from, uint32_t speed,
                               std::optional<range> fetching = std::nullopt) {
    auto* pipe = new stand_in_http_pipe{from};
    list.emplace_back(pipe);
    pipe->interface = &cm.interface;
    pipe->state = pipe_state::downloading;
    pipe->can_download = {{0, 100}};
    pipe->speed = pipe->programmed_speed = speed;
    // A pipe counts as having just received data. A test that wants a silent one has to set this
    // time back itself.
    pipe->last_data_time = ka_monotonic_ms();
    if (fetching) {
      pipe->download_range = *fetching;
      pipe->uncompleted = {*fetching};
    }
    return *pipe;
  }
  stand_in_http_pipe& add_pipe(resource& from, uint32_t speed, std::optional<range> fetching = std::nullopt) {
    return add_pipe(cm.servers.working, from, speed, fetching);
  }

  stand_in_server origin;
  stand_in_server mirror;
  // A range is a first unit and a count, so this one covers units 60 to 99.
  range_list needed{{60, 40}};
  range_list priority;
  bool vod_mode = true;
  connect_manager cm;
  dispatcher ds;
};

// At 65536 ten seconds are worth 10 units, which cuts a count of 50 to 10 but leaves a count of 4
// alone. A speed or a count of zero still yields 1.
TEST(VodWork, IsTenSecondsAtThePipesSpeedAndAtLeastOneUnit) {
  const struct {
    uint32_t speed, count, capped;
  } cases[] = {{6554, 5, 1}, {65536, 50, 10}, {65536, 4, 4}, {0, 7, 1}, {2048, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(vod_capped(c.count, c.speed), c.capped);
  }
}

TEST_F(VodDispatch, HandsEachIdlePipeTenSecondsFromThePlayerOn) {
  stand_in_http_pipe& fast = add_pipe(origin, 2 * UNIT_PER_SECOND);
  stand_in_http_pipe& slow = add_pipe(mirror, UNIT_PER_SECOND / 2);
  ds_dispatch_at_muti_res(ds);
  // Two units a second for ten seconds make 20, units 60 to 79. The slow pipe follows at 80 with
  // half a unit a second, hence 5. Only the first unit of each share goes into first_units.
  EXPECT_EQ(fast.given, (ranges{{60, 20}}));
  EXPECT_EQ(slow.given, (ranges{{80, 5}}));
  EXPECT_EQ(ds.vod.first_units, (range_list{{60, 1}, {80, 1}}));
  EXPECT_EQ(ds.vod.head_index, 60U);
  EXPECT_EQ(ds.vod.pipe_count, 2U);

  // Out of the mode, the normal pass takes over and forgets what this one kept.
  vod_mode = false;
  ds_dispatch_at_muti_res(ds);
  EXPECT_TRUE(ds.vod.first_units.empty());
  EXPECT_FALSE(ds.vod.head_index);
}

TEST_F(VodDispatch, TakesTheRangeOfAPipeThatHasBeenSilentForLong) {
  stand_in_http_pipe& silent = add_pipe(mirror, UNIT_PER_SECOND, range{60, 10});
  stand_in_http_pipe& idle = add_pipe(origin, UNIT_PER_SECOND);
  // Just over fifteen seconds without data. The pipe still holds units 60 to 69, yet they are
  // handed to the idle one.
  silent.last_data_time = ka_monotonic_ms() - 15001;
  ds_dispatch_at_muti_res(ds);
  EXPECT_TRUE(silent.given.empty());
  EXPECT_EQ(idle.given, (ranges{{60, 10}}));

  // One that spoke a moment ago keeps its range, and the idle pipe goes on behind it.
  stand_in_http_pipe& busy = add_pipe(mirror, UNIT_PER_SECOND, range{60, 10});
  // Clearing the range makes the pipe idle again, and clearing the record leaves only what the
  // next pass gives.
  idle.given.clear();
  idle.download_range = {};
  ds_dispatch_at_muti_res(ds);
  EXPECT_TRUE(busy.given.empty());
  EXPECT_EQ(idle.given, (ranges{{70, 10}}));
}

TEST_F(VodDispatch, SendsALoneCdnPipeToTheFirstUrgentUnitUnlessItIsAboutToReachIt) {
  priority = {{100 - 40, 40}};
  const struct {
    uint32_t speed;
    range fetching;
    bool moved;
  } cases[] = {{3000, {59, 4}, false}, {2000, {59, 4}, true}, {100, {60, 3}, false}, {50000, {30, 4}, true}};
  // Unit 60 is the first urgent one. From 59 it is one unit away, which 3000 covers soon enough
  // and 2000 does not. A pipe already on 60 stays even at 100, while one whose range ends at 33
  // would never get there, however fast.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    // The pipe of the previous case has to go, or this one would not be alone.
    cm.cdn.pipes.clear();
    stand_in_http_pipe& cdn = add_pipe(cm.cdn.pipes, mirror, c.speed, c.fetching);
    ds_dispatch_at_muti_res(ds);
    EXPECT_EQ(cdn.given, (c.moved ? ranges{{60, 1}} : ranges{}));
  }
}

TEST_F(VodDispatch, GivesAnOriginPipeTheUrgentHeadWhateverItMeasures) {
  priority = needed;
  stand_in_http_pipe& pipe = add_pipe(origin, 1000);
  ds_dispatch_at_pipe(ds, pipe);
  // The raised speed is written to the pipe itself and sets its share: at the measured 1000 it
  // would get a single unit, not 20.
  EXPECT_EQ(pipe.speed, VOD_RAISED_SPEED);
  EXPECT_EQ(pipe.given, (ranges{{60, 20}}));
  EXPECT_EQ(ds.vod.first_units, (range_list{{60, 1}}));
}

TEST_F(VodDispatch, HoldsTheHeadForItsPipeAMomentAndKeepsSlowPipesAtTheBack) {
  stand_in_http_pipe& first = add_pipe(mirror, UNIT_PER_SECOND);
  ds_dispatch_at_pipe(ds, first);
  EXPECT_EQ(first.given, (ranges{{60, 10}}));
  EXPECT_EQ(ds.vod.head_index, 60U);

  // Two seconds after it was given out, unit 60 is still held for the first pipe, so the next one
  // starts behind that pipe's ten units.
  advance_clock(2s);
  stand_in_http_pipe& second = add_pipe(mirror, UNIT_PER_SECOND);
  ds_dispatch_at_pipe(ds, second);
  EXPECT_EQ(second.given, (ranges{{70, 10}})) << "the head is still with the first pipe";

  // Unit 99 is the last of the file, the one that the player needs latest.
  stand_in_http_pipe& crawling = add_pipe(mirror, 1000);
  ds_dispatch_at_pipe(ds, crawling);
  EXPECT_EQ(crawling.given, (ranges{{99, 1}}));

  // That makes 3.5 seconds in all, far less than the silence that costs a pipe its range. The hold
  // on the head has run out, and units 60 to 69 are given a second time.
  advance_clock(1500ms);
  stand_in_http_pipe& third = add_pipe(mirror, UNIT_PER_SECOND);
  ds_dispatch_at_pipe(ds, third);
  EXPECT_EQ(third.given, (ranges{{60, 10}})) << "the first pipe had its chance";
}

TEST_F(VodDispatch, DoublesOnlyForPipesThatAreNotCrawlingOnceAllIsHandedOut) {
  needed = {{60, 2}};
  // Both needed units are already handed out, and the head was given out just now, so whatever a
  // pipe gets here is a double.
  ds.dispatched = {{60, 2}};
  ds.vod.first_units = {{60, 1}, {61, 1}};
  ds.vod.head_index = 60;
  ds.vod.head_time = ka_monotonic_ms();
  stand_in_http_pipe& crawling = add_pipe(mirror, 1000);
  ds_dispatch_at_pipe(ds, crawling);
  EXPECT_TRUE(crawling.given.empty());

  stand_in_http_pipe& pipe = add_pipe(mirror, 3000);
  ds_dispatch_at_pipe(ds, pipe);
  EXPECT_EQ(pipe.given, (ranges{{60, 1}}));
  // The doubled unit is noted in duplicates, and the pipe gets that one unit instead of a
  // ten-second share.
  EXPECT_EQ(ds.vod.duplicates, (range_list{{60, 1}}));
}

}  // namespace
}  // namespace dravex
