// The files of tasks: what destroy and rename may touch (the task's own files, never another's), and what a
// torrent tells of them.
#include <array>
#include <filesystem>
#include <vector>

#include <dravex/manager.h>
#include <gtest/gtest.h>

#include "api/host_calls.h"
#include "stand_in_engine.h"
#include "support/control_byte_names.h"
#include "support/files.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

std::string bstr(std::string_view text) {
  return std::to_string(text.size()) + ':' + std::string{text};
}

// A torrent of two files in a folder; `salt` changes its info hash.
std::string torrent(std::string_view salt) {
  std::string files = "l";
  for (const std::string_view name : {"wanted.bin", "unselected.bin"})
    files += "d6:lengthi10000e4:pathl" + bstr(name) + "ee";
  files += 'e';
  return "d4:infod5:files" + files + "4:name" + bstr("album") + "12:piece lengthi16384e6:pieces" +
         bstr(std::string(40, 'p')) + "7:comment" + bstr(salt) + "ee";
}

class TaskFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    use_stand_in_engine();
    ASSERT_EQ(quib_init(state_.path().c_str(), static_cast<uint32_t>(state_.path().size())), 0u);
  }
  void TearDown() override {
    quib_uninit();
    use_library_engine();
  }

  uint32_t create_url_task(const std::string& url, const std::string& name) {
    return test::create_url_task(dir_.path(), url, name);
  }

  uint32_t state_of(uint32_t id) {
    ogm_task_info info{};
    return quib_get_task_info(id, &info) == 0 ? info.state : 99;
  }

  // A task of the torrent at `seed` that downloads one of its files into the test's folder.
  ogm_create_task_param torrent_task(const std::string& seed, const uint32_t& file) {
    ogm_create_task_param param{.type = OGM_TASK_BT};
    param.file_path = dir_.path().c_str();
    param.file_path_length = static_cast<uint32_t>(dir_.path().size());
    param.seed_path = seed.c_str();
    param.seed_path_length = static_cast<uint32_t>(seed.size());
    param.file_indexes = &file;
    param.file_index_count = 1;
    return param;
  }

  // A task of the two-file torrent with its first file selected. The stand-in has no torrent tasks: the
  // start fails the task, and the queue goes on.
  uint32_t failed_torrent_task() {
    const std::string seed = dir_ / "album.torrent";
    write_file(seed, torrent("one"));
    const uint32_t first = 0;
    const ogm_create_task_param param = torrent_task(seed, first);
    uint32_t id = 0;
    EXPECT_EQ(quib_create_task(&param, &id), 0u);
    EXPECT_TRUE(wait_until([&] { return state_of(id) == OGM_STATE_FAILED; }));
    return id;
  }

  // A finished task whose file has its final name.
  uint32_t finished_task(const std::string& name) {
    const std::string url = "http://127.0.0.1/" + name;
    const uint32_t id = create_url_task(url, name);
    uint32_t engine_id = 0;
    EXPECT_TRUE(wait_until([&] {
      for (const auto& task : running_stand_in_tasks())
        if (task.url == url) engine_id = task.id;
      return engine_id != 0;
    }));
    finish_stand_in_task(engine_id, "downloaded " + name);
    EXPECT_TRUE(wait_until([&] { return file_exists(dir_ / name); }));
    return id;
  }

  temp_dir state_;
  temp_dir dir_;
};

TEST_F(TaskFiles, RenameAndDestroyLeaveAForeignTmpFileAlone) {
  const uint32_t id = finished_task("movie.mkv");
  write_file(dir_ / "movie.mkv.tmp", "someone else's");
  ASSERT_EQ(ogm_rename_task(id, "film.mkv", 8), 0u);
  EXPECT_EQ(read_file(dir_ / "film.mkv"), "downloaded movie.mkv");
  EXPECT_EQ(read_file(dir_ / "movie.mkv.tmp"), "someone else's");
  write_file(dir_ / "film.mkv.tmp", "also someone else's");
  ASSERT_EQ(quib_destroy_task(id, 1), 0u);
  EXPECT_FALSE(file_exists(dir_ / "film.mkv"));
  EXPECT_EQ(read_file(dir_ / "film.mkv.tmp"), "also someone else's");
  EXPECT_EQ(read_file(dir_ / "movie.mkv.tmp"), "someone else's");
}

