// A tree store file, which a crash, a full disk or another program may have left in any state. Opening it
// must give a tree that can be walked to its end, or a fresh one.
#include <algorithm>
#include <string>

#include "control/tree_manager/tree_manager.h"
#include "fuzz_input.h"
#include "scratch_files.h"

using namespace dravex;

namespace {

constexpr uint32_t ROOT = 0;
constexpr uint32_t READ_WRITE = 1;
constexpr uint32_t MAX_NODES = 10000;  // far more than an input of a fuzzer's size can hold

// Visits every node once; a loop in the links would run past the limit.
void walk(uint32_t tree, uint32_t node, uint32_t& visited) {
  std::string name;
  ignore_result(trm_get_name_impl(tree, node, name));
  uint32_t length = 0;
  ignore_result(trm_get_data_impl(tree, node, {}, length));
  uint32_t child = 0;
  for (result code = trm_get_first_child_impl(tree, node, child); code == SUCCESS;
       code = trm_get_next_brother_impl(tree, child, child)) {
    DRAVEX_FUZZ_EXPECT(++visited < MAX_NODES);
    walk(tree, child, visited);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::scratch_folder folder;
  const std::string path = folder.hold("fuzz.tree", data, size);
  if (init_tree_manager_module([] { return folder.path(); }) != SUCCESS) std::abort();
  uint32_t tree = 0;
  if (trm_open_tree_impl(path, READ_WRITE, tree) == SUCCESS) {
    uint32_t visited = 0;
    walk(tree, ROOT, visited);
    uint32_t node = 0;
    ignore_result(
        trm_create_node_impl(tree, ROOT, fuzz::bytes_of(data, std::min<size_t>(size, 8)), {}, node));
  }
  ignore_result(uninit_tree_manager_module());
  return 0;
}
