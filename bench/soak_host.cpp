// The host that scripts/soak runs, kills and starts again: it keeps 15 downloads going through the manager,
// pauses, resumes and destroys them at random, compares every finished file with the server's copy, and
// checks at each start that the task list still holds every task that it made.
//
//   bench_soak_host STATE DOWNLOADS SERVED BASE_URL FILE_COUNT SECONDS SEED
//
// SERVED is the folder that the server serves as BASE_URL/<any>/<index>.bin. Beside each file, <index>.ed2k
// holds "SIZE|HASH" for an eMule task that the same server feeds; album<k>/ with album<k>.torrent is a
// torrent whose files are put in place before its task starts, so that it completes from data on disk. The
// journal in STATE records what the host did, so that a later run can tell a lost task from one it destroyed.
// It prints a line for each fault and failure and one of totals at the end; a wrong file or a lost task exits
// with 1.
#include <dirent.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <ranges>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dravex/manager.h>

namespace {

constexpr uint32_t CONCURRENT_TASKS = 15;
constexpr auto ACTION_PAUSE = std::chrono::milliseconds{150};
// How far back from a kill a created task may not be stored yet: the scheduler saves every third second.
constexpr int64_t UNSAVED_MS = 5000;

struct arguments {
  std::string state, downloads, served, base_url;
  int file_count = 0;
  int seconds = 0;
  unsigned seed = 0;
};

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What a task downloads: a URL's file, the same file by its ed2k link, or a torrent's album from disk.
enum class task_kind : int { url = 0, emule = 1, torrent = 2 };

struct journal_task {
  task_kind kind = task_kind::url;
  int file = 0;  // the served file, or the album of a torrent
  int serial = 0;
  int64_t created_ms = 0;
  bool destroying = false;  // destroy was called; the run may have died before it returned
};

class journal {
 public:
  // Each line is "WORD ID KIND FILE SERIAL MS", MS being the time of writing.
  explicit journal(const std::string& path) {
    std::ifstream in{path};
    std::string word;
    uint32_t id = 0;
    int kind = 0;
    int file = 0;
    int serial = 0;
    int64_t at_ms = 0;
    while (in >> word >> id >> kind >> file >> serial >> at_ms) {
      next_serial_ = std::max(next_serial_, serial + 1);
      if (word == "create") tasks_[id] = {static_cast<task_kind>(kind), file, serial, at_ms, false};
      if (word == "destroying") tasks_[id].destroying = true;
      if (word == "gone") tasks_.erase(id);
    }
    out_.open(path, std::ios::app);
  }

  std::map<uint32_t, journal_task>& tasks() { return tasks_; }
  int take_serial() { return next_serial_++; }

  void created(uint32_t id, task_kind kind, int file, int serial) {
    tasks_[id] = {kind, file, serial, now_ms(), false};
    write("create", id, kind, file, serial);
  }
  void destroying(uint32_t id) {
    tasks_[id].destroying = true;
    write("destroying", id, task_kind::url, 0, 0);
  }
  void gone(uint32_t id) {
    tasks_.erase(id);
    write("gone", id, task_kind::url, 0, 0);
  }

 private:
  void write(const char* word, uint32_t id, task_kind kind, int file, int serial) {
    out_ << word << ' ' << id << ' ' << static_cast<int>(kind) << ' ' << file << ' ' << serial << ' '
         << now_ms() << '\n';
    out_.flush();
  }