TEST_F(TaskFiles, RefusesNamesThatLeaveTheDirectory) {
  const uint32_t id = finished_task("report.pdf");
  write_file(state_ / "victim.pdf", "outside");
  for (const std::string& name :
       std::vector<std::string>{"../victim.pdf", "sub/x.pdf", ".", "..", std::string(503, 'n')})
    EXPECT_EQ(ogm_rename_task(id, name.c_str(), static_cast<uint32_t>(name.size())), 102444u) << name;
  write_file(dir_ / "taken.pdf", "the user's");
  EXPECT_EQ(ogm_rename_task(id, "taken.pdf", 9), 102416u);
  EXPECT_EQ(read_file(dir_ / "taken.pdf"), "the user's");
  EXPECT_EQ(read_file(state_ / "victim.pdf"), "outside");
  EXPECT_EQ(read_file(dir_ / "report.pdf"), "downloaded report.pdf");

  ogm_create_task_param param{.type = OGM_TASK_URL};
  const std::string url = "http://127.0.0.1/x";
  const std::string name = "../escape.bin";
  param.url = url.c_str();
  param.url_length = static_cast<uint32_t>(url.size());
  param.file_name = name.c_str();
  param.file_name_length = static_cast<uint32_t>(name.size());
  uint32_t created = 0;
  EXPECT_EQ(quib_create_task(&param, &created), 102444u);
}

// The engine would refuse such a name when the task starts, and a folder of no length is not the default
// one: a creation that answers 0 is a task that can run.
TEST_F(TaskFiles, RefusesAtCreationANameOrAFolderThatCanNeverWork) {
  std::vector<std::string> names{std::begin(NAMES_WITH_CONTROL_BYTES), std::end(NAMES_WITH_CONTROL_BYTES)};
  names.insert(names.end(), {"bad\x1b[31m.bin", "bad\nname.bin", "..", "..."});
  const std::string url = "http://127.0.0.1/x.bin";
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    ogm_create_task_param param = url_task(dir_.path(), url);
    param.file_name = name.c_str();
    param.file_name_length = static_cast<uint32_t>(name.size());
    uint32_t id = 0;
    EXPECT_EQ(quib_create_task(&param, &id), 102444u);
    EXPECT_EQ(id, 0u);
  }
  ogm_create_task_param param = url_task(dir_.path(), url);
  param.file_path_length = 0;
  uint32_t id = 0;
  EXPECT_EQ(quib_create_task(&param, &id), 102438u);

  std::array<uint32_t, 32> ids{};
  uint32_t count = static_cast<uint32_t>(ids.size());
  ASSERT_EQ(quib_get_all_task_ids(ids.data(), &count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(running_stand_in_tasks().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// The other creation calls refuse what quib_create_task refuses: a name that the engine would refuse when
// the task starts, and a folder of no length. A refused entry of several does not stop the others.
TEST_F(TaskFiles, EveryCreationCallRefusesANameOrAFolderThatCanNeverWork) {
  const std::string url = "http://127.0.0.1/refused.bin";
  struct request {
    std::string name;
    bool empty_folder = false;
    uint32_t code = 102444;
  };
  std::vector<request> refused;
  for (const std::string_view name : NAMES_WITH_CONTROL_BYTES) refused.push_back({.name = std::string{name}});
  for (const std::string name : {"bad\x1b[31m.bin", "bad\nname.bin", "..", "..."})
    refused.push_back({.name = name});
  refused.push_back({.name = "folder.bin", .empty_folder = true, .code = 102438});
  const auto param_of = [&](const request& row) {
    ogm_create_task_param param = url_task(dir_.path(), url);
    param.file_name = row.name.c_str();
    param.file_name_length = static_cast<uint32_t>(row.name.size());
    if (row.empty_folder) param.file_path_length = 0;
    return param;
  };

  const std::string made_url = "http://127.0.0.1/made.bin";
  const ogm_create_task_param made = url_task(dir_.path(), made_url);
  std::vector<ogm_create_task_param> params;
  params.reserve(std::size(refused) + 1);
  for (const request& row : refused) params.push_back(param_of(row));
  params.push_back(made);
  std::vector<uint32_t> ids(params.size(), 99);
  std::vector<uint32_t> results(params.size(), 99);
  std::vector<ogm_multi_task_entry> entries;
  entries.reserve(params.size());
  for (size_t i = 0; i < params.size(); ++i) entries.push_back({&params[i], &ids[i], &results[i]});
  ASSERT_EQ(quib_create_multi_task(entries.data(), static_cast<uint32_t>(entries.size())), 0u);
  for (size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(::testing::PrintToString(refused[i].name));
    EXPECT_EQ(results[i], refused[i].code);
    EXPECT_EQ(ids[i], 0u);
  }
  ASSERT_EQ(results.back(), 0u);

  for (const request& row : refused) {
    SCOPED_TRACE(::testing::PrintToString(row.name));
    const ogm_shop_task_param shop{
        .url = url.c_str(),
        .url_length = static_cast<uint32_t>(url.size()),
        .file_path = dir_.path().c_str(),
        .file_path_length = row.empty_folder ? 0 : static_cast<uint32_t>(dir_.path().size()),
        .file_name = row.name.c_str(),
        .file_name_length = static_cast<uint32_t>(row.name.size())};
    uint32_t id = 0;
    EXPECT_EQ(ogm_create_shop_task(&shop, &id), row.code);
    EXPECT_EQ(id, 0u);
  }

  std::array<uint32_t, 64> all{};
  uint32_t count = static_cast<uint32_t>(all.size());
  ASSERT_EQ(quib_get_all_task_ids(all.data(), &count), 0u);
  EXPECT_EQ(std::vector<uint32_t>(all.begin(), all.begin() + count), std::vector<uint32_t>{ids.back()});
  ASSERT_TRUE(wait_until([&] { return !running_stand_in_tasks().empty(); }));
  for (const auto& task : stand_in_tasks()) EXPECT_EQ(task.url, made_url);
}

TEST_F(TaskFiles, RenameRefusesANameWithControlCharacters) {
  const uint32_t id = finished_task("report.pdf");
  std::vector<std::string> names{std::begin(NAMES_WITH_CONTROL_BYTES), std::end(NAMES_WITH_CONTROL_BYTES)};
  names.insert(names.end(), {"a\nb.bin", "esc\x1b[31mred.bin", "..."});
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_EQ(ogm_rename_task(id, name.c_str(), static_cast<uint32_t>(name.size())), 102444u);
  }
  ogm_task_info info{};
  ASSERT_EQ(quib_get_task_info(id, &info), 0u);
  EXPECT_STREQ(info.file_name, "report.pdf");
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"report.pdf"});
  EXPECT_EQ(read_file(dir_ / "report.pdf"), "downloaded report.pdf");
}

