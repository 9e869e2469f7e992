/*
 * Checks the tree store through its calls and through the bytes of its files. Most expectations
 * are tree_model values compared by differences, usually once more after closing and reopening,
 * since that shows what the file really holds. Structural changes and the scheduler's saves are
 * disturbed by killing a forked child, by injected read and write errors and by patched files.
 * Time is moved by advancing the clock, not by waiting. Tests that rewrite a tree's file close the
 * tree first, so that the store does not write over the change.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "control/tree_manager/tree_file.h"
#include "control/tree_manager/tree_fixture.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/clock.h"
#include "platform/os/thread.h"
#include "support/file_faults.h"

namespace dravex::test {
namespace {

using TreeStore = tree_store_test;

// The length may be 0, so unnamed nodes and nodes without data come up as well.
std::string random_text(std::mt19937& random, size_t longest) {
  std::string text(std::uniform_int_distribution<size_t>{0, longest}(random), 'x');
  for (char& c : text) c = static_cast<char>('a' + random() % 26);
  return text;
}

// One random step on both the tree and the model.
void random_step(std::mt19937& random, uint32_t tree, tree_model& model) {
  const auto ids = model.ids();
  const auto pick = [&](bool with_root) {
    const size_t choices = ids.size() + (with_root ? 1 : 0);
    // The index one past the last identifier stands for the root: with three identifiers and the
    // root allowed, 0 to 3 are drawn and 3 means the root. Without the root, ids must not be
    // empty, or choices - 1 would wrap around.
    const size_t at = std::uniform_int_distribution<size_t>{0, choices - 1}(random);
    return at == ids.size() ? MODEL_ROOT : ids[at];
  };
  const auto as_node = [&](uint32_t id) { return id == MODEL_ROOT ? tree : id; };
  // An empty tree can only grow. Otherwise four of nine kinds create and one deletes, because a
  // delete takes a whole subtree with it.
  const int kind = ids.empty() ? 0 : static_cast<int>(random() % 9);
  switch (kind) {
    case 0:
    case 1:
    case 7:
    case 8: {
      const uint32_t parent = pick(true);
      const std::string name = random_text(random, 20);
      const std::string data = random_text(random, 40);
      uint32_t id = 0;
      ASSERT_EQ(trm_create_node_impl(tree, as_node(parent), bytes_of(name), bytes_of(data), id), SUCCESS);
      model.add(id, parent, name, data);
      break;
    }
    case 2: {
      const uint32_t id = pick(false);
      ASSERT_EQ(trm_delete_node_impl(tree, id), SUCCESS);
      model.remove(id);
      break;
    }
    case 3: {
      const uint32_t id = pick(false);
      const std::string name = random_text(random, 20);
      ASSERT_EQ(trm_set_name_impl(tree, id, bytes_of(name)), SUCCESS);
      model.nodes[id].name = name;
      break;
    }
    case 4: {
      const uint32_t id = pick(false);
      const std::string data = random_text(random, 40);
      ASSERT_EQ(trm_set_data_impl(tree, id, bytes_of(data)), SUCCESS);
      model.nodes[id].data = data;
      break;
    }
    case 5: {
      const uint32_t id = pick(false);
      const uint32_t parent = pick(true);
      const result moved = trm_set_parent_impl(tree, id, as_node(parent));
      // The new parent may be id itself or lie beneath it, which would close a loop; the store has
      // to refuse exactly these moves.
      if (model.is_below(parent, id)) {
        ASSERT_EQ(moved, INVALID_PARENT_ID);
      } else {
        ASSERT_EQ(moved, SUCCESS);
        // A move to the parent it already has succeeds without changing the order, while
        // move_under would put the node last.
        if (model.nodes[id].parent != parent) model.move_under(id, parent);
      }
      break;
    }
    default: {
      const uint32_t id = pick(false);
      const uint32_t steps = 1 + random() % 3;
      auto& siblings = model.nodes[model.nodes[id].parent].children;
      const auto at = static_cast<size_t>(std::ranges::find(siblings, id) - siblings.begin());
      // With id taken out, at is the position that would put it back where it was, so a move is an
      // insertion that many steps before or after it.
      siblings.erase(siblings.begin() + static_cast<ptrdiff_t>(at));
      if (random() % 2 == 0) {
        ASSERT_EQ(trm_move_up_impl(tree, id, steps), SUCCESS);
        // A move beyond the front stops there: from position 1, three steps up give 1 - min(1, 3)
        // = 0.
        siblings.insert(siblings.begin() + static_cast<ptrdiff_t>(at - std::min<size_t>(at, steps)), id);
      } else {
        ASSERT_EQ(trm_move_down_impl(tree, id, steps), SUCCESS);
        // A move beyond the end makes the node the last one: of five siblings four remain, so from
        // position 3 three steps down give min(6, 4) = 4.
        siblings.insert(siblings.begin() + static_cast<ptrdiff_t>(std::min(at + steps, siblings.size())), id);
      }
    }
  }
}

// The fixed seed makes a failure repeatable with the same standard library. Each round compares
// twice, once with the tree as it stands in memory and once as it comes back from the file.
TEST_F(TreeStore, AgreesWithAModelUnderRandomOperationsAndReopening) {
  std::mt19937 random{7};
  tree_model model;
  uint32_t tree = open("model.tree");
  for (int round = 0; round < 30; ++round) {
    for (int step = 0; step < 60; ++step) {
      // A failed ASSERT in random_step only leaves that function; this wrapper ends the test too,
      // before tree and model drift further apart.
      ASSERT_NO_FATAL_FAILURE(random_step(random, tree, model));
      // Passes run at steps 0, 7 and so on to 56, so the last three steps of a round meet no pass
      // and rely on the close to be saved.
      if (step % 7 == 0) {
        ASSERT_EQ(trm_scheduler(), SUCCESS);
      }
    }
    ASSERT_EQ(differences(tree, model), std::vector<std::string>{}) << "round " << round;
    ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);
    tree = open("model.tree");
    ASSERT_EQ(differences(tree, model), std::vector<std::string>{}) << "round " << round << " reopened";
  }
  // Guards against a run that passes because the tree stayed almost empty.
  EXPECT_GT(model.nodes.size(), 20U);
}

// The base tree: two parents with three children each.
tree_model build_base(uint32_t tree) {
  tree_model model;
  for (uint32_t parent_index = 0; parent_index < 2; ++parent_index) {
    uint32_t parent = 0;
    const std::string parent_name = "parent" + std::to_string(parent_index);
    EXPECT_EQ(trm_create_node_impl(tree, tree, bytes_of(parent_name), bytes_of("pd"), parent), SUCCESS);
    model.add(parent, MODEL_ROOT, parent_name, "pd");
    for (uint32_t child_index = 0; child_index < 3; ++child_index) {
      uint32_t child = 0;
      const std::string name = parent_name + "child" + std::to_string(child_index);
      EXPECT_EQ(trm_create_node_impl(tree, parent, bytes_of(name), bytes_of("cd"), child), SUCCESS);
      model.add(child, parent, name, "cd");
    }
  }
  return model;
}

// One change to interrupt. The last outcome is the completed change, and a child that was not
// killed must have reached exactly that one.
struct crash_case {
  const char* name;
  std::function<void(uint32_t tree)> change;
  std::vector<tree_model> outcomes;  // the states that a kill may leave, in order
};

bool matches_one(uint32_t tree, const std::vector<tree_model>& outcomes) {
  return std::ranges::any_of(outcomes,
                             [&](const tree_model& model) { return differences(tree, model).empty(); });
}

// Each case runs again and again on a fresh copy of the base tree, killed before its first write,
// then before its second, until the child gets through unharmed. After each run the tree must open
// in one of the listed states and still take new nodes.
TEST_F(TreeStore, SurvivesAKillAtEveryWriteOfADeleteARenameOrACreation) {
  uint32_t tree = open("base.tree");
  const tree_model base = build_base(tree);
  ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);
  const std::vector<uint32_t> parents = base.nodes.at(MODEL_ROOT).children;
  const uint32_t middle = base.nodes.at(parents[0]).children[1];

  // Deleting a parent may stop between nodes, so each step on the way is a legal state: the base,
  // one, two and three children gone in list order, then the parent too, five in all.
  std::vector<tree_model> deleting_parent{base};
  for (const uint32_t child : base.nodes.at(parents[1]).children) {
    deleting_parent.push_back(deleting_parent.back());
    deleting_parent.back().remove(child);
  }
  deleting_parent.push_back(deleting_parent.back());
  deleting_parent.back().remove(parents[1]);
  tree_model without_middle = base;
  without_middle.remove(middle);
  tree_model renamed = base;
  renamed.nodes[middle].name = "a much longer name";
  tree_model created = base;
  // Identifiers are handed out in sequence, so the next one is one above the highest, and the
  // model can be built before the node exists.
  created.add(base.ids().back() + 1, parents[0], "new", "");

  const std::vector<crash_case> cases = {
      {"delete of a middle child",
       [&](uint32_t id) { ignore_result(trm_delete_node_impl(id, middle)); },
       {base, without_middle}},
      {"delete of a parent with children",
       [&](uint32_t id) { ignore_result(trm_delete_node_impl(id, parents[1])); }, deleting_parent},
      {"rename to another length",
       [&](uint32_t id) {
         ignore_result(trm_set_name_impl(id, middle, bytes_of("a much longer name")));
         // The rename alone changes only memory; the pass is what writes, and so what can be
         // interrupted.
         ignore_result(trm_scheduler());
       },
       {base, renamed}},
      {"creation",
       [&](uint32_t id) {
         uint32_t node = 0;
         ignore_result(trm_create_node_impl(id, parents[0], bytes_of("new"), {}, node));
       },
       {base, created}},
  };
  for (const auto& [name, change, outcomes] : cases) {
    for (size_t kill_at = 0;; ++kill_at) {
      SCOPED_TRACE(std::string{name} + ", killed before write " + std::to_string(kill_at));
      // The previous run left crash.tree changed, and kill_at would count from a different start
      // without a fresh copy.
      std::filesystem::copy_file(dir / "base.tree", dir / "crash.tree",
                                 std::filesystem::copy_options::overwrite_existing);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        uint32_t id = 0;
        // A status of its own separates a failed open from a finished change. _exit also keeps the
        // child from running the parent's test code and destructors.
        if (trm_open_tree_impl("crash.tree", 1, id) != SUCCESS) _exit(2);
        size_t writes = 0;
        // Installed after the open, so only writes made by the change count. The counter rises
        // just for writes to crash.tree, and with kill_at at 0 the child dies before any of them
        // happens.
        const file_faults faults{[&](file_call& call) {
          if (call.op == file_op::WRITE && call.path.ends_with("crash.tree") && writes++ == kill_at) {
            ::kill(getpid(), SIGKILL);
          }
          return 0;
        }};
        // No close follows, so the file holds only what the change itself has written.
        change(id);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // A child ended by the signal has not exited in this sense, so finished means that kill_at
      // lies beyond the last write.
      const bool finished = WIFEXITED(status);
      if (finished) {
        ASSERT_EQ(WEXITSTATUS(status), 0);
      }

      const uint32_t reopened = open("crash.tree");
      EXPECT_TRUE(matches_one(reopened, outcomes));
      if (finished) {
        EXPECT_TRUE(differences(reopened, outcomes.back()).empty());
      }
      EXPECT_FALSE(file_exists(dir / "crash.tree.old")) << "the tree was taken for damaged";
      // And the tree goes on working: a change after the kill survives a reopening.
      const uint32_t later = create(reopened, reopened, "later");
      ASSERT_EQ(trm_close_tree_by_id(reopened), SUCCESS);
      const uint32_t again = open("crash.tree");
      std::string later_name;
      EXPECT_EQ(trm_get_name_impl(again, later, later_name), SUCCESS);
      EXPECT_EQ(later_name, "later");
      ASSERT_EQ(trm_close_tree_by_id(again), SUCCESS);
      // The limit of 100 ends the loop even if a change never stops writing.
      if (finished || kill_at > 100) break;
    }
  }
}

// A record is a 44-byte head followed by the data and then the name: the state, six zero bytes,
// seven 32-bit fields and the two lengths. Data comes before name both in the bytes and in the
// parameters.
std::string format1_record(uint16_t state, std::array<uint32_t, 7> links_and_count, std::string_view data,
                           std::string_view name) {
  byte_writer out;
  out.le16(state).zeros(6);
  for (const uint32_t field : links_and_count) out.le32(field);
  out.le32(static_cast<uint32_t>(data.size())).le32(static_cast<uint32_t>(name.size()));
  out.text(data).text(name);
  return std::string{text_of(out.written())};
}

TEST_F(TreeStore, ConvertsAFileOfTheFirstFormat) {
  byte_writer header;
  header.le16(0).le16(1).le32(0).le32(3);
  std::string file{text_of(header.written())};
  // id, parent, previous, next, first child, last child, child count
  file += format1_record(1, {1, 0, 0, 0, 2, 3, 2}, "", "");
  // State 0 marks a deleted record: the model below has no node 9, and the next identifier is
  // expected to be 4, not 10.
  file += format1_record(0, {9, 1, 0, 0, 0, 0, 0}, "gone", "gone");
  file += format1_record(1, {2, 1, 0, 3, 0, 0, 0}, "d2", "two");
  file += format1_record(1, {3, 1, 2, 0, 0, 0, 0}, "", "three");
  write_file(dir / "old.tree", file);

  const uint32_t tree = open("old.tree");
  tree_model model;
  model.add(2, MODEL_ROOT, "two", "d2");
  model.add(3, MODEL_ROOT, "three", "");
  EXPECT_EQ(differences(tree, model), std::vector<std::string>{});

  const std::string converted = read_file(dir / "old.tree");
  byte_reader in{bytes_of(converted)};
  in.skip(2);
  EXPECT_EQ(in.le16(), TREE_FORMAT_VERSION);
  // Four header bytes have been read, so this skips the rest of the header, the head of the first
  // record and 36 bytes of its fields.
  in.skip(TREE_HEADER_SIZE - 4 + RECORD_HEAD_SIZE + 36);
  EXPECT_EQ(in.le32(), 1U) << "the first record is the root";
  byte_reader second{
      bytes_of(converted).subspan(TREE_HEADER_SIZE + RECORD_PREFIX_SIZE + RECORD_HEAD_SIZE + 4)};
  EXPECT_EQ(second.le32(), FIRST_TREE_ID) << "a child of the root names it by the tree's form";

  // The verification of the 131st changing save pass accepts the converted root.
  for (uint32_t pass = 0; pass < VERIFICATION_PERIOD; ++pass) {
    // The value alternates so that each pass finds a change to save.
    ASSERT_EQ(trm_set_data_impl(tree, 3, bytes_of(pass % 2 == 0 ? "x" : "y")), SUCCESS);
    ASSERT_EQ(trm_scheduler(), SUCCESS);
  }
  // The last pass has the index VERIFICATION_PERIOD - 1, which is even for an odd period, so x was
  // written last.
  model.nodes[3].data = "x";
  EXPECT_FALSE(file_exists(dir / "old.tree.old"));
  EXPECT_EQ(create(tree, 2, "four"), 4U) << "new identifiers follow the converted ones";
  model.add(4, 2, "four", "");
  ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);
  EXPECT_EQ(differences(open("old.tree"), model), std::vector<std::string>{});
}

// The tree has to shrink enough to be worth compacting, so 55 of its 60 nodes are deleted. The
// test then goes through closing when idle, compaction, the regular backup and recovery from that
// backup, each building on the one before.
TEST_F(TreeStore, BacksUpAndCompactsWhenTheClockSaysSo) {
  uint32_t tree = open("clock.tree");
  tree_model model;
  std::vector<uint32_t> nodes;
  for (int index = 0; index < 60; ++index) {
    const std::string name = "n" + std::to_string(index);
    nodes.push_back(create(tree, tree, name, "data"));
    model.add(nodes.back(), MODEL_ROOT, name, "data");
  }
  for (int index = 0; index < 55; ++index) {
    ASSERT_EQ(trm_delete_node_impl(tree, nodes[index]), SUCCESS);
    model.remove(nodes[index]);
  }
  ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);
  const auto before = std::filesystem::file_size(dir / "clock.tree");

  tree = open("clock.tree");
  // Two waits are needed: the first pass only closes the idle file, and a later one compacts it.
  advance_clock(std::chrono::milliseconds{IDLE_CLOSE_MS + 1});
  ASSERT_EQ(trm_scheduler(), SUCCESS);
  EXPECT_EQ(std::filesystem::file_size(dir / "clock.tree"), before) << "closed, not yet compacted";
  advance_clock(std::chrono::milliseconds{COMPACTION_IDLE_MS + 1});
  ASSERT_EQ(trm_scheduler(), SUCCESS);
  const auto after = std::filesystem::file_size(dir / "clock.tree");
  // What remains is the root and the nodes n55 to n59, each with 4 bytes of data and a 3-letter
  // name.
  EXPECT_EQ(after, TREE_HEADER_SIZE + RECORD_PREFIX_SIZE + 5 * (RECORD_PREFIX_SIZE + 4 + 3));
  EXPECT_EQ(differences(tree, model), std::vector<std::string>{});

  // Counting the pass that saved the opening: every 151st pass that had something to save makes a backup.
  uint32_t passes = 1;
  // The data differs from pass to pass, since a pass without changes would not count. The upper
  // limit ends the loop if no backup ever appears.
  for (; !file_exists(dir / "clock.tree.bak") && passes < 2 * BACKUP_PERIOD; ++passes) {
    model.nodes[nodes[59]].data = "data" + std::to_string(passes % 10);
    ASSERT_EQ(trm_set_data_impl(tree, nodes[59], bytes_of(model.nodes[nodes[59]].data)), SUCCESS);
    ASSERT_EQ(trm_scheduler(), SUCCESS);
  }
  EXPECT_EQ(passes, BACKUP_PERIOD);
  ASSERT_EQ(read_file(dir / "clock.tree.bak"), read_file(dir / "clock.tree"));
  // Closed before the file is overwritten, so nothing pending can land on top of the broken bytes.
  ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);

  // A file whose header is cut short is set aside, and the backup takes its place.
  const std::string broken = "\x01\x02\x03";
  write_file(dir / "clock.tree", broken);
  tree = open("clock.tree");
  EXPECT_EQ(differences(tree, model), std::vector<std::string>{});
  EXPECT_EQ(read_file(dir / "clock.tree.old"), broken);
}

// The backup is written aside first: a link left where it goes is replaced, and what it points at is not
// written, whether that is somebody's file or a name that nothing has yet.
TEST_F(TreeStore, NeverWritesABackupThroughALinkLeftAtItsSideFile) {
  // A separate folder, so what the links point at is outside the one the store works in.
  const temp_dir elsewhere;
  const std::string theirs = std::string(1000, 'v');
  write_file(elsewhere / "theirs.txt", theirs);
  for (const char* target : {"theirs.txt", "nothing.txt"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(dir / "linked.tree.bak");
    // Removing a link removes just the link, so the target is left for the checks.
    std::filesystem::remove(dir / "linked.tree.tmp");
    std::filesystem::create_symlink(elsewhere / target, dir / "linked.tree.tmp");
    uint32_t tree = open("linked.tree");
    tree_model model;
    const uint32_t node = create(tree, tree, "node", "data");
    model.add(node, MODEL_ROOT, "node", "data");
    // Runs until the backup shows up, with new data each time so that each pass has something to
    // save.
    for (uint32_t passes = 0; !file_exists(dir / "linked.tree.bak") && passes < 2 * BACKUP_PERIOD; ++passes) {
      model.nodes[node].data = "data" + std::to_string(passes % 10);
      ASSERT_EQ(trm_set_data_impl(tree, node, bytes_of(model.nodes[node].data)), SUCCESS);
      ASSERT_EQ(trm_scheduler(), SUCCESS);
    }
    EXPECT_EQ(read_file(elsewhere / "theirs.txt"), theirs);
    EXPECT_FALSE(file_exists(elsewhere / "nothing.txt"));
    // Renaming the side file into place while it was still the link would make the backup itself a
    // link.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "linked.tree.bak"));
    ASSERT_EQ(read_file(dir / "linked.tree.bak"), read_file(dir / "linked.tree"));
    ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);

    // The backup is whole: with the tree file broken, the tree comes back from it.
    write_file(dir / "linked.tree", "\x01\x02\x03");
    tree = open("linked.tree");
    EXPECT_EQ(differences(tree, model), std::vector<std::string>{});
    // The next round has to start with an empty tree under the same name.
    ASSERT_EQ(trm_destroy_tree_impl("linked.tree"), SUCCESS);
  }
}

// Patches one field of the record of `node` in a closed tree's file.
void patch_info(const std::string& path, uint32_t record_index, uint32_t field_offset, uint32_t value) {
  std::string file = read_file(path);
  uint64_t offset = TREE_HEADER_SIZE;
  // Records follow each other without an index, so the way to one leads over all before it. Each
  // head holds the length of what comes after it at offset 4. Index 0 is the root.
  for (uint32_t index = 0; index < record_index; ++index) {
    offset += RECORD_HEAD_SIZE + byte_reader{bytes_of(file).subspan(offset + 4)}.le32();
  }
  byte_writer field;
  field.le32(value);
  // Four bytes replace four, so the file keeps its length and no other record moves.
  file.replace(offset + RECORD_HEAD_SIZE + field_offset, 4, text_of(field.written()));
  write_file(path, file);
}

TEST_F(TreeStore, TakesLoopsAndImpossibleLengthsForDamage) {
  // Offsets count from the identifier at 0: the parent is at 4, the previous sibling at 8, the
  // next at 12.
  constexpr uint32_t NEXT_FIELD = 12;
  constexpr uint32_t NAME_LENGTH_FIELD = 32;
  const std::vector<std::pair<const char*, std::pair<uint32_t, uint32_t>>> damages = {
      {"a sibling list that loops", {NEXT_FIELD, 2}},
      {"a name longer than a name can be", {NAME_LENGTH_FIELD, 600}},
  };
  for (const auto& [name, patch] : damages) {
    SCOPED_TRACE(name);
    // Clears what the round before set aside, so that finding the file below proves that this
    // round's damage was noticed.
    std::filesystem::remove(dir / "damaged.tree.old");
    uint32_t tree = open("damaged.tree");
    const uint32_t first = create(tree, tree, "first");
    create(tree, tree, "second");
    ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);
    // Record 2 is the second child, after the root and the first. The value 2 is a marker that is
    // replaced by the first child's identifier, so the list runs first, second, first without end.
    patch_info(dir / "damaged.tree", 2, patch.first, patch.second == 2 ? first : patch.second);

    tree = open("damaged.tree");
    uint32_t count = 0;
    // An empty buffer is enough only if there are no children at all.
    EXPECT_EQ(trm_get_children_impl(tree, tree, {}, count), SUCCESS);
    EXPECT_EQ(count, 0U) << "without a backup the tree starts empty";
    EXPECT_TRUE(file_exists(dir / "damaged.tree.old"));
    ASSERT_EQ(trm_destroy_tree_impl("damaged.tree"), SUCCESS);
  }
}

// A failed read says nothing about the contents, so the store must neither set the file aside nor
// start an empty tree in its place.
TEST_F(TreeStore, AReadErrorFailsTheOpenAndLeavesTheFile) {
  uint32_t tree = open("unread.tree");
  for (int index = 0; index < 20; ++index) create(tree, tree, "node " + std::to_string(index), "data");
  ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);
  const std::string before = read_file(dir / "unread.tree");
  // The number is how many reads succeed before one fails, so 0 hits the very first and 5 lets the
  // open get some way into the file.
  const std::vector<std::pair<const char*, size_t>> failures = {{"the head", 0}, {"a later record", 5}};
  for (const auto& [name, skip] : failures) {
    SCOPED_TRACE(name);
    {
      // The faults end with this block; the checks after it read the file undisturbed.
      file_faults faults;
      faults.fail(file_op::READ, "unread.tree", EIO, skip);
      EXPECT_NE(trm_open_tree_impl("unread.tree", 1, tree), SUCCESS);
      // Shows that the open got as far as the failing read and did not fail for another reason
      // before it.
      EXPECT_GT(faults.count(file_op::READ, "unread.tree"), skip);
    }
    EXPECT_EQ(read_file(dir / "unread.tree"), before) << "a file that could not be read is not damage";
    EXPECT_FALSE(file_exists(dir / "unread.tree.old"));
  }
  tree = open("unread.tree");
  std::vector<uint32_t> children(32);
  auto count = static_cast<uint32_t>(children.size());
  EXPECT_EQ(trm_get_children_impl(tree, tree, children, count), SUCCESS);
  EXPECT_EQ(count, 20U) << "once the disk reads again the tree is all there";
}

TEST_F(TreeStore, KeepsChangesThatCouldNotBeSavedForTheClose) {
  uint32_t tree = open("full.tree");
  const uint32_t node = create(tree, tree, "old name");
  // Saves the node first, so that only the rename is still waiting when writing starts to fail.
  ASSERT_EQ(trm_scheduler(), SUCCESS);
  {
    file_faults faults;
    faults.fail(file_op::WRITE, "full.tree", ENOSPC);
    uint32_t refused = 0;
    // A creation writes at once and so reports the full disk itself, while the rename below
    // succeeds in memory and meets the error only in the pass.
    EXPECT_EQ(trm_create_node_impl(tree, tree, bytes_of("never"), {}, refused), result{ENOSPC});
    ASSERT_EQ(trm_set_name_impl(tree, node, bytes_of("new name")), SUCCESS);
    EXPECT_EQ(trm_scheduler(), SUCCESS) << "the scheduler itself goes on";
  }
  // Writing works again here, and the close has to bring the rename to the file that the pass
  // could not.
  ASSERT_EQ(trm_close_tree_by_id(tree), SUCCESS);
  tree = open("full.tree");
  tree_model model;
  model.add(node, MODEL_ROOT, "new name", "");
  EXPECT_EQ(differences(tree, model), std::vector<std::string>{});
  EXPECT_EQ(create(tree, tree, "next"), node + 1) << "the refused node gave its identifier back";
}

// Builds a single chain of 20,000 levels, so a search, load or delete that called itself for each
// level would need as many stack frames.
TEST_F(TreeStore, DeepTreesNeedNoDeepStack) {
  constexpr uint32_t DEPTH = 20000;
  // Starts as a failure, so a task that never runs cannot pass. The task records its result here,
  // and the test reads it only after ka_finish_task.
  result outcome = FAILURE;
  task_thread thread;
  ASSERT_EQ(ka_create_task(
                [&] {
                  uint32_t tree = 0;
                  uint32_t top = 0;
                  outcome = trm_open_tree_impl("deep.tree", 1, tree);
                  uint32_t parent = tree;
                  for (uint32_t depth = 0; depth < DEPTH && outcome == SUCCESS; ++depth) {
                    // The new node becomes the parent of the next, so at the end parent is the
                    // deepest one.
                    outcome = trm_create_node_impl(
                        tree, parent, bytes_of(depth + 1 == DEPTH ? "bottom" : "a level"), {}, parent);
                    if (depth == 0) top = parent;
                  }
                  uint32_t found = 0;
                  // Only the last node has this name, so the search has to go down the whole
                  // chain; the capitals match because case does not count.
                  const node_query query{.name = bytes_of("BOTTOM")};
                  if (outcome == SUCCESS) outcome = trm_find_first_node_impl(tree, tree, query, found);
                  if (outcome == SUCCESS && found != parent) outcome = FAILURE;
                  if (outcome == SUCCESS) outcome = trm_close_tree_by_id(tree);
                  if (outcome == SUCCESS) outcome = trm_open_tree_impl("deep.tree", 1, tree);
                  // Deletes the whole chain by its topmost node, right after the reopening has
                  // loaded it from the file.
                  if (outcome == SUCCESS) outcome = trm_delete_node_impl(tree, top);
                },
                thread),
            SUCCESS);
  ka_finish_task(thread);
  EXPECT_EQ(outcome, SUCCESS);
}

TEST_F(TreeStore, OperationsAnswerAsTheHostExpects) {
  const uint32_t tree = open("ops.tree");
  EXPECT_EQ(open("OPS.tree"), tree) << "one tree for a path in another case";
  const uint32_t first = create(tree, tree, "Alpha abc");
  // The root takes the identifier before it, so the first node of a new tree is 2.
  EXPECT_EQ(first, 2U);
  std::vector<uint32_t> children{first};
  for (const char* name : {"two", "three", "four", "five"}) children.push_back(create(tree, tree, name));
  const uint32_t grandchild = create(tree, children[2], "xABCx", "payload");

  uint32_t unused = 0;
  EXPECT_EQ(trm_create_node_impl(tree, 999, {}, {}, unused), INVALID_PARENT_ID);
  EXPECT_EQ(create(tree, tree, "counter"), grandchild + 1) << "a refused parent took no identifier";
  EXPECT_EQ(trm_set_parent_impl(tree, children[2], grandchild), INVALID_PARENT_ID);
  EXPECT_EQ(trm_set_parent_impl(tree, grandchild, children[2]), SUCCESS);
  EXPECT_EQ(trm_delete_node_impl(tree, tree), INVALID_NODE_ID) << "the root stays";

  // Ten steps are more than there are siblings in front, so the node becomes the first.
  ASSERT_EQ(trm_move_up_impl(tree, children[1], 10), SUCCESS);
  uint32_t head = 0;
  ASSERT_EQ(trm_get_first_child_impl(tree, tree, head), SUCCESS);
  EXPECT_EQ(head, children[1]);
  std::array<uint32_t, 2> small{};
  uint32_t count = 2;
  // The refused call still reports how many there are: the five in children and the one named
  // counter.
  EXPECT_EQ(trm_get_children_impl(tree, tree, small, count), NOT_ENOUGH_BUFFER);
  EXPECT_EQ(count, 6U);

  const auto find = [&](std::string_view name, std::string_view data = {}) {
    uint32_t found = 0;
    const result code =
        trm_find_first_node_impl(tree, tree, {.name = bytes_of(name), .data = bytes_of(data)}, found);
    // Folds the identifier and the error code into one number, so that a single comparison covers
    // both.
    return code == SUCCESS ? found : code;
  };
  // The node named two now comes first but does not match; Alpha abc is next, ahead of xABCx one
  // level down.
  EXPECT_EQ(find("abc"), first) << "the first in pre-order whose name holds the pattern in any case";
  EXPECT_EQ(find("*abc"), first);
  EXPECT_EQ(find("alp*zzz"), first) << "the pattern ends before a later star";
  // An empty name pattern does not restrict the search, so the data alone decides.
  EXPECT_EQ(find("", "payload"), grandchild);
  EXPECT_EQ(find("nothing"), NODE_NOT_FOUND);
  uint32_t next = 0;
  EXPECT_EQ(trm_find_next_node_impl(tree, tree, {.name = bytes_of("abc")}, first, next), SUCCESS);
  EXPECT_EQ(next, grandchild);
  // The node to continue from has to lie under the node that is searched, and first is a sibling
  // of children[3].
  EXPECT_EQ(trm_find_next_node_impl(tree, children[3], {.name = bytes_of("abc")}, first, next),
            INVALID_CHILD);

  std::string name;
  EXPECT_EQ(trm_get_name_impl(tree, tree, name), SUCCESS);
  EXPECT_EQ(name, dir / "ops.tree") << "the root's name is its file";
}

// A plain TEST, because the fixture would already have started the module with a folder of its
// own.
TEST(TreeStorePath, ABareNameNeedsASystemFolder) {
  ASSERT_EQ(init_tree_manager_module([] { return std::string{}; }), SUCCESS);
  uint32_t tree = 0;
  EXPECT_EQ(trm_open_tree_impl("bare.tree", 1, tree), INVALID_FILE_PATH);
  ASSERT_EQ(uninit_tree_manager_module(), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
