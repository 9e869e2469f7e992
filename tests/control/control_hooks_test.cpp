#include "manager/control_hooks.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "control/control_hooks_fill.h"
#include "platform/bytes.h"
#include "support/files.h"

namespace dravex::test {
namespace {

TEST(ControlHooks, ReachTheTreeStoreByTheCallsName) {
  ASSERT_TRUE(control_hooks_filled());
  const control_hooks& hooks = manager_control_hooks();
  temp_dir dir;
  int32_t tree = 0;
  ASSERT_EQ(hooks.open_tree(dir / "hooks.tree", 1, tree), SUCCESS);
  EXPECT_LT(tree, 0);

  uint32_t node = 0;
  const tree_node_arguments create{.tree_id = tree,
                                   .other = static_cast<uint32_t>(tree),
                                   .name = bytes_of("leaf"),
                                   .data = bytes_of("xyz"),
                                   .out = &node};
  ASSERT_EQ(hooks.tree_call("create_node", create), SUCCESS);
  EXPECT_EQ(node, 2U);

  std::array<char, 512> name{};
  const tree_node_arguments get_name{.tree_id = tree, .node = node, .name_buffer = name};
  ASSERT_EQ(hooks.tree_call("get_name", get_name), SUCCESS);
  EXPECT_STREQ(name.data(), "leaf");

  uint32_t found = 0;
  const tree_node_arguments find{
      .tree_id = tree, .other = static_cast<uint32_t>(tree), .data = bytes_of("xyz"), .out = &found};
  ASSERT_EQ(hooks.tree_call("find_first_node", find), SUCCESS);
  EXPECT_EQ(found, node);

  std::array<uint32_t, 4> children{};
  uint32_t count = static_cast<uint32_t>(children.size());
  const tree_node_arguments list{
      .tree_id = tree, .node = static_cast<uint32_t>(tree), .children = children, .length = &count};
  ASSERT_EQ(hooks.tree_call("get_children", list), SUCCESS);
  EXPECT_EQ(count, 1U);
  EXPECT_EQ(children[0], node);
  EXPECT_EQ(hooks.tree_call("no_such_call", list), NOT_IMPLEMENT);
  EXPECT_EQ(hooks.close_tree(tree), SUCCESS);
}

}  // namespace
}  // namespace dravex::test