TEST_F(TaskFiles, ARefusedCreationLeavesNoFolderBehind) {
  const std::string folder = dir_ / "new/deeper";
  const std::string url = "ftp:/not a url";
  ogm_create_task_param param = url_task(folder, url);
  uint32_t created = 0;
  EXPECT_NE(quib_create_task(&param, &created), 0u);
  EXPECT_FALSE(file_exists(dir_ / "new"));

  // A folder that a made task needs stays.
  EXPECT_NE(test::create_url_task(folder, "http://127.0.0.1/kept.bin", "kept.bin"), 0u);
  EXPECT_TRUE(file_exists(folder));
}

// An unfinished download owns only its temporary files: a file of its plain name is the user's.
TEST_F(TaskFiles, DestroyOfAnUnfinishedTaskKeepsAFileOfItsName) {
  const uint32_t id = create_url_task("http://127.0.0.1/data.bin", "data.bin");
  ASSERT_TRUE(wait_until([&] { return !running_stand_in_tasks().empty(); }));
  const std::string engine_name = running_stand_in_tasks()[0].name;
  write_file(dir_ / engine_name, "the user's own");
  write_file(dir_ / (engine_name + ".tud"), "partial");
  ASSERT_EQ(quib_destroy_task(id, 1), 0u);
  EXPECT_FALSE(file_exists(dir_ / (engine_name + ".tud")));
  EXPECT_FALSE(file_exists(dir_ / (engine_name + ".tud.cfg")));
  EXPECT_EQ(read_file(dir_ / engine_name), "the user's own");
}

