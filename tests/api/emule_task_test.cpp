// eMule tasks through the manager, fed by a server that the host adds: the file ends under the link's name,
// and only once every part has matched the link's MD4 hashes.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/codecs/hex.h"
#include "platform/codecs/md4.h"
#include "support/child_process.h"
#include "support/file_faults.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/scripted_server.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

using namespace std::chrono_literals;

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

  uint32_t create(const std::string& link, const std::string& name = {}) {
    ogm_create_task_param param{.type = OGM_TASK_EMULE};
    param.file_path = folder.path().c_str();
    param.file_path_length = static_cast<uint32_t>(folder.path().size());
    if (!name.empty()) {
      param.file_name = name.c_str();
      param.file_name_length = static_cast<uint32_t>(name.size());
    }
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

// A link may leave the name to the creator of the task.
TEST_F(EmuleTask, DeliversALinkWithoutANameUnderTheGivenOne) {
  const std::string content = random_bytes(PART + 1, 30);
  write_file(source / "served.bin", content);
  std::string link = ed2k_link_of(source / "served.bin", content);
  link.replace(link.find("served.bin"), std::string_view{"served.bin"}.size(), "");
  const std::string name = "given.bin";
  const uint32_t id = create(link, name);
  add_server(id, server.put("served.bin", content));
  const ogm_task_info info = finish(id);
  EXPECT_EQ(info.state, OGM_STATE_SUCCESS) << info.fail_code;
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{name});
  EXPECT_TRUE(read_file(folder / name) == content);
}

// Serves the file with one byte flipped: the first time that it is asked for, or every time until it is told
// to serve the file as it is.
class flipping_server {
 public:
  flipping_server(std::string content, uint64_t at, bool always)
      : content_{std::move(content)},
        at_{at},
        always_{always},
        server_{[this](const scripted_request& request) { return reply(request); }} {}

  [[nodiscard]] std::string url() const { return server_.url("/file.bin"); }
  [[nodiscard]] bool flipped() const { return flips_ > 0; }
  void serve_as_it_is() { always_ = false; }

 private:
  scripted_reply reply(const scripted_request& request) {
    const uint64_t start = request.range_start();
    const std::string range = request.field("Range").value_or("");
    const size_t dash = range.find('-');
    const uint64_t end = dash == std::string::npos || dash + 1 == range.size()
                             ? content_.size()
                             : std::stoull(range.substr(dash + 1)) + 1;
    if (start <= at_ && at_ < end && (always_ || flips_ == 0)) {
      ++flips_;
      std::string bad = content_;
      bad[at_] = static_cast<char>(bad[at_] ^ 0x5A);
      return honest_reply(request, bad);
    }
    return honest_reply(request, content_);
  }

  std::string content_;
  uint64_t at_;
  std::atomic<bool> always_;
  std::atomic<uint32_t> flips_{0};
  scripted_server server_;
};

