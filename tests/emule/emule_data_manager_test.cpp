// An eMule task's data as its sources deliver it, the test in the pipes' place: a source whose data fails
// its check is given up after a few times and the others finish the file; the task fails only when no
// source is left to ask. Parts hashed before the task has the part hashes are checked once it has them.
#include "emule/emule_data_manager.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/connect_manager/admission.h"
#include "core/dispatcher/dispatch_pass.h"
#include "emule/emule_parts.h"
#include "emule/emule_task.h"
#include "engine/task_manager.h"
#include "peer_wire.h"
#include "platform/codecs/hex.h"
#include "support/files.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

constexpr uint64_t SIZE = EMULE_PART_SIZE + 100'000;  // part 1 starts inside unit 148
constexpr uint32_t UNITS = compute_unit_num(SIZE);
constexpr uint32_t HONEST = 0x0100000A;
constexpr uint32_t CORRUPT = 0x0200000A;

// One round of one source: the units of its range that the task still lacks, true or each one spoilt.
struct delivery {
  uint32_t source;
  range units;
  bool spoilt;
};

// A source's address, and whether the task has given it up.
using source_record = std::pair<uint32_t, bool>;

class EmuleDelivery : public EmulePeerPipe {
 protected:
  EmuleDelivery() { make_shared_file(shared, SIZE, 41); }

  uint32_t start_task(bool link_has_part_hashes = true) {
    const std::string part_hashes =
        "p=" + str2hex(shared.part_hashes[0]) + ":" + str2hex(shared.part_hashes[1]) + "|";
    const uint32_t id =
        create_task("ed2k://|file|mixed.bin|" + std::to_string(SIZE) + "|" + str2hex(shared.file_hash) + "|" +
                    (link_has_part_hashes ? part_hashes : std::string{}) + "/");
    with_task(id, [](emule_task& task) {
      for (const uint32_t address : {HONEST, CORRUPT}) {
        ASSERT_EQ(cm_add_emule_resource(task.connections, {.address = address, .tcp_port = 4662}), SUCCESS);
      }
    });
    return id;
  }

  void with_task(uint32_t id, const std::function<void(emule_task&)>& action) {
    on_core([&] {
      download_task* task = nullptr;
      ASSERT_EQ(tm_get_task_by_id(id, task), SUCCESS);
      action(as_emule(*task));
    });
  }

  static resource& source_at(emule_task& task, uint32_t address) {
    for (const resource_ptr& source : task.connections.peers.idle) {
      if (static_cast<const emule_peer_resource&>(*source).client_id == address) return *source;
    }
    ADD_FAILURE() << "no source at " << address;
    return *task.connections.peers.idle.front();
  }

  // Hands the units over as the source's pipe would; the task lacks them.
  void hand_over(emule_task& task, resource& source, range units, bool spoilt = false) {
    for (uint32_t unit = units.index; unit < units.end(); ++unit) {
      if (range_list_is_include(task.data.file.receiver.received, {unit, 1})) continue;
      const uint64_t at = get_data_pos_from_index(unit);
      const auto length = static_cast<uint32_t>(std::min<uint64_t>(DATA_UNIT_SIZE, SIZE - at));
      range_data_buffer piece{
          .units = {unit, 1}, .data_length = length, .buffer = data_buffer::unpooled(DATA_UNIT_SIZE)};
      std::ranges::copy(std::string_view{content}.substr(at, length), piece.buffer.bytes().begin());
      if (spoilt) piece.buffer.bytes()[length / 2] ^= 0xFFU;
      emule_write_data(task.data, std::move(piece), source);
    }
  }

  // And waits until every part that they completed has been checked.
  void deliver(uint32_t id, const delivery& round) {
    with_task(id, [&](emule_task& task) {
      hand_over(task, source_at(task, round.source), round.units, round.spoilt);
    });
    wait_for_checks(id);
  }