TEST_F(TaskFiles, DestroyOfATorrentDeletesOnlyItsSelectedFiles) {
  const std::string seed = dir_ / "album.torrent";
  write_file(seed, torrent("one"));
  const uint32_t wanted = 0;
  const ogm_create_task_param param = torrent_task(seed, wanted);
  uint32_t id = 0;
  ASSERT_EQ(quib_create_task(&param, &id), 0u);
  write_file(dir_ / "album/wanted.bin.tud", "partial");
  write_file(dir_ / "album/unselected.bin.tud", "not selected");
  ASSERT_EQ(quib_destroy_task(id, 1), 0u);
  EXPECT_FALSE(file_exists(dir_ / "album/wanted.bin.tud"));
  EXPECT_EQ(read_file(dir_ / "album/unselected.bin.tud"), "not selected");
  EXPECT_FALSE(file_exists(seed));

  // A torrent put in the place of the task's own is not the task's: nothing it lists goes.
  write_file(seed, torrent("one"));
  ASSERT_EQ(quib_create_task(&param, &id), 0u);
  write_file(seed, torrent("two"));
  write_file(dir_ / "album/wanted.bin", "selected again");
  ASSERT_EQ(quib_destroy_task(id, 1), 0u);
  EXPECT_EQ(read_file(dir_ / "album/wanted.bin"), "selected again");
  EXPECT_EQ(read_file(seed), torrent("two"));
}

