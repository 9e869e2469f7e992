// eMule tasks inside the running engine: what the hub's file-information answer does to a task, the look for
// sources that comes every minute, and a start that fails or meets a source twice.
#include "emule/emule_task.h"

#include <array>
#include <chrono>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "core/connect_manager/admission.h"
#include "core/connect_manager/kinds.h"
#include "emule/emule_info_query.h"
#include "emule/emule_server.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "platform/asyn_frame/posted_call.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hex.h"
#include "platform/os/clock.h"
#include "support/files.h"
#include "support/waiting.h"

namespace dravex::test {

using namespace std::chrono_literals;

namespace {

constexpr uint64_t PART = 9'728'000;
constexpr uint64_t SIZE = PART + 5;

// Two parts' hashes and the file hash that they make, for a file whose bytes the tests never need.
struct two_parts {
  md4_digest a = md4_of(bytes_of("a"));
  md4_digest b = md4_of(bytes_of("b"));
  md4_digest file = [this] {
    md4_ctx ctx;
    md4_update(ctx, a);
    md4_update(ctx, b);
    return md4_finish(ctx);
  }();
};

std::string link_for(const md4_digest& hash, std::string_view tail = "/") {
  return "ed2k://|file|two.bin|" + std::to_string(SIZE) + "|" + str2hex(hash) + "|" + std::string{tail};
}

// An answer as the hub frames it, after deciphering.
std::vector<uint8_t> answer_with(uint8_t found, uint32_t record, std::span<const uint8_t> part_hashes,
                                 uint32_t gcid_length = 20) {
  byte_writer out;
  out.zeros(16).le16(0).le16(5002).u8(found).le32(record);
  out.le32(20).bytes(std::vector<uint8_t>(20, 0xA1));
  out.le32(static_cast<uint32_t>(part_hashes.size())).bytes(part_hashes);
  out.le32(20).bytes(std::vector<uint8_t>(20, 0xC1));
  out.le32(gcid_length).bytes(std::vector<uint8_t>(gcid_length, 0x61));
  out.le32(1).le32(2).le32(3);
  return out.take();
}

class EmuleTaskInEngine : public ::testing::Test {
 protected:
  EmuleTaskInEngine() { EXPECT_EQ(og_init(0), SUCCESS); }
  ~EmuleTaskInEngine() override { og_uninit(); }

  uint32_t create(const std::string& link) {
    uint32_t id = 0;
    EXPECT_EQ(create_named(link, "", id), SUCCESS);
    return id;
  }

  uint32_t create_named(const std::string& link, const std::string& name, uint32_t& id) {
    return og_create_emule_task(link.c_str(), static_cast<uint32_t>(link.size()), folder.path().c_str(),
                                static_cast<uint32_t>(folder.path().size()), name.c_str(),
                                static_cast<uint32_t>(name.size()), &id);
  }

  // Runs on the core thread with the task's record.
  void with_task(uint32_t id, const std::function<void(emule_task&)>& action) {
    EXPECT_EQ(post_and_wait(core_loop(),
                            [&] {
                              download_task* task = nullptr;
                              DRAVEX_TRY(tm_get_task_by_id(id, task));
                              action(as_emule(*task));
                              return SUCCESS;
                            }),
              SUCCESS);
  }