// Without part hashes only the whole file can be checked: all of it is fetched again, from another source
// first. A task that fails keeps nothing that it knows to be wrong, so that its resume asks a server again.
TEST_F(EmuleTask, RecoversFromABadPartAndNeverFinishesWithOne) {
  const std::string content = random_bytes(2 * PART + 1, 7);
  write_file(source / "flip.bin", content);
  const struct {
    const char* what;
    uint64_t at;
    bool always;
    bool beside_an_honest_source;
  } cases[] = {
      {"once in the last part", 2 * PART, false, false},
      {"once in a unit that two parts share", PART - 10, false, false},
      {"every time", PART + 5, true, false},
      {"every time, beside an honest source", PART + 5, true, true},
  };
  for (const bool with_part_hashes : {true, false}) {
    const std::string link = ed2k_link_of(source / "flip.bin", content, with_part_hashes);
    for (const auto& [what, at, always, beside_an_honest_source] : cases) {
      SCOPED_TRACE(std::string{what} + (with_part_hashes ? ", with part hashes" : ""));
      flipping_server bad{content, at, always};
      const uint32_t id = create(link);
      add_server(id, bad.url());
      if (beside_an_honest_source) {
        // Joined once the bad data is on its way, so that the honest source cannot take it all first.
        ASSERT_TRUE(wait_until([&] { return bad.flipped(); }));
        add_server(id, server.put("flip.bin", content));
      }
      ogm_task_info info = finish(id);
      EXPECT_TRUE(bad.flipped());
      if (beside_an_honest_source && !with_part_hashes && info.state == OGM_STATE_FAILED) {
        // Without part hashes a wrong file cannot be pinned on one source: an honest source that sent some of
        // each failing copy shares the blame. What matters is that nothing wrong is ever called finished.
        EXPECT_EQ(info.fail_code, 102u);
        EXPECT_FALSE(file_exists(folder / "flip.bin"));
        ASSERT_EQ(quib_destroy_task(id, 1), 0u);
        EXPECT_TRUE(wait_until([&] { return !file_exists(folder / "flip.bin.tud"); }));
        continue;
      }
      if (always && !beside_an_honest_source) {
        EXPECT_EQ(info.state, OGM_STATE_FAILED);
        EXPECT_EQ(info.fail_code, 102u);
        EXPECT_FALSE(file_exists(folder / "flip.bin"));
        bad.serve_as_it_is();
        ASSERT_EQ(quib_resume_task(id), 0u);
        info = finish(id);
      }
      EXPECT_EQ(info.state, OGM_STATE_SUCCESS) << info.fail_code;
      EXPECT_TRUE(file_exists(folder / "flip.bin") && read_file(folder / "flip.bin") == content);
      ASSERT_EQ(quib_destroy_task(id, 1), 0u);
      EXPECT_TRUE(wait_until([&] { return !file_exists(folder / "flip.bin.tud"); }));
      std::filesystem::remove(folder / "flip.bin");
    }
  }
}

// A link whose hashes no data can match fails once its sources have sent the file a few times, also for a
// kind of file whose blocks the core may exempt from checks: an eMule file is only ever finished whole and
// verified.
TEST_F(EmuleTask, FailsWhenTheLinksHashesFitNoData) {
  const struct {
    uint64_t size;
    const char* name;
  } cases[] = {
      {70000, "false.bin"}, {70000, "false.avi"}, {PART - 1, "false.mkv"}, {2 * PART + 1, "false.mkv"}};
  for (const auto& [size, name] : cases) {
    SCOPED_TRACE(std::string{name} + ", " + std::to_string(size) + " bytes");
    const std::string content = random_bytes(size, 40);
    const std::string other = random_bytes(size, 41);
    write_file(source / name, other);
    // The other file's hashes, which agree with each other, under the name of the file that is served.
    const uint32_t id = create(ed2k_link_of(source / name, other, true));
    add_server(id, server.put(name, content));
    const ogm_task_info info = finish(id);
    EXPECT_EQ(info.state, OGM_STATE_FAILED);
    EXPECT_EQ(info.fail_code, 102u);
    EXPECT_FALSE(file_exists(folder / name));
    ASSERT_EQ(quib_destroy_task(id, 1), 0u);
  }
}

TEST_F(EmuleTask, TrustsNoHashSetThatIsNotTheFiles) {
  const std::string content = random_bytes(PART + 1000, 9);
  const std::string other = random_bytes(PART + 1000, 10);
  write_file(source / "right.bin", content);
  write_file(source / "other.bin", other);
  const std::string right_link = ed2k_link_of(source / "right.bin", content);
  // The other file's part hashes, under the right file's name, size and hash.
  std::string other_link = ed2k_link_of(source / "other.bin", other, true);
  const std::string hashes = other_link.substr(other_link.find("|p="));
  const std::string lying = right_link.substr(0, right_link.size() - 1) + hashes.substr(1);

  // The server has the right file: the set is dropped and the file is checked against its hash.
  uint32_t id = create(lying);
  add_server(id, server.put("right.bin", content));
  EXPECT_EQ(finish(id).state, OGM_STATE_SUCCESS);
  EXPECT_TRUE(read_file(folder / "right.bin") == content);
  ASSERT_EQ(quib_destroy_task(id, 0), 0u);

  // The server has the file that the set describes, which is not the file of the link.
  std::filesystem::remove(folder / "right.bin");
  id = create(lying);
  add_server(id, server.put("other-as-right.bin", other));
  const ogm_task_info info = finish(id);
  EXPECT_EQ(info.state, OGM_STATE_FAILED);
  EXPECT_EQ(info.fail_code, 102u);
  EXPECT_FALSE(file_exists(folder / "right.bin"));
}