  void wait_for_checks(uint32_t id) {
    ASSERT_TRUE(wait_until([&] {
      bool settled = false;
      with_task(id, [&](emule_task& task) {
        const part_checker& checker = task.data.checker;
        settled = checker.running.empty() && checker.pending.empty() && checker.waiting_for_write.empty();
      });
      return settled;
    }));
  }

  std::vector<source_record> sources(uint32_t id) {
    std::vector<source_record> records;
    with_task(id, [&](emule_task& task) {
      for (const uint32_t address : {HONEST, CORRUPT})
        records.emplace_back(address, is_abandoned(source_at(task, address)));
    });
    return records;
  }

  static bool ended(uint32_t id, og_task_info& info) {
    return og_get_task_info(id, &info) == SUCCESS &&
           (info.state == OG_TASK_SUCCESS || info.state == OG_TASK_FAILED);
  }

  serving_script shared;
  const std::string& content = shared.content;
};

TEST_F(EmuleDelivery, GivesUpASourceOfWrongDataAndFinishesWithTheOthers) {
  const range all{0, UNITS};
  const range before_part_1{0, emule_part_units(SIZE, 1).index};
  const struct {
    const char* what;
    std::vector<delivery> rounds;  // then the honest source, for as long as it may be asked
    uint32_t state;
    std::vector<source_record> after;
  } cases[] = {
      {"a source that spoils every part it sends",
       {{CORRUPT, all, true}, {CORRUPT, all, true}, {CORRUPT, all, true}},
       OG_TASK_SUCCESS,
       {{HONEST, false}, {CORRUPT, true}}},
      // Which of the two sent the wrong bytes is not known, so neither is blamed.
      {"an honest source that shares each failed part with the spoiler",
       {{CORRUPT, before_part_1, true},
        {HONEST, all, false},
        {CORRUPT, before_part_1, true},
        {HONEST, all, false},
        {CORRUPT, before_part_1, true},
        {HONEST, all, false}},
       OG_TASK_SUCCESS,
       {{HONEST, false}, {CORRUPT, false}}},
      {"the spoiler alone, the honest source given up before",
       {{CORRUPT, all, true}, {CORRUPT, all, true}, {CORRUPT, all, true}},
       OG_TASK_FAILED,
       {{HONEST, true}, {CORRUPT, true}}},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    const uint32_t id = start_task();
    const bool honest_gone = one.state == OG_TASK_FAILED;
    if (honest_gone) {
      with_task(id, [](emule_task& task) { source_at(task, HONEST).state = resource_state::abandoned; });
    }
    for (const delivery& round : one.rounds) deliver(id, round);
    og_task_info info{};
    for (int round = 0; round < 4 && !honest_gone && !ended(id, info); ++round) {
      deliver(id, {HONEST, all, false});
    }
    ASSERT_TRUE(wait_until([&] { return ended(id, info); }));
    EXPECT_EQ(info.state, one.state);
    if (one.state == OG_TASK_SUCCESS) {
      EXPECT_TRUE(read_file(folder / "mixed.bin") == content);
    } else {
      EXPECT_EQ(info.error_code, STATUS_CANNOT_CORRECT);
    }
    EXPECT_EQ(sources(id), one.after);
    ASSERT_EQ(og_stop_task(id), SUCCESS);
    ASSERT_EQ(og_delete_task(id), SUCCESS);
    for (const auto& file : std::filesystem::directory_iterator{folder.path()}) std::filesystem::remove(file);
  }
}

