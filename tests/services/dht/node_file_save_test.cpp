// Node files written off the core thread: the newest content wins, nothing is cut, a restart takes what has
// not landed yet, and a stop in the middle of a save leaves a whole file.

#include "services/dht/node_file_save.h"

#include <gtest/gtest.h>

#include "dk_fixture.h"
#include "services/dht/dk_manager.h"
#include "services/dht/node_file.h"
#include "services/dht/routing_table.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

constexpr uint32_t LOOPBACK = 0x0100007F;  // 127.0.0.1 in network order

node_file nodes_file(char id_byte, size_t count) {
  node_file file{.own_id = std::vector<uint8_t>(20, static_cast<uint8_t>(id_byte))};
  for (size_t i = 0; i < count; ++i)
    file.entries.push_back({.ip = LOOPBACK, .port = static_cast<uint16_t>(40000 + i)});
  return file;
}

node_file stored_in(const std::string& path) {
  return read_node_file(bytes_of_text(read_file(path)), dk_kind::DHT);
}

TEST(NodeFileSave, LandsTheNewestContentOverTheOldWithoutCuttingIt) {
  dk_node node;
  const std::string path = node.folder() / "dht.cfg";
  const std::vector<uint8_t> first = write_node_file(dk_kind::DHT, nodes_file('a', 40));
  const std::vector<uint8_t> last = write_node_file(dk_kind::DHT, nodes_file('c', 3));
  node.loop().run([&] {
    dk_save_node_file(dk_kind::DHT, path, first);
    dk_save_node_file(dk_kind::DHT, path, write_node_file(dk_kind::DHT, nodes_file('b', 10)));
    dk_save_node_file(dk_kind::DHT, path, last);
    // Before any of them is on disk, a load of that path sees the newest.
    const std::vector<uint8_t>* unsaved = dk_unsaved_node_file(dk_kind::DHT, path);
    ASSERT_NE(unsaved, nullptr);
    EXPECT_EQ(*unsaved, last);
    EXPECT_EQ(dk_unsaved_node_file(dk_kind::DHT, node.folder() / "other.cfg"), nullptr);
  });
  ASSERT_TRUE(wait_until([&] { return stored_in(path).own_id == nodes_file('c', 0).own_id; }));
  // The middle save was overtaken; the last one lies over the first, whose tail the count leaves out.
  const std::string bytes = read_file(path);
  EXPECT_EQ(bytes.size(), first.size());
  EXPECT_EQ(bytes.substr(0, last.size()), std::string(last.begin(), last.end()));
  EXPECT_EQ(stored_in(path).entries.size(), 3U);
  EXPECT_TRUE(node.loop().run_until([&] { return dk_unsaved_node_file(dk_kind::DHT, path) == nullptr; }));
}

// Nodes spread over the buckets, at most two to a bucket, so that every one is taken.
void fill_table(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> id(20, static_cast<uint8_t>(i));
    id[0] = static_cast<uint8_t>(i * 13);
    ASSERT_EQ(rt_add_rout_node(dk_kind::DHT, make_k_node(id, LOOPBACK, static_cast<uint16_t>(50000 + i))),
              SUCCESS);
  }
}

TEST(NodeFileSave, ARestartDuringTheSaveKeepsTheIdentifier) {
  dk_node node;
  std::vector<uint8_t> first_id;
  std::vector<uint8_t> second_id;
  node.loop().run([&] {
    ASSERT_EQ(dk_manager_create(dk_kind::DHT), SUCCESS);
    const auto id = rt_get_local_id(dk_kind::DHT)->bytes();
    first_id.assign(id.begin(), id.end());
    dk_manager_destroy(dk_kind::DHT);
    // Nothing has been called back yet: the file is not written.
    ASSERT_EQ(dk_manager_create(dk_kind::DHT), SUCCESS);
    const auto again = rt_get_local_id(dk_kind::DHT)->bytes();
    second_id.assign(again.begin(), again.end());
  });
  EXPECT_EQ(second_id, first_id);
}

TEST(NodeFileSave, AStopDuringTheSaveLeavesAWholeFile) {
  struct stop_case {
    const char* name;
    size_t old_entries;  // of a file there before, 0 for none
  };
  for (const stop_case& each : {stop_case{"no file before", 0}, stop_case{"a longer file before", 300}}) {
    SCOPED_TRACE(each.name);
    dk_node node;
    const std::string path = node.folder() / "dht.cfg";
    if (each.old_entries != 0) {
      const std::vector<uint8_t> old = write_node_file(dk_kind::DHT, nodes_file('o', each.old_entries));
      write_file(path, std::string(old.begin(), old.end()));
    }
    std::vector<uint8_t> own_id;
    node.loop().run([&] {
      ASSERT_EQ(dk_manager_create(dk_kind::DHT), SUCCESS);
      fill_table(20);
      const auto id = rt_get_local_id(dk_kind::DHT)->bytes();
      own_id.assign(id.begin(), id.end());
      dk_manager_destroy(dk_kind::DHT);
    });
    node.stop();
    const node_file stored = stored_in(path);
    EXPECT_EQ(stored.own_id, own_id);
    EXPECT_EQ(stored.entries.size(), 20U);
  }
}

}  // namespace
}  // namespace dravex::test