TEST_F(EmuleTask, WritesNothingOutsideTheSavePath) {
  const temp_dir outer;
  const std::string save = outer / "save";
  std::filesystem::create_directory(save);
  const std::string content = random_bytes(5000, 3);
  const std::string url = server.put("hostile.bin", content);
  const std::string hash = [&] {
    write_file(source / "hostile.bin", content);
    const std::string link = ed2k_link_of(source / "hostile.bin", content);
    return link.substr(link.find("|5000|") + 6, 32);
  }();
  for (const std::string& name :
       std::vector<std::string>{"../escaped.bin", "%2E%2E/escaped.bin", "..%2Fescaped.bin", "a.b/../../c",
                                std::string(503, 'n') + ".bin", "/etc/passwd"}) {
    SCOPED_TRACE(name.substr(0, 40));
    const std::string link =
        std::string{"ed2k://|file|"}.append(name).append("|5000|").append(hash).append("|/");
    ogm_create_task_param param{.type = OGM_TASK_EMULE};
    param.file_path = save.c_str();
    param.file_path_length = static_cast<uint32_t>(save.size());
    param.url = link.c_str();
    param.url_length = static_cast<uint32_t>(link.size());
    uint32_t id = 0;
    if (quib_create_task(&param, &id) != 0u) continue;
    add_server(id, url);
    finish(id);
    ASSERT_EQ(quib_destroy_task(id, 0), 0u);
  }
  EXPECT_EQ(names_in(outer.path()), std::vector<std::string>{"save"});
  for (const std::string& name : names_in(save)) {
    EXPECT_LE(name.size(), 498u);
    EXPECT_TRUE(read_file(std::string{save}.append("/").append(name)) == content) << name;
  }
}

TEST_F(EmuleTask, ContinuesAfterARestartAndVerifiesWhatWasThere) {
  nginx slow{"location /slow/ { alias files/; limit_rate 8m; }"};
  const std::string content = random_bytes(3 * PART, 12);
  write_file(source / "resumed.bin", content);
  const std::string link = ed2k_link_of(source / "resumed.bin", content, true);
  slow.put("resumed.bin", content);
  uint32_t id = create(link);
  add_server(id, slow.url("slow/resumed.bin"));
  ASSERT_TRUE(wait_until([&] {
    const ogm_task_info info = info_of(id);
    return info.downloaded_size > PART + PART / 2 || info.state == OGM_STATE_SUCCESS;
  }));
  ASSERT_EQ(info_of(id).state, OGM_STATE_RUNNING);
  ASSERT_EQ(quib_uninit(), 0u);
  ASSERT_TRUE(file_exists(folder / "resumed.bin.tud.cfg"));

  ASSERT_EQ(quib_init(state_.path().c_str(), static_cast<uint32_t>(state_.path().size())), 0u);
  EXPECT_EQ(info_of(id).state, OGM_STATE_PAUSED);
  ASSERT_EQ(quib_resume_task(id), 0u);
  EXPECT_EQ(finish(id).state, OGM_STATE_SUCCESS);
  EXPECT_TRUE(read_file(folder / "resumed.bin") == content);
  EXPECT_FALSE(file_exists(folder / "resumed.bin.tud"));
  EXPECT_FALSE(file_exists(folder / "resumed.bin.tud.cfg"));
}

// The files that another file of that name and size left load, but their data fails the file's hash.
TEST_F(EmuleTask, DropsWhatAnotherFileOfTheSameNameLeft) {
  // Slow enough that the first file is still partial when its progress, refreshed once a second, is seen.
  nginx slow{"location /slow/ { alias files/; limit_rate 1m; }"};
  const std::string content = random_bytes(2 * PART + 1, 26);
  const std::string other = random_bytes(2 * PART + 1, 27);
  write_file(source / "same.bin", other);
  slow.put("same.bin", other);
  const uint32_t left = create(ed2k_link_of(source / "same.bin", other));
  add_server(left, slow.url("slow/same.bin"));
  ASSERT_TRUE(wait_until([&] { return info_of(left).downloaded_size > PART; }));
  ASSERT_EQ(quib_destroy_task(left, 0), 0u);
  ASSERT_TRUE(wait_until([&] { return file_exists(folder / "same.bin.tud.cfg"); }));

  write_file(source / "same.bin", content);
  const uint32_t id = create(ed2k_link_of(source / "same.bin", content));
  add_server(id, server.put("same.bin", content));
  const ogm_task_info info = finish(id);
  EXPECT_EQ(info.state, OGM_STATE_SUCCESS) << info.fail_code;
  EXPECT_TRUE(file_exists(folder / "same.bin") && read_file(folder / "same.bin") == content);
}