  std::map<uint32_t, journal_task> tasks_;
  int next_serial_ = 1;
  std::ofstream out_;
};

std::string read_whole(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

std::vector<uint32_t> all_task_ids() {
  std::vector<uint32_t> ids(4096);
  for (;;) {
    auto count = static_cast<uint32_t>(ids.size());
    const uint32_t code = quib_get_all_task_ids(ids.data(), &count);
    if (code == 0) {
      ids.resize(count);
      return ids;
    }
    if (code != DRAVEX_OGM_BUSY) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
  }
}

int open_descriptors() {
  int count = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (readdir(folder) != nullptr) ++count;
    closedir(folder);
  }
  return count - 3;  // ".", ".." and the folder's own
}

long resident_kib() {
  std::ifstream status{"/proc/self/status"};
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

class soak {
 public:
  explicit soak(const arguments& args)
      : args_{args}, journal_{args.state + "/soak-journal"}, random_{args.seed} {
    // scripts/soak writes the time of its kill there.
    std::ifstream killed{args.state + "/soak-killed-at"};
    killed >> killed_ms_;
    while (std::filesystem::exists(album_torrent(album_count_))) ++album_count_;
    has_links_ = std::filesystem::exists(args_.served + "/0.ed2k");
  }

  // Every task of the journal must be in the list, and the list holds nothing else.
  bool check_list() {
    const std::vector<uint32_t> listed = all_task_ids();
    const std::set<uint32_t> present(listed.begin(), listed.end());
    bool sound = true;
    std::vector<uint32_t> missing;
    for (const auto& [id, task] : journal_.tasks()) {
      if (present.count(id) != 0) continue;
      if (task.destroying) {
        // It went as asked.
      } else if (task.created_ms >= killed_ms_ - UNSAVED_MS) {
        // The list is stored every few seconds, so what a kill cuts short may be gone with it.
        std::printf("unsaved task lost at a kill %u\n", id);
      } else {
        std::printf("lost task %u\n", id);
        sound = false;
      }
      missing.push_back(id);
    }
    for (const uint32_t id : missing) journal_.gone(id);
    // A destroy is stored with the next save of the list, so a kill just after it may bring the task back.
    for (const uint32_t id : listed) {
      if (journal_.tasks().count(id) != 0) continue;
      std::printf("destroyed task came back %u\n", id);
      if (quib_destroy_task(id, 1) != 0) sound = false;
    }
    std::printf("start tasks %zu\n", journal_.tasks().size());
    return sound;
  }

  bool run() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds{args_.seconds};
    std::vector<uint32_t> unfinished_destroys;
    for (const auto& [id, task] : journal_.tasks())
      if (task.destroying) unfinished_destroys.push_back(id);
    for (const uint32_t id : unfinished_destroys) destroy(id);
    for (auto& entry : journal_.tasks()) quib_resume_task(entry.first);
    while (std::chrono::steady_clock::now() < end) {
      if (!collect_finished()) return false;
      fill();
      act();
      std::this_thread::sleep_for(ACTION_PAUSE);
    }
    return true;
  }

  // What is left unfinished at the end, by kind and state: a kind that never finishes shows here.
  void print_unfinished() {
    std::map<std::pair<int, uint32_t>, int> counts;
    for (const auto& [id, task] : journal_.tasks()) {
      ogm_task_info info{};
      if (quib_get_task_info(id, &info) == 0) ++counts[{static_cast<int>(task.kind), info.state}];
    }
    for (const auto& [key, count] : counts)
      std::printf("unfinished kind %d state %u: %d\n", key.first, key.second, count);
  }

  void print_totals() const {
    std::printf(
        "totals verified %d failed %d destroyed %d created %d fds %d rss_kib %ld urls %d emule %d torrents "
        "%d\n",
        verified_, failed_, destroyed_, created_, open_descriptors(), resident_kib(), verified_by_kind_[0],
        verified_by_kind_[1], verified_by_kind_[2]);
  }

 private:
  std::string served(int file) const { return args_.served + "/" + std::to_string(file) + ".bin"; }
  std::string album_torrent(int album) const {
    return args_.served + "/album" + std::to_string(album) + ".torrent";
  }
  std::string album_folder(int album) const { return args_.served + "/album" + std::to_string(album); }
  std::string torrent_save_path(int serial) const { return args_.downloads + "/s" + std::to_string(serial); }

  // The finished task's files against the server's copies. A torrent's files lie under its own save path.
  bool is_right(const journal_task& task, const ogm_task_info& info) const {
    if (task.kind != task_kind::torrent)
      return read_whole(std::string{info.file_path} + info.file_name) == read_whole(served(task.file));
    const std::filesystem::path source = album_folder(task.file);
    const std::filesystem::path saved =
        std::filesystem::path{torrent_save_path(task.serial)} / source.filename();
    for (const auto& entry : std::filesystem::directory_iterator{source}) {
      if (read_whole(entry.path()) != read_whole(saved / entry.path().filename())) return false;
    }
    return true;
  }

  bool collect_finished() {
    std::vector<uint32_t> finished;
    for (const auto& [id, task] : journal_.tasks()) {
      ogm_task_info info{};
      if (quib_get_task_info(id, &info) != 0) continue;
      if (info.state == OGM_STATE_SUCCESS && info.rename_done != 0) {
        if (!is_right(task, info)) {
          std::printf("wrong file task %u %s%s\n", id, info.file_path, info.file_name);
          return false;
        }
        ++verified_;
        ++verified_by_kind_[static_cast<size_t>(task.kind)];
        finished.push_back(id);
      } else if (info.state == OGM_STATE_FAILED) {
        std::printf("failed task %u kind %d code %u\n", id, static_cast<int>(task.kind), info.fail_code);
        ++failed_;
        finished.push_back(id);
      }
    }
    for (const uint32_t id : finished) destroy(id);
    return true;
  }

  // Torrent and eMule tasks are known by their hashes, and a second task of the same content fails while
  // the first runs: only what no task of that kind holds is free for it.
  std::optional<int> free_item(task_kind kind, int count) {
    std::vector<int> free;
    for (int item = 0; item < count; ++item) {
      const bool held = std::ranges::any_of(journal_.tasks(), [&](const auto& entry) {
        return entry.second.kind == kind && entry.second.file == item;
      });
      if (!held) free.push_back(item);
    }
    if (free.empty()) return std::nullopt;
    return free[std::uniform_int_distribution<size_t>{0, free.size() - 1}(random_)];
  }

  // The kind and what it fetches: a served file, or an album.
  std::pair<task_kind, int> choose_task() {
    const int roll = std::uniform_int_distribution<int>{0, 99}(random_);
    if (roll < 20) {
      if (const std::optional<int> album = free_item(task_kind::torrent, album_count_))
        return {task_kind::torrent, *album};
    } else if (roll < 40 && has_links_) {
      if (const std::optional<int> file = free_item(task_kind::emule, args_.file_count))
        return {task_kind::emule, *file};
    }
    return {task_kind::url, std::uniform_int_distribution<int>{0, args_.file_count - 1}(random_)};
  }

  std::string url_of(int serial, int file) const {
    return args_.base_url + "/" + std::to_string(serial) + "/" + std::to_string(file) + ".bin";
  }

  uint32_t create_url_task(int serial, int file, uint32_t& id) const {
    const std::string url = url_of(serial, file);
    const std::string name = "t" + std::to_string(serial) + "-" + std::to_string(file) + ".bin";
    const ogm_create_task_param param = {
        .type = OGM_TASK_URL,
        .file_path = args_.downloads.c_str(),
        .file_path_length = static_cast<uint32_t>(args_.downloads.size()),
        .file_name = name.c_str(),
        .file_name_length = static_cast<uint32_t>(name.size()),
        .url = url.c_str(),
        .url_length = static_cast<uint32_t>(url.size()),
    };
    return quib_create_task(&param, &id);
  }

  // The link names the file; the server that the host adds is its only source.
  uint32_t create_emule_task(int serial, int file, uint32_t& id) const {
    std::string size_and_hash = read_whole(args_.served + "/" + std::to_string(file) + ".ed2k");
    while (!size_and_hash.empty() && size_and_hash.back() == '\n') size_and_hash.pop_back();
    const std::string link = "ed2k://|file|e" + std::to_string(serial) + "-" + std::to_string(file) +
                             ".bin|" + size_and_hash + "|/";
    const ogm_create_task_param param = {
        .type = OGM_TASK_EMULE,
        .file_path = args_.downloads.c_str(),
        .file_path_length = static_cast<uint32_t>(args_.downloads.size()),
        .url = link.c_str(),
        .url_length = static_cast<uint32_t>(link.size()),
    };
    const uint32_t code = quib_create_task(&param, &id);
    if (code != 0) return code;
    const std::string url = url_of(serial, file);
    const ogm_server_resource server{
        .file_index = 0xFFFFFFFF, .url = url.c_str(), .url_length = static_cast<uint32_t>(url.size())};
    return ogm_add_server_resource(id, &server);
  }

  // The album's files go in place first, at their full size: the task completes from what is on disk.
  uint32_t create_torrent_task(int serial, int album, uint32_t& id) const {
    const std::filesystem::path save = torrent_save_path(serial);
    const std::filesystem::path source = album_folder(album);
    std::error_code failed;
    std::filesystem::create_directories(save / source.filename(), failed);
    std::filesystem::copy(
        source, save / source.filename(),
        std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive, failed);
    const std::string seed = (save / ("album" + std::to_string(album) + ".torrent")).string();
    std::filesystem::copy_file(album_torrent(album), seed, std::filesystem::copy_options::overwrite_existing,
                               failed);
    const std::string path = save.string();
    const ogm_create_task_param param = {
        .type = OGM_TASK_BT,
        .file_path = path.c_str(),
        .file_path_length = static_cast<uint32_t>(path.size()),
        .seed_path = seed.c_str(),
        .seed_path_length = static_cast<uint32_t>(seed.size()),
    };
    return quib_create_task(&param, &id);
  }

  void fill() {
    while (journal_.tasks().size() < CONCURRENT_TASKS) {
      const auto [kind, file] = choose_task();
      const int serial = journal_.take_serial();
      uint32_t id = 0;
      const uint32_t code = kind == task_kind::torrent ? create_torrent_task(serial, file, id)
                            : kind == task_kind::emule ? create_emule_task(serial, file, id)
                                                       : create_url_task(serial, file, id);
      // A created task is the host's from its id on, even when adding its server failed.
      if (id != 0) {
        journal_.created(id, kind, file, serial);
        ++created_;
      }
      if (code != 0) {
        std::printf("create refused %u kind %d\n", code, static_cast<int>(kind));
        return;
      }
    }
  }

  void act() {
    if (journal_.tasks().empty()) return;
    auto it = journal_.tasks().begin();
    std::advance(it, std::uniform_int_distribution<size_t>{0, journal_.tasks().size() - 1}(random_));
    const uint32_t id = it->first;
    const int roll = std::uniform_int_distribution<int>{0, 99}(random_);
    if (roll < 10) {
      quib_pause_task(id);
    } else if (roll < 30) {
      quib_resume_task(id);
    } else if (roll < 33) {
      destroy(id);
    }
  }

  void destroy(uint32_t id) {
    journal_.destroying(id);
    const uint32_t code = quib_destroy_task(id, 1);
    if (code == 0 || code == DRAVEX_INVALID_TASK_ID) {
      journal_.gone(id);
      ++destroyed_;
    }
  }

  const arguments& args_;
  journal journal_;
  std::mt19937 random_;
  int verified_ = 0;
  std::array<int, 3> verified_by_kind_{};
  int failed_ = 0;
  int destroyed_ = 0;
  int created_ = 0;
  int64_t killed_ms_ = 0;
  int album_count_ = 0;
  bool has_links_ = false;
};

// A whole decimal number from 1 up, or nothing.
std::optional<int> read_count(const char* text) {
  int value = 0;
  const char* end = text + std::strlen(text);
  const auto [rest, error] = std::from_chars(text, end, value);
  if (error != std::errc{} || rest != end || value < 1) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const auto file_count = argc == 8 ? read_count(argv[5]) : std::nullopt;
  const auto seconds = argc == 8 ? read_count(argv[6]) : std::nullopt;
  if (!file_count || !seconds) {
    std::fprintf(stderr, "usage: %s STATE DOWNLOADS SERVED BASE_URL FILE_COUNT SECONDS SEED\n", argv[0]);
    return 2;
  }
  const arguments args{argv[1],
                       argv[2],
                       argv[3],
                       argv[4],
                       *file_count,
                       *seconds,
                       static_cast<unsigned>(std::strtoul(argv[7], nullptr, 10))};
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (quib_init(args.state.c_str(), static_cast<uint32_t>(args.state.size())) != 0) return 1;
  quib_set_max_tasks(CONCURRENT_TASKS);
  soak test{args};
  bool sound = test.check_list() && test.run();
  test.print_unfinished();
  test.print_totals();
  quib_uninit();
  return sound ? 0 : 1;
}