// A part that was hashed while the task knew no part hashes is judged by them once they come.
TEST_F(EmuleDelivery, JudgesThePartsHashedBeforeThePartHashesCame) {
  const range part_1 = emule_part_units(SIZE, 1);
  for (const uint32_t sender : {HONEST, CORRUPT}) {
    SCOPED_TRACE(sender == HONEST ? "a true part" : "a spoilt part");
    const uint32_t id = start_task(false);
    deliver(id, {sender, part_1, sender == CORRUPT});
    with_task(id, [&](emule_task& task) {
      EXPECT_FALSE(task.data.verified[1]);
      emule_set_part_hash(task.data, shared.part_hashes);
    });
    wait_for_checks(id);
    with_task(id, [&](emule_task& task) {
      EXPECT_EQ(task.data.verified[1], sender == HONEST);
      EXPECT_EQ(range_list_is_include(task.data.file.receiver.received, part_1), sender == HONEST);
    });
    deliver(id, {HONEST, {0, UNITS}, false});
    og_task_info info{};
    ASSERT_TRUE(wait_until([&] { return ended(id, info); }));
    EXPECT_EQ(info.state, OG_TASK_SUCCESS);
    EXPECT_TRUE(read_file(folder / "mixed.bin") == content);
    ASSERT_EQ(og_stop_task(id), SUCCESS);
    ASSERT_EQ(og_delete_task(id), SUCCESS);
    for (const auto& file : std::filesystem::directory_iterator{folder.path()}) std::filesystem::remove(file);
  }
}

// The bytes of each kind of source are told apart; a kind that an eMule task never asks is not counted.
TEST_F(EmuleDelivery, CountsTheBytesOfEachKindOfSource) {
  const uint32_t id = start_task();
  const auto source_of = [](resource_type type, resource_from from = resource_from::unspecified) {
    auto made = std::make_unique<resource>(type);
    made->from = from;
    return made;
  };
  const struct {
    std::unique_ptr<resource> source;
    uint32_t units;
  } rounds[] = {
      {source_of(resource_type::http), 1},
      {source_of(resource_type::ftp), 2},
      {source_of(resource_type::p2p), 3},
      {source_of(resource_type::p2p, resource_from::cdn_manager), 4},
      {source_of(resource_type::p2p, resource_from::partner_cdn), 5},
      {source_of(resource_type::bt), 6},
  };
  with_task(id, [&](emule_task& task) {
    uint32_t next = 0;
    for (const auto& [source, units] : rounds) {
      hand_over(task, *source, {next, units});
      next += units;
    }
    hand_over(task, source_at(task, HONEST), {next, 7});
    const emule_byte_counts& counts = emule_get_dl_bytes(task.data);
    EXPECT_EQ(counts.from_servers, 3 * DATA_UNIT_SIZE);
    EXPECT_EQ(counts.from_peers, 3 * DATA_UNIT_SIZE);
    EXPECT_EQ(counts.from_other_peers, 9 * DATA_UNIT_SIZE);
    EXPECT_EQ(counts.from_emule, 7 * DATA_UNIT_SIZE);
  });
  wait_for_checks(id);
  ASSERT_EQ(og_stop_task(id), SUCCESS);
  ASSERT_EQ(og_delete_task(id), SUCCESS);
}

// Units that a correction wants first are handed out before all others, for as long as any is missing; once
// the last is in, the dispatcher goes back to the rest of the file.
TEST_F(EmuleDelivery, HandsOutTheCorrectionsUnitsFirst) {
  const uint32_t id = start_task();
  with_task(id, [&](emule_task& task) {
    const dispatcher_data_interface data = emule_set_dispatch_interface(task.data);
    ASSERT_TRUE(data.get_priority_range);
    EXPECT_TRUE(data.get_priority_range().ranges.empty());
    task.data.corrections.priority = (range_list{{20, 3}});
    EXPECT_EQ(ds_get_needed_ranges(task.dispatch).ranges, (range_list{{20, 3}}));
    hand_over(task, source_at(task, HONEST), {20, 1});
    EXPECT_EQ(ds_get_needed_ranges(task.dispatch).ranges, (range_list{{21, 2}}));
    hand_over(task, source_at(task, HONEST), {21, 2});
    const needed_ranges after = data.get_priority_range();
    EXPECT_TRUE(after.ranges.empty());
    EXPECT_TRUE(after.redispatch);
    EXPECT_TRUE(task.data.corrections.priority.empty());
    EXPECT_EQ(ds_get_needed_ranges(task.dispatch).ranges.front().index, 0U);
  });
  wait_for_checks(id);
  ASSERT_EQ(og_stop_task(id), SUCCESS);
  ASSERT_EQ(og_delete_task(id), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
