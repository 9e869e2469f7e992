// A whole download as the dispatcher shapes it: pipes that fetch a unit at a time, as HTTP pipes do, from an
// owner that hands out its file a stretch at a time, with a pass every so many units and the dispatch of a
// pipe whenever it runs out of work.
#include <algorithm>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/connect_manager/connect_manager.h"
#include "core/connect_manager/stand_in_kinds.h"
#include "core/dispatcher/dispatch_pass.h"
#include "core/dispatcher/dispatcher.h"

namespace dravex {
namespace {

using test::stand_in_http_pipe;
using test::stand_in_server;

constexpr uint32_t STRETCH_UNITS = 256;  // as the data manager hands them out
constexpr uint32_t REQUEST_UNITS = 256;  // the most that an HTTP pipe asks for at once
constexpr uint32_t TICKS_PER_PASS = 64;

struct fetcher {
  stand_in_http_pipe* pipe = nullptr;
  uint32_t ticks_per_unit = 1;
  size_t ranges_taken = 0;
  uint32_t position = 0;     // the unit behind the last one received
  uint32_t request_end = 0;  // where the response under way ends
  range receiving;
};

class DownloadShape : public testing::Test {
 protected:
  DownloadShape() {
    test::register_stand_in_http_kinds();
    pipe_kind http = kind_of(pipe_type::http);
    // As an HTTP pipe takes a range: in place of what it had left, while the unit under way goes on.
    http.change_ranges = [](data_pipe& pipe, range units, bool) {
      static_cast<stand_in_http_pipe&>(pipe).given.push_back(units);
      pipe.uncompleted = {{units.index, std::min(units.num, REQUEST_UNITS)}};
      return SUCCESS;
    };
    register_pipe_kind(pipe_type::http, http);
    ds_init_dispatcher(
        ds,
        {.get_file_size = [] { return uint64_t{UNITS} * DATA_UNIT_SIZE; },
         .get_uncomplete_range = [this] { return need(nullptr); },
         .get_uncomplete_range_ahead = [this](const range_list& claimed) { return need(&claimed); }},
        cm);
  }

  ~DownloadShape() override { test::register_stand_in_http_kinds(); }

  void add_pipes(uint32_t count, uint32_t ticks_per_unit) {
    for (uint32_t made = 0; made < count; ++made) {
      auto* pipe = new stand_in_http_pipe{server};
      cm.servers.working.emplace_back(pipe);
      pipe->interface = &cm.interface;
      pipe->state = pipe_state::downloading;
      pipe->can_download = {{0, UNITS}};
      fetchers.push_back({.pipe = pipe, .ticks_per_unit = ticks_per_unit});
    }
  }

  // Answers the number of ticks that the download took.
  uint32_t download() {
    uint32_t tick = 0;
    for (; tick < MAX_TICKS && !range_list_is_include(received, {0, UNITS}); ++tick) {
      if (tick % TICKS_PER_PASS == 0) {
        ds_dispatch_at_muti_res(ds);
        for (fetcher& each : fetchers) take_new_range(each);
      }
      for (fetcher& each : fetchers) {
        if (tick % each.ticks_per_unit == 0) receive_unit(each);
      }
    }
    return tick;
  }

  static constexpr uint32_t UNITS = 8 * STRETCH_UNITS;
  static constexpr uint32_t MAX_TICKS = 4 * UNITS;

  uint32_t requests = 0;
  uint32_t doubled_units = 0;
  // Ranges given to a pipe while others fetch them and some unit is given to nobody.
  uint32_t early_doubles = 0;

 private:
  // As the data manager answers: the first stretch that misses units, joined by those behind it while pipes
  // claim all that it misses.
  needed_ranges need(const range_list* claimed) const {
    needed_ranges needed;
    for (uint32_t first = 0; first < UNITS; first += STRETCH_UNITS) {
      range_list_add_range_list(needed.ranges, range_list_without({{first, STRETCH_UNITS}}, received));
      if (!needed.ranges.empty() && (!claimed || !range_list_without(needed.ranges, *claimed).empty())) break;
    }
    if (!needed.ranges.empty()) {
      const range rest = range::between(needed.ranges.back().end(), UNITS);
      needed.missing_after = range_list_get_total_num(range_list_without({rest}, received));
    }
    return needed;
  }

