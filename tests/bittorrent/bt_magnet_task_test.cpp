// A magnet task's torrent from the torrent cache and from peers' metadata, with the files of the torrent
// already in place, so that the task finishes as soon as its torrent is there.
#include <filesystem>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "bittorrent/bt_task_internal.h"
#include "bittorrent/torrent_maker.h"
#include "engine/engine_call.h"
#include "platform/bytes.h"
#include "platform/codecs/hex.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

// The seed sets the contents, so torrents of different seeds get different info hashes under the
// same file name.
made_torrent make_torrent(size_t size, uint64_t seed) {
  return make_test_torrent({{"film.bin", size}}, seed);
}

class BtMagnetTask : public testing::Test {
 protected:
  BtMagnetTask() { EXPECT_EQ(og_init(0), SUCCESS); }
  // Runs before the save directory is destroyed, so the engine no longer uses it by then.
  ~BtMagnetTask() override { og_uninit(); }

  // Creates and starts the task. It returns a value, so it can only use EXPECT: after a failed
  // creation the test goes on with id 0.
  uint32_t create(const std::string& link) {
    uint32_t id = 0;
    EXPECT_EQ(og_create_bt_magnet_task(link.c_str(), static_cast<uint32_t>(link.size()), save.path().c_str(),
                                       static_cast<uint32_t>(save.path().size()), OG_NAMES_BY_DEFAULT, &id),
              SUCCESS);
    EXPECT_EQ(og_start_task(id), SUCCESS);
    return id;
  }

  static og_task_info info_of(uint32_t id) {
    og_task_info info{};
    EXPECT_EQ(og_get_task_info(id, &info), SUCCESS);
    return info;
  }

  // Waits for exactly this state: a task that ends in another one makes this false only when the
  // wait runs out.
  static bool ends_in(uint32_t id, uint32_t state) {
    return wait_until([&] { return info_of(id).state == state; });
  }

  // Only the deletion has to succeed; the stop's result is dropped, as tasks come here running,
  // finished or failed.
  static void remove(uint32_t id) {
    ignore_result(result{og_stop_task(id)});
    EXPECT_EQ(og_delete_task(id), SUCCESS);
  }

  // The setting is changed by a posted function and has to be in place before the task that should
  // use it is created. ASSERT leaves only this helper, not the test that called it.
  static void set_cache_host(const std::string& host) {
    ASSERT_EQ(tm_post_function([&] {
                bt_magnet_settings().torrent_cache_host = host;
                return SUCCESS;
              }),
              SUCCESS);
  }

  // Runs on the core thread with the magnet task of that BitTorrent task, while it has one.
  static result with_magnet(uint32_t id, const std::function<result(bt_magnet_task&)>& action) {
    // The lambda reads id and action by reference, which holds because the call gives back the
    // action's own result and so outlasts it.
    return tm_post_function([&] {
      download_task* task = nullptr;
      DRAVEX_TRY(tm_get_task_by_id(id, task));
      // The cast is unchecked, so the id must be that of a BitTorrent task. Without a magnet task
      // the answer is FAILURE, which tests can tell from BT_ERR_GENERAL for bad metadata.
      bt_magnet_task* magnet = static_cast<bt_task*>(task)->magnet.get();
      return magnet ? action(*magnet) : FAILURE;
    });
  }

  static std::string link_of(const made_torrent& made) {
    return "magnet:?xt=urn:btih:" + str2hex(made.info_hash) + "&dn=film";
  }

  [[nodiscard]] std::string torrent_path(const made_torrent& made) const {
    return save / (str2hex(made.info_hash) + ".torrent");
  }

  temp_dir save;
};

TEST_F(BtMagnetTask, TakesOnlyTheRightTorrentFromTheCache) {
  const fast_clock hurried{4};
  const made_torrent made = make_torrent(100000, 3);
  const made_torrent other = make_torrent(90000, 4);
  const std::string hash = str2hex(made.info_hash);
  // The directories are the first two and the last two of the 40 hex digits: a hash 0A1B...02FF
  // lies under 0A/FF/.
  EXPECT_EQ(bm_cache_url("cache.example", made.info_hash),
            "http://cache.example/" + hash.substr(0, 2) + "/" + hash.substr(38) + "/" + hash + ".torrent");
  nginx cache;
  // The host goes into the URL as it stands, so it can carry a port.
  set_cache_host("127.0.0.1:" + std::to_string(cache.port()));
  write_file(save / made.names[0], made.contents[0]);
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "the right torrent" : "another torrent under its name");
    // Both rounds use the same link and path, and only the contents differ. The task has to
    // compare the info hash, because the name fits either way.
    cache.put(hash.substr(0, 2) + "/" + hash.substr(38) + "/" + hash + ".torrent",
              right ? made.torrent : other.torrent);
    const uint32_t id = create(link_of(made));
    if (right) {
      ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS));
      EXPECT_EQ(read_file(torrent_path(made)), made.torrent);
    } else {
      ASSERT_TRUE(ends_in(id, OG_TASK_FAILED));
      // The link has no tracker and no peer is added, so once the cache's torrent is rejected no
      // source remains.
      EXPECT_EQ(info_of(id).error_code, BT_ERR_METADATA_FAILED);
      EXPECT_FALSE(file_exists(torrent_path(made)));
    }
    remove(id);
    // Deleting a task leaves its torrent on disk. Were it still there, the second round would find
    // the first round's torrent and its check for no file would fail.
    std::filesystem::remove(torrent_path(made));
    // Nothing of the cache download is left.
    EXPECT_TRUE(wait_until([&] { return save.entries() == std::vector<std::string>{made.names[0]}; }));
  }
  // Shows that the cache was really asked, so the outcomes above do not come from elsewhere.
  EXPECT_FALSE(cache.accesses().empty());
}

