// The statistics reports of an eMule task, built from its record and dropped at the reporter's hand-over.
#include "emule/emule_report.h"

#include <string>
#include <vector>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hex.h"
#include "platform/codecs/md4.h"
#include "platform/os/identity.h"
#include "support/files.h"
#include "support/report_packets.h"

namespace dravex::test {
namespace {

// Small enough for one part, so the task needs no hash set from a peer.
constexpr uint64_t SIZE = 20000;

TEST(EmuleReports, TellTheFilesIdsAndWhereItsBytesCameFrom) {
  set_peerid("0123456789ABCDEF");
  ASSERT_EQ(og_init(0), SUCCESS);
  const temp_dir folder;
  const md4_digest file_hash = md4_of(bytes_of("file"));
  const std::string link = "ed2k://|file|one.bin|" + std::to_string(SIZE) + "|" + str2hex(file_hash) + "|/";
  uint32_t id = 0;
  ASSERT_EQ(og_create_emule_task(link.c_str(), static_cast<uint32_t>(link.size()), folder.path().c_str(),
                                 static_cast<uint32_t>(folder.path().size()), "", 0, &id),
            SUCCESS);
  std::vector<report_packet> seen;
  std::vector<result> answers;
  // The task is used on the engine's own thread, within one posted call, so nothing else changes
  // the record between the reports. DRAVEX_TRY hands a failed lookup back as the result of the
  // call.
  ASSERT_EQ(tm_post_function([&] {
              download_task* head = nullptr;
              DRAVEX_TRY(tm_get_task_by_id(id, head));
              emule_task& task = as_emule(*head);
              reporter_watch_hand_over([&](const report_packet& packet) { seen.push_back(packet); });
              // Refused for want of a cid, and no packet may be handed over for it: three answers
              // but two packets are expected below.
              answers.push_back(reporter_emule_insert_res(task));  // without a cid
              task.data.file.cid = filled_id(1);
              task.data.file.gcid = filled_id(2);
              task.data.file.hashes = {.table = {filled_id(3)}, .table_from_hub = true};
              // Three different counts, so that a swap of two fields in the packet shows. The
              // report sends them in another order: eMule, servers, peers.
              task.data.counts = {.from_servers = 100, .from_peers = 200, .from_emule = 300};
              task.info_query_empty = true;
              answers.push_back(reporter_emule_insert_res(task));
              answers.push_back(reporter_emule_download_stat(task));
              // The watcher writes to a local vector, so it is removed before the call ends.
              reporter_watch_hand_over(nullptr);
              return SUCCESS;
            }),
            SUCCESS);
  EXPECT_EQ(answers, (std::vector<result>{REPORTER_INVALID_CID, SUCCESS, SUCCESS}));
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].command_id, 5003);
  EXPECT_EQ(seen[0].kind, reporter_kind::EMULE_INDEX);
  EXPECT_EQ(seen[1].command_id, 5005);
  const std::string command = command_of(seen[1]);
  byte_reader in{bytes_of(command)};
  // Passes over the 20 bytes ahead of the first field. From there on, texts and digests carry a
  // 32-bit length, which is what lets the reader skip them.
  in.skip(12 + 8);
  in.skip(in.le32());  // the peer id
  EXPECT_EQ(in.le32(), file_hash.size());
  EXPECT_EQ(in.array<16>(), file_hash);
  EXPECT_EQ(in.le64(), SIZE);
  for (int text = 0; text < 5; ++text) in.skip(in.le32());  // name, hashes, cid and gcid
  EXPECT_EQ(in.le64(), 300U);
  EXPECT_EQ(in.le64(), 100U);
  EXPECT_EQ(in.le64(), 200U);
  // At its end: the hub knew nothing of the file, and a last word.
  EXPECT_EQ(static_cast<uint8_t>(command[command.size() - 5]), 0);
  EXPECT_EQ(og_delete_task(id), SUCCESS);
  EXPECT_EQ(og_uninit(), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