// A new selection keeps what the kept files have and sizes the new ones from the torrent; the task waits
// in the order list to run again.
TEST_F(TaskFiles, ChangingTheSelectionOfATorrentTaskKeepsItsFilesAndQueuesIt) {
  const uint32_t id = failed_torrent_task();
  const uint32_t first = 0;
  const uint32_t second = 1;
  EXPECT_EQ(quib_modify_bt_need_download_file_index(id, &first, 1, 0), 102446u);  // the same selection
  ASSERT_EQ(quib_modify_bt_need_download_file_index(id, &second, 1, 1), 0u);
  ogm_task_info info{};
  ASSERT_EQ(quib_get_task_info(id, &info), 0u);
  // The host records are packed: their 64-bit fields are compared as copies, never bound in place.
  EXPECT_EQ(uint64_t{info.file_size}, 20000u);
  ogm_bt_file_info file{};
  ASSERT_EQ(quib_get_bt_file_info(id, 1, &file), 0u);
  EXPECT_EQ(uint64_t{file.file_size}, 10000u);
  std::array<uint32_t, 4> order{};
  uint32_t count = static_cast<uint32_t>(order.size());
  ASSERT_EQ(ogm_get_task_pri_id_list(order.data(), &count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(order[0], id);
}

// Adding files that the torrent does not have changes nothing: the task would otherwise wait for a file
// that no peer can send.
TEST_F(TaskFiles, AddingToTheSelectionPassesOverFilesThatTheTorrentDoesNotHave) {
  const uint32_t id = failed_torrent_task();
  const struct {
    std::vector<uint32_t> added;
    uint32_t answer;
  } steps[] = {
      {{1, 2}, 0},          // file 1 joins, file 2 is no file of the torrent
      {{2}, 102446},        // nothing that the torrent has
      {{1}, 102446},        // selected already
      {{5, 1, 1}, 102445},  // more indexes than the torrent has files, counted as given
  };
  for (const auto& [added, answer] : steps) {
    EXPECT_EQ(
        quib_modify_bt_need_download_file_index(id, added.data(), static_cast<uint32_t>(added.size()), 1),
        answer);
  }
  ogm_task_info info{};
  ASSERT_EQ(quib_get_task_info(id, &info), 0u);
  EXPECT_EQ(uint64_t{info.file_size}, 20000u);
  ogm_bt_file_info file{};
  EXPECT_EQ(quib_get_bt_file_info(id, 1, &file), 0u);
  EXPECT_EQ(quib_get_bt_file_info(id, 2, &file), 15364u);
}

// Until its torrent arrives, a magnet task is shown under the name in its link, which a page wrote.
TEST_F(TaskFiles, AMagnetLinksNameIsShownWithoutControlBytes) {
  char digit = '0';
  for (size_t i = 0; i < std::size(NAMES_WITH_CONTROL_BYTES); ++i) {
    const std::string_view name = NAMES_WITH_CONTROL_BYTES[i];
    std::string link = "magnet:?xt=urn:btih:" + std::string(40, ++digit) + "&dn=";
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      link += holds_control_byte({&c, 1})
                  ? std::string{'%', "0123456789ABCDEF"[byte >> 4], "0123456789ABCDEF"[byte & 15]}
                  : std::string{c};
    }
    SCOPED_TRACE(link);
    ogm_create_task_param param = url_task(dir_.path(), link);
    param.type = OGM_TASK_MAGNET;
    uint32_t id = 0;
    ASSERT_EQ(quib_create_task(&param, &id), 0u);
    ogm_task_info info{};
    ASSERT_EQ(quib_get_task_info(id, &info), 0u);
    EXPECT_EQ(std::string_view{info.file_name}, NAMES_WITHOUT_CONTROL_BYTES[i]);
  }
}

// Once the engine has put a magnet task's torrent beside its files, the task takes the torrent's title and
// files, and keeps them over a restart. A torrent of another hash in that place tells nothing.
TEST_F(TaskFiles, AMagnetTaskTakesItsFilesFromTheTorrentOfItsHash) {
  const std::string source = state_ / "source.torrent";
  write_file(source, torrent("one"));
  torrent_seed_info* seed = nullptr;
  ASSERT_EQ(quib_get_torrent_seed_info(source.c_str(), OG_NAMES_IN_UTF8, &seed), 0u);
  std::string hash;
  for (const uint8_t byte : seed->info_hash)
    hash += {"0123456789ABCDEF"[byte >> 4], "0123456789ABCDEF"[byte & 15]};
  ASSERT_EQ(quib_release_torrent_seed_info(seed), 0u);

  const std::string link = "magnet:?xt=urn:btih:" + hash + "&dn=pending+album";
  ogm_create_task_param param{.type = OGM_TASK_MAGNET};
  param.file_path = dir_.path().c_str();
  param.file_path_length = static_cast<uint32_t>(dir_.path().size());
  param.url = link.c_str();
  param.url_length = static_cast<uint32_t>(link.size());
  uint32_t id = 0;
  ASSERT_EQ(quib_create_task(&param, &id), 0u);
  ASSERT_TRUE(wait_until([&] {
    const auto running = running_stand_in_tasks();
    return running.size() == 1 && running[0].url == link;
  }));
  const auto info_of = [&] {
    ogm_task_info info{};
    EXPECT_EQ(quib_get_task_info(id, &info), 0u);
    return info;
  };
  EXPECT_STREQ(info_of().file_name, "pending album");

  const std::string arrived = dir_ / (hash + ".torrent");
  write_file(arrived, torrent("two"));
  const uint32_t polls = stand_in_polls();
  ASSERT_TRUE(wait_until([&] { return stand_in_polls() >= polls + 3; }));
  EXPECT_STREQ(info_of().file_name, "pending album");
  ogm_bt_file_info file{};
  EXPECT_NE(quib_get_bt_file_info(id, 0, &file), 0u);

  write_file(arrived, torrent("one"));
  ASSERT_TRUE(wait_until([&] { return std::string_view{info_of().file_name} == "album"; }));
  const auto check_summary = [&] {
    const ogm_task_info info = info_of();
    EXPECT_STREQ(info.file_name, "album");
    EXPECT_EQ(uint64_t{info.file_size}, 20000u);
    for (const uint32_t index : {0u, 1u}) {
      ogm_bt_file_info sub{};
      ASSERT_EQ(quib_get_bt_file_info(id, index, &sub), 0u) << index;
      EXPECT_EQ(uint64_t{sub.file_size}, 10000u);
    }
  };
  check_summary();

  ASSERT_EQ(quib_uninit(), 0u);
  use_stand_in_engine();
  ASSERT_EQ(quib_init(state_.path().c_str(), static_cast<uint32_t>(state_.path().size())), 0u);
  check_summary();
}

TEST_F(TaskFiles, RefusesUserDataThatItsLengthFieldCannotHold) {
  const std::string url = "http://127.0.0.1/with-data.bin";
  const std::string data(70'000, 'd');
  ogm_create_task_param param{.type = OGM_TASK_URL};
  param.file_path = dir_.path().c_str();
  param.file_path_length = static_cast<uint32_t>(dir_.path().size());
  param.url = url.c_str();
  param.url_length = static_cast<uint32_t>(url.size());
  param.user_data = data.data();
  param.user_data_length = static_cast<uint32_t>(data.size());
  uint32_t id = 0;
  EXPECT_EQ(quib_create_task(&param, &id), 102447u);
  param.user_data_length = 65535;
  ASSERT_EQ(quib_create_task(&param, &id), 0u);
  uint32_t length = 0;
  EXPECT_EQ(ogm_get_task_user_data(id, nullptr, &length), 102411u);
  EXPECT_EQ(length, 65536u);
}

}  // namespace
}  // namespace dravex::test
