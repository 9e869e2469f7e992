// A magnet task's metadata from a real seeder, with the origin-only setting cleared inside the engine. The
// torrent's file is in place already, so the task finishes as soon as the torrent file is made.
#include <filesystem>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "bittorrent/bt_task.h"
#include "bittorrent/bt_task_fixture.h"
#include "bittorrent/torrent_maker.h"
#include "core/connect_manager/settings.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "formats/torrent_parser.h"
#include "platform/codecs/hex.h"
#include "platform/os/address.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/network.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

class BtMagnetPeers : public testing::Test {
 protected:
  BtMagnetPeers() {
    EXPECT_EQ(og_init(0), SUCCESS);
    admit_peers();
  }
  // The engine goes down in the destructor's body, before the members are destroyed, so both
  // directories outlast it.
  ~BtMagnetPeers() override { og_uninit(); }

  static og_task_info info_of(uint32_t id) {
    og_task_info info{};
    EXPECT_EQ(og_get_task_info(id, &info), SUCCESS);
    return info;
  }

  // The seeder serves from one directory and the task saves to the other, so neither sees the
  // other's files.
  temp_dir source;
  temp_dir save;
};

TEST_F(BtMagnetPeers, TakesTheMetadataFromASeederThatSpeaksTheExtension) {
  // Pieces of 16 KiB over 20 MB: metadata of two pieces.
  const made_torrent made = make_test_torrent({{"film.bin", 20'000'000}}, 31);
  // 20000000 bytes make 1221 pieces, whose 20-byte hashes alone take 24420 bytes. That is more
  // than one 16384-byte metadata piece holds, so the task has to join two.
  ASSERT_GT(made.info.size(), 16384U);
  write_file(source / "film.bin", made.contents[0]);
  write_file(source / "film.torrent", made.torrent);
  write_file(save / "film.bin", made.contents[0]);
  const uint16_t port = free_port();
  // DHT, local discovery and peer exchange are off, so the seeder is not found by those ways. A
  // seed ratio of 0.0 keeps it seeding however much it has sent, and it takes the file as complete
  // without checking hashes.
  const child_process seeder{
      {find_program("aria2c"), "--dir=" + source.path(), "--seed-ratio=0.0", "--bt-seed-unverified=true",
       "--check-integrity=false", "--listen-port=" + std::to_string(port), "--enable-dht=false",
       "--bt-enable-lpd=false", "--enable-peer-exchange=false", "--summary-interval=0", "--quiet=true",
       "--bt-tracker-connect-timeout=1", "--peer-id-prefix=-UT2210-", source / "film.torrent"}};
  ASSERT_TRUE(wait_until_listening(port));

  // The tracker is on a local port where no tracker was started, so it brings no peer. It is there
  // to show up in the torrent's announce text.
  const std::string link =
      "magnet:?xt=urn:btih:" + str2hex(made.info_hash) + "&tr=http%3A%2F%2F127.0.0.1%3A1%2Fannounce";
  uint32_t id = 0;
  ASSERT_EQ(og_create_bt_magnet_task(link.c_str(), static_cast<uint32_t>(link.size()), save.path().c_str(),
                                     static_cast<uint32_t>(save.path().size()), OG_NAMES_BY_DEFAULT, &id),
            SUCCESS);
  ASSERT_EQ(og_start_task(id), SUCCESS);
  // The peer is added inside the engine through a posted function, whose result comes back to this
  // thread. A failed task lookup therefore fails the assertion too.
  ASSERT_EQ(tm_post_function([id, port] {
              download_task* task = nullptr;
              DRAVEX_TRY(tm_get_task_by_id(id, task));
              return bt_add_bt_peer_resource(*task, *ka_inet_aton("127.0.0.1"), port);
            }),
            SUCCESS);
  ASSERT_TRUE(wait_until([&] { return info_of(id).state == OG_TASK_SUCCESS; }, std::chrono::seconds{120}))
      << info_of(id).state << " " << info_of(id).error_code;

  // The torrent holds the seeder's metadata as it came, behind the link's tracker.
  const std::string torrent = read_file(save / (str2hex(made.info_hash) + ".torrent"));
  // Each tracker is closed by a semicolon, which counts in the length: the text is 28 bytes and is
  // written as 28: followed by it. The info bytes must follow unchanged, since the info hash is
  // taken over them.
  const std::string announce = "http://127.0.0.1:1/announce;";
  EXPECT_EQ(torrent,
            "d8:announce" + std::to_string(announce.size()) + ":" + announce + "4:info" + made.info + "e");
  EXPECT_EQ(save.entries(), (std::vector<std::string>{str2hex(made.info_hash) + ".torrent", "film.bin"}));
  EXPECT_EQ(og_stop_task(id), SUCCESS);
  EXPECT_EQ(og_delete_task(id), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