TEST_F(EmuleTask, StartsAfreshFromFilesThatDoNotLoad) {
  const std::string content = random_bytes(PART + 5, 21);
  write_file(source / "junk.bin", content);
  write_file(folder / "junk.bin.tud", std::string(PART + 5, 'j'));
  write_file(folder / "junk.bin.tud.cfg", "not a progress file");
  const uint32_t id = create(ed2k_link_of(source / "junk.bin", content, true));
  add_server(id, server.put("junk.bin", content));
  EXPECT_EQ(finish(id).state, OGM_STATE_SUCCESS);
  EXPECT_TRUE(read_file(folder / "junk.bin") == content);
}

TEST_F(EmuleTask, DeletesATaskWhoseFileIsClosing) {
  const std::string content = random_bytes(2 * PART + 1, 22);
  write_file(source / "closing.bin", content);
  const std::string link = ed2k_link_of(source / "closing.bin", content, true);
  const std::string url = server.put("closing.bin", content);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const uint32_t id = create(link);
    add_server(id, url);
    ASSERT_TRUE(wait_until([&] {
      const ogm_task_info info = info_of(id);
      return info.downloaded_size == content.size() || info.state != OGM_STATE_RUNNING;
    }));
    ASSERT_EQ(quib_destroy_task(id, 0), 0u);
    if (file_exists(folder / "closing.bin")) {
      EXPECT_TRUE(read_file(folder / "closing.bin") == content);
      std::filesystem::remove(folder / "closing.bin");
    }
  }
}

TEST_F(EmuleTask, KeepsItsDataWhenTheNameIsTakenAtTheEnd) {
  const std::string content = random_bytes(70000, 23);
  write_file(source / "taken.bin", content);
  const uint32_t id = create(ed2k_link_of(source / "taken.bin", content));
  // Another file of that name, but not of that size, is no finished download.
  write_file(folder / "taken.bin", "somebody else's");
  add_server(id, server.put("taken.bin", content));
  const ogm_task_info info = finish(id);
  EXPECT_EQ(info.state, OGM_STATE_FAILED);
  EXPECT_EQ(info.fail_code, 17u);
  EXPECT_EQ(read_file(folder / "taken.bin"), "somebody else's");
  EXPECT_TRUE(read_file(folder / "taken.bin.tud") == content);
  EXPECT_TRUE(file_exists(folder / "taken.bin.tud.cfg"));
}

// A file of the link's name and size is the finished download only when its parts verify where it lies, and
// the task then asks no one for data. Anything else of that size is somebody's own file: it stays as it is,
// and the name is reported as taken. Links with and without part hashes, a one-part file and one of exact
// parts (whose set has the hash of an empty last part) each take another way to the verdict.
TEST_F(EmuleTask, FinishesAFileFoundUnderItsNameOnlyWhenItVerifies) {
  const struct {
    uint64_t size;
    bool with_part_hashes;
  } cases[] = {{70000, false}, {2 * PART + 4321, true}, {2 * PART + 4321, false}, {PART, false}};
  // The task's last word on the file under the name; the task then goes, so that the next may fetch it.
  // The check is held up, so that whatever the task would fetch meanwhile has the time to show.
  const file_faults slow_check{[](file_call& call) {
    if (call.op == file_op::READ && call.path.ends_with("/there.bin") && call.offset == 0) {
      std::this_thread::sleep_for(300ms);
    }
    return 0;
  }};
  const auto verdict = [this](const std::string& link, const std::string& there) {
    write_file(folder / "there.bin", there);
    const uint32_t id = create(link);
    // The host offers a server that has the file, but the data can only come from the file that is there.
    add_server(id, server.url("there.bin"));
    const ogm_task_info info = finish(id);
    EXPECT_EQ(quib_destroy_task(id, 0), 0u);
    EXPECT_TRUE(read_file(folder / "there.bin") == there);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"there.bin"});
    return info;
  };
  uint32_t seed = 25;
  for (const auto& [size, with_part_hashes] : cases) {
    SCOPED_TRACE(testing::Message() << size << (with_part_hashes ? " with part hashes" : ""));
    const std::string content = random_bytes(size, ++seed);
    write_file(source / "there.bin", content);
    const std::string link = ed2k_link_of(source / "there.bin", content, with_part_hashes);
    server.put("there.bin", content);
    std::string last_byte_changed = content;
    last_byte_changed.back() = static_cast<char>(~last_byte_changed.back());
    for (const std::string& other : {std::string(size, '\0'), last_byte_changed}) {
      const ogm_task_info info = verdict(link, other);
      EXPECT_EQ(info.state, OGM_STATE_FAILED);
      EXPECT_EQ(info.fail_code, 17u);
    }
    const ogm_task_info info = verdict(link, content);
    EXPECT_EQ(info.state, OGM_STATE_SUCCESS) << info.fail_code;
    // The host must still be told the name that the file has.
    EXPECT_STREQ(info.file_name, "there.bin");
  }
  EXPECT_TRUE(server.accesses().empty());
}