  void take_new_range(fetcher& each) {
    stand_in_http_pipe& pipe = *each.pipe;
    if (pipe.given.size() != each.ranges_taken) {
      each.ranges_taken = pipe.given.size();
      const bool is_double = !get_range_list_overlap_list(claimed_by_others(pipe), pipe.uncompleted).empty();
      if (is_double && !is_all_handed_out(pipe)) ++early_doubles;
    }
    if (each.receiving.empty() && !pipe.uncompleted.empty()) {
      each.receiving = {pipe.uncompleted.front().index, 1};
      count_request(each);
    }
    pipe.download_range = each.receiving;
  }

  range_list claimed_by_others(const data_pipe& pipe) const {
    range_list claimed;
    for (const fetcher& other : fetchers) {
      if (other.pipe == &pipe) continue;
      range_list_add_range_list(claimed, other.pipe->uncompleted);
      claimed.add(other.receiving);
    }
    return claimed;
  }

  // But for what the pipe holds besides the unit under way.
  bool is_all_handed_out(const data_pipe& pipe) const {
    range_list taken = claimed_by_others(pipe);
    taken.add(pipe.download_range);
    range_list_add_range_list(taken, received);
    return range_list_is_include(taken, {0, UNITS});
  }

  // A response goes on as long as what is wanted follows in it. A new one asks for the run that begins with
  // the unit to come.
  void count_request(fetcher& each) {
    if (each.receiving.index == each.position && each.position < each.request_end) return;
    ++requests;
    const range run = each.pipe->uncompleted.front();
    each.request_end = run.index + std::min(run.num, REQUEST_UNITS);
  }

  void receive_unit(fetcher& each) {
    if (each.receiving.empty()) return;
    const range unit = std::exchange(each.receiving, {});
    each.position = unit.end();
    doubled_units += range_list_is_include(received, unit);
    received.add(unit);
    stand_in_http_pipe& pipe = *each.pipe;
    pipe.uncompleted.remove(unit);
    pipe.download_range = {};
    if (pipe.uncompleted.empty()) ds_dispatch_at_pipe(ds, pipe);
    take_new_range(each);
  }

  stand_in_server server;
  connect_manager cm;
  dispatcher ds;
  std::vector<fetcher> fetchers;
  range_list received;
};

// The end game costs each pipe at most one more request and one unit fetched twice.
constexpr uint32_t END_GAME_REQUESTS_A_PIPE = 1;
constexpr uint32_t END_GAME_DOUBLES_A_PIPE = 1;

TEST_F(DownloadShape, AsksForEachStretchOnceOrTwiceAndDoublesNothingBeforeTheEnd) {
  add_pipes(4, 1);
  const uint32_t ticks = download();
  ASSERT_LT(ticks, MAX_TICKS) << "the download stalled";
  EXPECT_LE(requests, 2 * UNITS / STRETCH_UNITS + 4 * END_GAME_REQUESTS_A_PIPE);
  EXPECT_LE(doubled_units, 4 * END_GAME_DOUBLES_A_PIPE);
  EXPECT_EQ(early_doubles, 0U);
}

// The fast pipes take over the tail of what a slow one holds at the end, and it stops short of that: the file
// waits neither for it nor for units fetched twice.
TEST_F(DownloadShape, LetsFastPipesTakeOverWhatASlowOneHoldsAtTheEnd) {
  add_pipes(3, 1);
  add_pipes(1, 8);
  const uint32_t ticks = download();
  ASSERT_LT(ticks, MAX_TICKS) << "the download stalled";
  // Three fast pipes and one at an eighth of their speed fetch 3.125 units a tick between them.
  EXPECT_LE(ticks, UNITS * 8 / 25 + 2 * TICKS_PER_PASS);
  EXPECT_LE(doubled_units, 4 * END_GAME_DOUBLES_A_PIPE);
  EXPECT_EQ(early_doubles, 0U);
}

}  // namespace
}  // namespace dravex