TEST_F(BtMagnetTask, DeletingItEndsItsCacheDownloadWithoutAnsweringOtherCalls) {
  const made_torrent made = make_torrent(100000, 5);
  // A cache that sends a part of a large answer and then holds the connection, so that the download has
  // written its files.
  const scripted_server cache{[&](const scripted_request&) {
    // Of the 1000000 bytes announced only 300000 are sent, so the download cannot complete and is
    // still running when the task is deleted.
    return scripted_reply{.bytes =
                              "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + random_bytes(300000)};
  }};
  set_cache_host("127.0.0.1:" + std::to_string(cache.port()));
  const uint32_t id = create(link_of(made));
  const std::string data = torrent_path(made) + ".tud";
  // Both files must exist before the deletion, or the check for an empty directory at the end
  // could pass without anything having been cleaned up.
  ASSERT_TRUE(wait_until([&] { return file_exists(data) && file_exists(data + ".cfg"); }));
  remove(id);
  // The engine takes the next calls at once, and the cache download's files go by themselves.
  const uint32_t next = create(link_of(make_torrent(1000, 6)));
  remove(next);
  // The files go some time after the deletion has returned, so this waits instead of looking once.
  EXPECT_TRUE(wait_until([&] { return save.entries().empty(); }));
}

TEST_F(BtMagnetTask, BecomesATorrentTaskOverMetadataThatVerifies) {
  const made_torrent made = make_torrent(100000, 7);
  write_file(save / made.names[0], made.contents[0]);
  const uint32_t id = create(link_of(made));  // no tracker, and no cache download in this configuration
  // Two pipes of one peer: each states the metadata size for itself before it writes.
  resource peer{resource_type::bt};
  const data_pipe liar{pipe_type::bt, peer};
  const data_pipe honest{pipe_type::bt, peer};
  std::string wrong = made.info;
  // One flipped bit keeps the length, so the size still agrees and only the hash can show the
  // difference.
  wrong[wrong.size() / 2] ^= 1;
  const auto size = static_cast<uint32_t>(made.info.size());
  EXPECT_EQ(with_magnet(id,
                        [&](bt_magnet_task& magnet) {
                          DRAVEX_TRY(bt_magnet_data_manager_set_metadata_size(magnet, liar, size));
                          return bt_magnet_data_manager_write_data(magnet, liar, 0, bytes_of(wrong));
                        }),
            BT_ERR_GENERAL);
  EXPECT_FALSE(file_exists(torrent_path(made)));
  // The magnet task must outlive the bad write: had it gone, with_magnet would answer FAILURE
  // here. The good metadata is then taken from the other pipe.
  ASSERT_EQ(with_magnet(id,
                        [&](bt_magnet_task& magnet) {
                          DRAVEX_TRY(bt_magnet_data_manager_set_metadata_size(magnet, honest, size));
                          return bt_magnet_data_manager_write_data(magnet, honest, 0, bytes_of(made.info));
                        }),
            SUCCESS);
  ASSERT_TRUE(ends_in(id, OG_TASK_SUCCESS));
  // Without trackers the announce text is empty.
  EXPECT_EQ(read_file(torrent_path(made)), "d8:announce0:4:info" + made.info + "e");
  // Deletion keeps the finished torrent and the downloaded file, and nothing else may lie beside
  // them.
  remove(id);
  EXPECT_EQ(save.entries(), (std::vector<std::string>{str2hex(made.info_hash) + ".torrent", made.names[0]}));
}

TEST_F(BtMagnetTask, FailsOnceNothingCanBringItsTorrent) {
  const made_torrent made = make_torrent(100000, 8);
  const fast_clock hurried{50};
  // The tracker's port has no tracker started on it and no peer is added by hand, so the task must
  // end by itself instead of waiting on.
  const uint32_t id = create(link_of(made) + "&tr=http%3A%2F%2F127.0.0.1%3A1%2Fannounce");
  ASSERT_TRUE(ends_in(id, OG_TASK_FAILED));
  EXPECT_EQ(info_of(id).error_code, BT_ERR_METADATA_FAILED);
  remove(id);
  // A task that failed before it had a torrent leaves no file behind.
  EXPECT_TRUE(save.entries().empty());
}

}  // namespace
}  // namespace dravex::test
