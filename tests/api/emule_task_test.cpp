// eMule tasks through the manager, fed by a server that the host adds: the file ends under the link's name,
// and only once every part has matched the link's MD4 hashes.
#include <filesystem>
#include <string>
#include <vector>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/codecs/hex.h"
#include "platform/codecs/md4.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

constexpr uint64_t PART = 9'728'000;

// The link that an independent tool writes for the file, and the part hashes that a link may carry.
std::string ed2k_link_of(const std::string& path, const std::string& content, bool with_part_hashes = false) {
  const command_outcome made = run_command({"rhash", "--ed2k-link", path});
  EXPECT_EQ(made.exit_code, 0) << made.output;
  std::string link = made.output.substr(0, made.output.find_first_of("\r\n"));
  if (!with_part_hashes || !link.ends_with("|/")) return link;
  std::string hashes = "p=";
  for (uint64_t at = 0; at < content.size(); at += PART) {
    if (at != 0) hashes += ':';
    hashes += str2hex(md4_of(bytes_of(std::string_view{content}.substr(at, PART))));
  }
  return link.insert(link.size() - 1, hashes + "|");
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

class EmuleTask : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(quib_init(state_.path().c_str(), static_cast<uint32_t>(state_.path().size())), 0u);
  }
  void TearDown() override { EXPECT_EQ(quib_uninit(), 0u); }

  uint32_t create(const std::string& link) {
    ogm_create_task_param param{.type = OGM_TASK_EMULE};
    param.file_path = folder.path().c_str();
    param.file_path_length = static_cast<uint32_t>(folder.path().size());
    param.url = link.c_str();
    param.url_length = static_cast<uint32_t>(link.size());
    uint32_t id = 0;
    EXPECT_EQ(quib_create_task(&param, &id), 0u) << link;
    return id;
  }

  void add_server(uint32_t id, const std::string& url) {
    ogm_server_resource added{
        .file_index = 0xFFFFFFFF, .url = url.c_str(), .url_length = static_cast<uint32_t>(url.size())};
    EXPECT_EQ(ogm_add_server_resource(id, &added), 0u);
  }

  ogm_task_info info_of(uint32_t id) {
    ogm_task_info info{};
    EXPECT_EQ(quib_get_task_info(id, &info), 0u);
    return info;
  }

  // Waits for the end, and answers the manager's last word on the task.
  ogm_task_info finish(uint32_t id) {
    ogm_task_info info{};
    EXPECT_TRUE(wait_until([&] {
      info = info_of(id);
      return info.state == OGM_STATE_SUCCESS || info.state == OGM_STATE_FAILED;
    }));
    return info;
  }

  fast_clock clock{8};
  temp_dir state_;
  temp_dir source;
  temp_dir folder;
  nginx server;
};

TEST_F(EmuleTask, DeliversFilesOfEverySizeUnderTheLinksName) {
  for (const uint64_t size : {uint64_t{1}, PART - 1, PART, PART + 1, 2 * PART + 1}) {
    for (const bool with_part_hashes : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (with_part_hashes ? " with part hashes" : ""));
      const std::string name = "file-" + std::to_string(size) + (with_part_hashes ? "-p" : "") + ".bin";
      const std::string content = random_bytes(size, size + with_part_hashes);
      write_file(source / name, content);
      const uint32_t id = create(ed2k_link_of(source / name, content, with_part_hashes));
      add_server(id, server.put(name, content));
      const ogm_task_info info = finish(id);
      EXPECT_EQ(info.state, OGM_STATE_SUCCESS) << info.fail_code;
      EXPECT_TRUE(read_file(folder / name) == content);
    }
  }
  std::vector<std::string> expected;
  for (const std::string& name : names_in(source.path())) expected.push_back(name);
  EXPECT_EQ(names_in(folder.path()), expected);
}

}  // namespace
}  // namespace dravex::test