// A file that cannot be read is neither known to be the download nor known not to be.
TEST_F(EmuleTask, FailsOnAFileUnderItsNameThatCannotBeRead) {
  const std::string content = random_bytes(PART + 1000, 29);
  write_file(source / "unread.bin", content);
  write_file(folder / "unread.bin", content);
  const file_faults unreadable{[](file_call& call) {
    return call.op == file_op::READ && call.path.ends_with("/unread.bin") && call.offset >= PART ? EIO : 0;
  }};
  const ogm_task_info info = finish(create(ed2k_link_of(source / "unread.bin", content)));
  EXPECT_EQ(info.state, OGM_STATE_FAILED);
  EXPECT_EQ(info.fail_code, 109u);
  EXPECT_TRUE(read_file(folder / "unread.bin") == content);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"unread.bin"});
}

// The engine's temporary suffix is the engine's own business: a name that ends in those letters keeps them.
TEST_F(EmuleTask, ReportsANameThatEndsLikeATemporaryFileAsItIs) {
  const std::string content = random_bytes(70000, 28);
  write_file(source / "notes.tud", content);
  const uint32_t id = create(ed2k_link_of(source / "notes.tud", content));
  add_server(id, server.put("notes.tud", content));
  const ogm_task_info info = finish(id);
  EXPECT_EQ(info.state, OGM_STATE_SUCCESS) << info.fail_code;
  EXPECT_STREQ(info.file_name, "notes.tud");
  EXPECT_TRUE(file_exists(folder / "notes.tud") && read_file(folder / "notes.tud") == content);
}

TEST_F(EmuleTask, FailsWhenAPartCannotBeReadBackRatherThanCondemnIt) {
  nginx slow{"location /slow/ { alias files/; limit_rate 8m; }"};
  const std::string content = random_bytes(3 * PART, 24);
  write_file(source / "unread.bin", content);
  slow.put("unread.bin", content);
  const uint32_t id = create(ed2k_link_of(source / "unread.bin", content, true));
  add_server(id, slow.url("slow/unread.bin"));
  ASSERT_TRUE(wait_until([&] { return info_of(id).downloaded_size > PART + PART / 2; }));
  ASSERT_EQ(quib_uninit(), 0u);

  // What was received is read back from the disk after the restart.
  const file_faults unreadable{[](file_call& call) {
    return call.op == file_op::READ && call.path.ends_with("unread.bin.tud") ? EIO : 0;
  }};
  ASSERT_EQ(quib_init(state_.path().c_str(), static_cast<uint32_t>(state_.path().size())), 0u);
  ASSERT_EQ(quib_resume_task(id), 0u);
  const ogm_task_info info = finish(id);
  EXPECT_EQ(info.state, OGM_STATE_FAILED);
  EXPECT_EQ(info.fail_code, 109u);
  EXPECT_TRUE(file_exists(folder / "unread.bin.tud"));
}

}  // namespace
}  // namespace dravex::test
