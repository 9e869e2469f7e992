// A scratch folder with the tree store started in it, and a plain model of a tree to compare trees with.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/tree_manager/tree_manager.h"
#include "support/files.h"

namespace dravex::test {

inline constexpr uint32_t MODEL_ROOT = 0;

struct model_node {
  uint32_t parent = MODEL_ROOT;
  std::vector<uint32_t> children;
  std::string name;
  std::string data;
};

// What a tree should hold: node identifiers as the store gives them, the root under MODEL_ROOT.
struct tree_model {
  std::map<uint32_t, model_node> nodes{{MODEL_ROOT, {}}};

  void add(uint32_t id, uint32_t parent, std::string name, std::string data);
  void remove(uint32_t id);
  void move_under(uint32_t id, uint32_t parent);
  [[nodiscard]] bool is_below(uint32_t id, uint32_t ancestor) const;
  [[nodiscard]] std::vector<uint32_t> ids() const;
};

// Every difference between the open tree and the model, as a list of texts.
std::vector<std::string> differences(uint32_t tree_id, const tree_model& model);

class tree_store_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  uint32_t open(const std::string& name, uint32_t mode = 1);
  uint32_t create(uint32_t tree, uint32_t parent, std::string_view name, std::string_view data = {});

  temp_dir dir;
};

}  // namespace dravex::test