  temp_dir folder;
  two_parts hashes;
};

content_id filled(uint8_t byte) {
  content_id id{};
  id.fill(byte);
  return id;
}

TEST_F(EmuleTaskInEngine, TakesWhatTheHubKnowsOfItsFileButNoSetThatIsNotIts) {
  const uint32_t id = create(link_for(hashes.file));
  ASSERT_EQ(og_start_task(id), SUCCESS);
  with_task(id, [&](emule_task& task) {
    EXPECT_EQ(task.queries.info, emule_query_state::UNDER_WAY) << "the start asks the hub";

    byte_writer swapped;
    swapped.bytes(hashes.b).bytes(hashes.a);
    EXPECT_EQ(emule_notify_query_emule_info_result(task, SUCCESS, answer_with(1, 1, swapped.written())),
              SUCCESS);
    EXPECT_EQ(task.queries.info, emule_query_state::ANSWERED);
    EXPECT_EQ(task.data.file.cid, filled(0xC1));
    EXPECT_EQ(task.data.file.gcid, filled(0x61));
    sha1_digest aich{};
    aich.fill(0xA1);
    EXPECT_EQ(task.data.aich, aich);
    EXPECT_FALSE(emule_is_part_hash_valid(task.data)) << "a set that does not make the file hash";
    EXPECT_EQ(task.queries.server_hub, emule_query_state::UNDER_WAY) << "known ids start the hub queries";
    EXPECT_EQ(task.queries.peer_hub, emule_query_state::UNDER_WAY);

    byte_writer right;
    right.bytes(hashes.a).bytes(hashes.b);
    EXPECT_EQ(emule_notify_query_emule_info_result(task, SUCCESS, answer_with(1, 1, right.written())),
              SUCCESS);
    EXPECT_TRUE(emule_is_part_hash_valid(task.data));
  });
  ASSERT_EQ(og_stop_task(id), SUCCESS);
  ASSERT_EQ(og_delete_task(id), SUCCESS);
}

TEST_F(EmuleTaskInEngine, CountsAnUnreadableOrEmptyAnswerAsAFailedQuery) {
  const uint32_t id = create(link_for(hashes.file));
  const struct {
    const char* what;
    std::vector<uint8_t> answer;
    result code;
    bool empty;
  } answers[] = {
      {"the hub does not know the file", answer_with(0, 1, {}), SUCCESS, true},
      {"no record follows", answer_with(1, 0, {}), SUCCESS, true},
      {"a gcid of 16 bytes", answer_with(1, 1, {}, 16), FAILURE, false},
      {"cut short",
       [&] {
         auto cut = answer_with(1, 1, {});
         cut.resize(cut.size() - 1);
         return cut;
       }(),
       FAILURE, false},
  };
  for (const auto& one : answers) {
    SCOPED_TRACE(one.what);
    with_task(id, [&](emule_task& task) {
      task.info_query_empty = false;
      EXPECT_EQ(emule_notify_query_emule_info_result(task, SUCCESS, one.answer), one.code);
      EXPECT_EQ(task.queries.info, emule_query_state::FAILED);
      EXPECT_EQ(task.info_query_empty, one.empty);
      EXPECT_FALSE(task.data.file.cid.has_value());
    });
  }
  ASSERT_EQ(og_delete_task(id), SUCCESS);
}

TEST_F(EmuleTaskInEngine, LooksForSourcesEveryMinuteWhileRunning) {
  const uint32_t id = create(link_for(hashes.file));
  ASSERT_EQ(og_start_task(id), SUCCESS);
  with_task(id, [](emule_task& task) {
    // A source in view keeps the task from going idle while the clock leaps.
    ASSERT_EQ(cm_add_emule_resource(task.connections, {.address = 0x0100000A, .tcp_port = 4662}), SUCCESS);
    emule_init_task_manager();
    // The hub has not answered, so the next look asks it again rather than the others.
    task.queries.info = emule_query_state::FAILED;
  });
  with_task(id, [](emule_task&) {});  // the loop has passed, so the timer is armed before the clock moves
  advance_clock(1min);
  EXPECT_TRUE(wait_until([&] {
    bool asked = false;
    with_task(id, [&](emule_task& task) { asked = task.queries.info == emule_query_state::UNDER_WAY; });
    return asked;
  }));
  with_task(id, [](emule_task& task) { EXPECT_EQ(task.queries.server_hub, emule_query_state::NOT_ASKED); });

  // With the query under way the next look goes to the hubs of sources, once the connect manager takes more
  // than the origin servers that it takes as shipped.
  with_task(id, [](emule_task& task) {
    task.connections.origin_only = false;
    task.connections.servers.needs_more = true;
    task.connections.peers.needs_more = true;
  });
  advance_clock(1min);
  EXPECT_TRUE(wait_until([&] {
    bool asked = false;
    with_task(id, [&](emule_task& task) { asked = task.queries.server_hub == emule_query_state::UNDER_WAY; });
    return asked;
  }));
  with_task(id, [](emule_task& task) {
    EXPECT_EQ(task.queries.server_hub_started, 1U);
    EXPECT_EQ(task.queries.tracker, emule_query_state::UNDER_WAY);
    emule_uninit_task_manager();
  });
  ASSERT_EQ(og_stop_task(id), SUCCESS);
  ASSERT_EQ(og_delete_task(id), SUCCESS);
}

TEST_F(EmuleTaskInEngine, IsListedOnlyWhileStartedAndTakesARepeatedSourceOnce) {
  const uint32_t twice = create(link_for(hashes.file, "|sources,10.1.2.3:4662,10.1.2.3:4662|/"));
  ASSERT_EQ(og_start_task(twice), SUCCESS);
  with_task(twice, [&](emule_task& task) {
    EXPECT_EQ(emule_find_task(hashes.file), &task);
    EXPECT_EQ(emule_started_tasks().size(), 1U);
  });
  ASSERT_EQ(og_stop_task(twice), SUCCESS);
  with_task(twice, [&](emule_task&) { EXPECT_EQ(emule_find_task(hashes.file), nullptr); });
  ASSERT_EQ(og_delete_task(twice), SUCCESS);

  // A start that cannot hand its sources on leaves nothing listed behind it.
  const uint32_t failing = create(link_for(hashes.file, "|sources,10.1.2.3:4662|/"));
  with_task(failing, [](emule_task&) { register_resource_kind(resource_type::emule, {}); });
  EXPECT_NE(og_start_task(failing), SUCCESS);
  with_task(failing, [&](emule_task&) {
    EXPECT_EQ(emule_find_task(hashes.file), nullptr);
    EXPECT_TRUE(emule_started_tasks().empty());
  });
  ASSERT_EQ(og_delete_task(failing), SUCCESS);
}

TEST_F(EmuleTaskInEngine, TakesTheSourcesThatAServerFindsForItsFile) {
  const uint32_t id = create(link_for(hashes.file));
  ASSERT_EQ(og_start_task(id), SUCCESS);
  with_task(id, [&](emule_task& task) {
    for (const md4_digest& file : {hashes.file, hashes.a}) {
      byte_writer found;
      found.bytes(file).u8(2).le32(0x04030201).le16(4662).le32(0x123).le16(4663);
      ASSERT_EQ(emule_server_recv_cmd(0x42, found.written()), SUCCESS);
    }
    std::vector<std::pair<uint32_t, uint16_t>> sources;
    for (const resource_ptr& source : task.connections.peers.idle) {
      const auto& peer = static_cast<const emule_peer_resource&>(*source);
      sources.emplace_back(peer.client_id, peer.port);
    }
    EXPECT_EQ(sources, (std::vector<std::pair<uint32_t, uint16_t>>{{0x04030201, 4662}, {0x123, 4663}}))
        << "only those of its own file";
  });
  ASSERT_EQ(og_stop_task(id), SUCCESS);
  ASSERT_EQ(og_delete_task(id), SUCCESS);
}

// A link may leave the name to its creator; a name in the link is the one that counts.
TEST_F(EmuleTaskInEngine, TakesTheGivenNameWhenTheLinkHasNone) {
  const std::string nameless = "ed2k://|file||" + std::to_string(SIZE) + "|" + str2hex(hashes.file) + "|/";
  const struct {
    std::string link;
    std::string given;
    result code;
    std::string name;
  } cases[] = {
      {nameless, "given.bin", SUCCESS, "given.bin"},
      {nameless, "", EMULE_ERR_INVALID_LINK, ""},
      {nameless, "..", EMULE_ERR_INVALID_LINK, ""},
      {link_for(hashes.file), "given.bin", SUCCESS, "two.bin"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.link);
    SCOPED_TRACE(row.given);
    uint32_t id = 0;
    ASSERT_EQ(create_named(row.link, row.given, id), row.code);
    if (row.code != SUCCESS) continue;
    ASSERT_EQ(og_start_task(id), SUCCESS);
    with_task(id, [&](emule_task& task) {
      std::string taken;
      EXPECT_EQ(task.functions->get_file_name(task, taken), SUCCESS);
      EXPECT_EQ(taken, row.name);
      EXPECT_EQ(emule_final_path(task.data), folder / row.name);
    });
    ASSERT_EQ(og_stop_task(id), SUCCESS);
    ASSERT_EQ(og_delete_task(id), SUCCESS);
  }
}

// The host's size takes the room that a name too long for it needs, or else the length of the name.
TEST_F(EmuleTaskInEngine, TellsTheLengthOfItsNameWithTheName) {
  const uint32_t id = create(link_for(hashes.file));
  ASSERT_EQ(og_start_task(id), SUCCESS);
  std::array<char, 64> name{};
  uint32_t size = 7;
  EXPECT_EQ(og_get_task_file_name(id, name.data(), &size), DT_ERR_BUFFER_NOT_ENOUGH);
  EXPECT_EQ(size, 8U);
  size = static_cast<uint32_t>(name.size());
  EXPECT_EQ(og_get_task_file_name(id, name.data(), &size), SUCCESS);
  EXPECT_STREQ(name.data(), "two.bin");
  EXPECT_EQ(size, 7U);
  ASSERT_EQ(og_stop_task(id), SUCCESS);
  ASSERT_EQ(og_delete_task(id), SUCCESS);
}

// The task is known by the hub's ids once the hub has named them, and not before: its own data gives none,
// as an eMule file's blocks are never hashed.
TEST_F(EmuleTaskInEngine, IsKnownByTheHubsIdsOnceTheHubAnswered) {
  const uint32_t id = create(link_for(hashes.file));
  ASSERT_EQ(og_start_task(id), SUCCESS);
  with_task(id, [&](emule_task& task) {
    content_id gcid{};
    content_id cid{};
    EXPECT_EQ(emule_get_task_gcid(task, gcid), DT_ERR_INVALID_GCID);
    EXPECT_EQ(emule_get_task_cid(task, cid), DT_ERR_GETTING_CID);
    EXPECT_FALSE(tm_is_task_exist(filled(0x61)));
    EXPECT_FALSE(emule_get_calc_gcid(task.data));
    EXPECT_TRUE(emule_get_bcids(task.data).empty());
    EXPECT_FALSE(emule_get_mdzarnik(task.data));

    ASSERT_EQ(emule_notify_query_emule_info_result(task, SUCCESS, answer_with(1, 1, {})), SUCCESS);
    EXPECT_EQ(emule_get_task_gcid(task, gcid), SUCCESS);
    EXPECT_EQ(gcid, filled(0x61));
    EXPECT_EQ(emule_get_task_cid(task, cid), SUCCESS);
    EXPECT_EQ(cid, filled(0xC1));
    EXPECT_EQ(emule_get_shub_cid(task.data), filled(0xC1));
    EXPECT_TRUE(tm_is_task_exist(filled(0x61)));
    EXPECT_FALSE(tm_is_task_exist(filled(0x62)));
  });
  ASSERT_EQ(og_stop_task(id), SUCCESS);
  ASSERT_EQ(og_delete_task(id), SUCCESS);
}

TEST_F(EmuleTaskInEngine, ReportsProgressOnlyWhileRunning) {
  const uint32_t id = create(link_for(hashes.file));
  with_task(id, [](emule_task& task) { EXPECT_EQ(emule_update_task_info(task), DT_ERR_TASK_NOT_RUNNING); });
  ASSERT_EQ(og_start_task(id), SUCCESS);
  with_task(id, [](emule_task& task) {
    ASSERT_EQ(cm_add_emule_resource(task.connections, {.address = 0x0100000A, .tcp_port = 4662}), SUCCESS);
    EXPECT_EQ(emule_update_task_info(task), SUCCESS);
    EXPECT_EQ(task.file_size, SIZE);
  });
  ASSERT_EQ(og_stop_task(id), SUCCESS);
  with_task(id, [](emule_task& task) { EXPECT_EQ(emule_update_task_info(task), DT_ERR_TASK_NOT_RUNNING); });
  ASSERT_EQ(og_delete_task(id), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
