// Every quib_ and ogm_ export of the shared library, called as a host calls it, in each of the library's
// three modes: not initialised, the engine alone, and the manager. Each call is made once with well-formed
// arguments and once with a wrong one; the answers are those of the call's form (manager only, value getter,
// engine capable, free) and of its own checks. Only the shared library's exports are reached, so a fault in
// the packing of a call's arguments, or in its mode check, shows here as a wrong answer or a crash.
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dravex/manager.h>
#include <gtest/gtest.h>

// This program links nothing of the library but its shared object, so it brings its own small helpers.
namespace dravex::test {
namespace {

// Owns a fresh directory under the system's temporary directory and removes it with its contents
// at the end of its life. Copies are deleted because two owners would both remove the same path.
class temp_dir {
 public:
  temp_dir() {
    // mkdtemp writes the unique name over the six X characters in the buffer itself. The pattern
    // is therefore a modifiable string, and path_ is copied from it only after the call has
    // succeeded; on failure path_ is empty.
    std::string pattern = (std::filesystem::temp_directory_path() / "dravex-exports-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string{};
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  ~temp_dir() {
    // The overload with an error code reports a failure instead of throwing. An exception leaving
    // a destructor would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
// closed when this returns and the library can read it at once. Binary mode keeps the bytes as
// given, which the counted lengths of a torrent depend on.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream{path, std::ios::binary} << content;
}

// The manager loads its task list on its own thread; this waits for that, and gives up after a minute.
template <typename Condition>
bool wait_until(Condition condition) {
  // The steady clock does not jump when the system's time is set. The condition is tried before
  // the deadline is looked at, so one that already holds returns true without any sleep.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes{1};
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
  return true;
}

// The values are indexes into call_row::expected, so their order must stay that of the arrays
// built by manager_only, value and same_in_every_mode: 0 for no library, 1 for the engine alone, 2
// for the manager.
enum class mode : uint8_t { NONE, ENGINE, MANAGER };

// The same number also appears in the manager's column where a call that is served answers -1
// itself, as quib_http_cancel does for a job that does not exist.
constexpr uint32_t NO = 0xFFFFFFFFu;  // -1: the mode does not serve the call
constexpr uint32_t BAD = DRAVEX_INVALID_ARGUMENT;
constexpr uint32_t NO_TASK = DRAVEX_INVALID_TASK_ID;
constexpr uint32_t NO_TREE = DRAVEX_INVALID_TREE_ID;
constexpr uint32_t UNBUILT = DRAVEX_NOT_IMPLEMENT;
constexpr uint32_t TEXT = 1;  // a text getter that answered a text; 0 is its null

// This id separates a call's two kinds of refusal. 77 passes the argument check and fails the
// lookup with NO_TASK, while 0 is already stopped by the check with BAD; a row that gave the same
// code for both would not show which of them ran.
constexpr uint32_t TASK = 77;                       // well formed, and no such task
constexpr int32_t TREE = -5;                        // likewise, for a tree
constexpr uint32_t NODE = 9;                        // likewise, for a node
constexpr uint32_t ENGINE_TASK = 0xA0000000u + 41;  // an engine task's id as the host sees it; no such task

// What one row expects in one mode: the answer to its well-formed call and the answer to its wrong
// one.
struct answers {
  uint32_t valid;
  uint32_t invalid;
};

// One call of the library with its two sets of arguments. The arguments are fixed inside the
// callables, so calls of quite different signatures fit in one table and run_rows can treat them
// alike. The name is used in failure messages and, up to its first space, to match the row with an
// exported symbol.
struct call_row {
  const char* name;
  std::function<uint32_t()> valid;
  std::function<uint32_t()> invalid;
  std::array<answers, 3> expected;  // by mode
};

// Reduces a returned string to present or null, so that text getters fit a table of numbers. The
// content is not compared, and an empty string counts as TEXT.
uint32_t text(const char* answer) {
  return answer == nullptr ? 0 : TEXT;
}

// Form M: -1 unless the manager runs; its checks answer 1624.
std::array<answers, 3> manager_only(uint32_t valid, uint32_t invalid = BAD) {
  // Outside the manager both columns are NO, which says that the mode is checked before the
  // arguments. For instance, quib_pause_task(0) must answer -1 with the engine alone, and BAD only
  // once the manager runs.
  return {answers{NO, NO}, answers{NO, NO}, answers{valid, invalid}};
}

// Form V: the default unless the manager runs.
std::array<answers, 3> value(uint32_t fallback, uint32_t valid, uint32_t invalid) {
  // A getter has no way to report an error, so it falls back to a plain value in the first two
  // modes. value(0, 5, 5), used for quib_get_max_tasks, expects 0, 0 and then the 5 that the row
  // before it has stored.
  return {answers{fallback, fallback}, answers{fallback, fallback}, answers{valid, invalid}};
}
// For calls that do not look at the mode at all. Their argument checks still count:
// same_in_every_mode(0, BAD) wants a null callback refused even before the library is initialised.
std::array<answers, 3> same_in_every_mode(uint32_t valid, uint32_t invalid) {
  return {answers{valid, invalid}, answers{valid, invalid}, answers{valid, invalid}};
}

// The callbacks from here on are only handed over, to see what the registering call answers;
// nothing checks that they are called. Being plain functions they stay valid for the life of the
// program, even if the library keeps the pointer after a test has ended.
int32_t on_state(uint32_t /*task_id*/, ogm_task_info* /*info*/) {
  return 0;
}
int32_t on_file_status(uint32_t /*task_id*/, uint32_t /*file_index*/, uint32_t /*status*/) {
  return 0;
}
int32_t on_hash(uint32_t /*task_id*/, uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/, uint32_t /*d*/) {
  return 0;
}
int32_t on_network(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/) {
  return 0;
}
int32_t on_show_all() {
  return 0;
}
// Answers failure to whatever event it gets. The HTTP rows look at the code of the call that
// starts a job, and not at what the job later reports here.
uint32_t on_http_event(mini_http_event* /*event*/) {
  return DRAVEX_FAILURE;
}

// A server that answers nothing: jobs made against it start and fail later, long after the call returned.
constexpr const char* DEAD_URL = "http://127.0.0.1:9/file.bin";

struct fixture_files {
  temp_dir dir;
  std::string torrent = dir / "one.torrent";
  std::string tree = dir / "tree.dat";
  fixture_files() {
    // A complete single-file torrent in bencoding: the name a.txt, a length of 5 bytes and pieces
    // of 16384 bytes. Five bytes fill one piece at most, so exactly one 20-byte hash is needed,
    // and 20 letters p take its place. Each number before a colon counts the bytes that follow it,
    // so changing a text means changing its number too. The final "ee" closes the inner and the
    // outer dictionary.
    write_file(torrent, std::string{"d4:infod6:lengthi5e4:name5:a.txt12:piece lengthi16384e6:pieces20:"} +
                            std::string(20, 'p') + "ee");
  }
};

// Rows for the calls about tasks. The callables capture nothing and use the function's static
// variables, which stay valid after the rows have been returned and moved around. Every call of
// this function therefore hands out rows over the same buffers, so two sets of rows must not run
// at the same time.
std::vector<call_row> task_rows() {
  static ogm_task_info info{};
  static ogm_running_status status{};
  static ogm_bt_file_info bt_file{};
  static uint32_t ids[16]{};
  // Passed as &(count = 16): the assignment yields the variable itself, so the capacity is set
  // anew right before the call. Without that, a number written back by an earlier row would become
  // the capacity of the next one.
  static uint32_t count = 16;
  static uint8_t buffer[256]{};
  // Takes the ids, and for the multi-task entry the result as well. No row compares what is
  // written here.
  static uint32_t id = 0;
  // The text passes the null check and is then refused with DRAVEX_INVALID_URL, so no task comes
  // into being. Later rows depend on it: they expect the counts of running, waiting and failed
  // tasks to be 0.
  static const ogm_create_task_param create{.type = OGM_TASK_URL, .url = "not a url", .url_length = 9};
  // The entry holds the same unusable address, yet the row expects 0 from the call as a whole. The
  // wrong variant keeps the entry and passes a count of 0 instead.
  static ogm_multi_task_entry entries[1]{{.param = &create, .task_id = &id, .result = &id}};
  // Names a task that does not exist. Unlike quib_destroy_task, which answers NO_TASK for the same
  // id, the call for several tasks is expected to answer 0.
  static const ogm_destroy_entry destroy_entries[1]{{.task_id = TASK, .delete_files = 0}};
  // All fields are zero, so there is no address in it, and the manager is expected to answer
  // DRAVEX_INVALID_URL as for the unusable text above.
  static const ogm_shop_task_param shop{};
  static const uint32_t indexes[1]{0};
  static const ogm_eigenvalue_param eigen{.type = 0, .url = DEAD_URL, .url_length = 27, .hex_id = nullptr};
  static const ogm_server_resource server{.url = DEAD_URL, .url_length = 27};
  // An empty record is enough, because the expected answer concerns the unknown task. Only a null
  // pointer in its place is expected to give BAD.
  static const ogm_peer_resource peer{};
  return {
      {"quib_create_task", [] { return quib_create_task(&create, &id); },
       [] { return quib_create_task(nullptr, &id); }, manager_only(DRAVEX_INVALID_URL)},
      {"quib_create_multi_task", [] { return quib_create_multi_task(entries, 1); },
       [] { return quib_create_multi_task(entries, 0); }, manager_only(0)},
      {"ogm_create_shop_task", [] { return ogm_create_shop_task(&shop, &id); },
       [] { return ogm_create_shop_task(nullptr, &id); }, manager_only(DRAVEX_INVALID_URL)},
      {"quib_resume_task", [] { return quib_resume_task(TASK); }, [] { return quib_resume_task(0); },
       manager_only(NO_TASK)},
      {"quib_pause_task", [] { return quib_pause_task(TASK); }, [] { return quib_pause_task(0); },
       manager_only(NO_TASK)},
      {"quib_delete_task", [] { return quib_delete_task(TASK); }, [] { return quib_delete_task(0); },
       manager_only(NO_TASK)},
      {"quib_recover_task", [] { return quib_recover_task(TASK); }, [] { return quib_recover_task(0); },
       manager_only(NO_TASK)},
      {"quib_destroy_task", [] { return quib_destroy_task(TASK, 0); }, [] { return quib_destroy_task(0, 0); },
       manager_only(NO_TASK)},
      {"quib_destory_multi_task", [] { return quib_destory_multi_task(destroy_entries, 1); },
       [] { return quib_destory_multi_task(nullptr, 1); }, manager_only(0)},
      {"ogm_rename_task", [] { return ogm_rename_task(TASK, "b.bin", 5); },
       [] { return ogm_rename_task(TASK, "", 0); }, manager_only(NO_TASK)},
      {"ogm_get_task_pri_id_list", [] { return ogm_get_task_pri_id_list(ids, &(count = 16)); },
       [] { return ogm_get_task_pri_id_list(ids, nullptr); }, manager_only(0)},
      {"ogm_task_pri_level_up", [] { return ogm_task_pri_level_up(TASK, 1); },
       [] { return ogm_task_pri_level_up(TASK, 0); }, manager_only(NO_TASK)},
      {"ogm_task_pri_level_down", [] { return ogm_task_pri_level_down(TASK, 1); },
       [] { return ogm_task_pri_level_down(0, 1); }, manager_only(NO_TASK)},
      {"ogm_set_task_quenzo_mode", [] { return ogm_set_task_quenzo_mode(TASK, 1); },
       [] { return ogm_set_task_quenzo_mode(0, 1); }, manager_only(NO_TASK)},
      {"ogm_open_high_speed_channel", [] { return ogm_open_high_speed_channel(TASK); },
       [] { return ogm_open_high_speed_channel(0); }, manager_only(NO_TASK)},
      {"ogm_add_server_resource", [] { return ogm_add_server_resource(TASK, &server); },
       [] { return ogm_add_server_resource(TASK, nullptr); }, manager_only(NO_TASK)},
      {"ogm_add_peer_resource", [] { return ogm_add_peer_resource(TASK, &peer); },
       [] { return ogm_add_peer_resource(TASK, nullptr); }, manager_only(NO_TASK)},
      // Engine capable: an engine task's id goes to the engine, which knows no such task.
      // The manager starts the engine only when a task needs it, and until then the engine answers -1.
      {"quib_get_task_info",
       [] { return quib_get_task_info(ENGINE_TASK, &info); },
       [] { return quib_get_task_info(0, &info); },
       {answers{NO, NO}, answers{DRAVEX_TM_ERR_INVALID_TASK_ID, BAD}, answers{NO, BAD}}},
      {"quib_get_task_info of a manager task",
       [] { return quib_get_task_info(TASK, &info); },
       [] { return quib_get_task_info(TASK, nullptr); },
       {answers{NO, NO}, answers{NO, BAD}, answers{NO_TASK, BAD}}},
      {"quib_get_task_running_status", [] { return quib_get_task_running_status(TASK, &status); },
       [] { return quib_get_task_running_status(TASK, nullptr); }, manager_only(NO_TASK)},
      {"quib_get_task_url", [] { return text(quib_get_task_url(TASK)); },
       [] { return text(quib_get_task_url(0)); }, value(0, 0, 0)},
      {"ogm_get_task_ref_url", [] { return text(ogm_get_task_ref_url(TASK)); },
       [] { return text(ogm_get_task_ref_url(0)); }, value(0, 0, 0)},
      {"ogm_get_task_tcid", [] { return text(ogm_get_task_tcid(TASK)); },
       [] { return text(ogm_get_task_tcid(0)); }, value(0, 0, 0)},
      {"ogm_get_task_gcid", [] { return text(ogm_get_task_gcid(TASK)); },
       [] { return text(ogm_get_task_gcid(0)); }, value(0, 0, 0)},
      {"ogm_get_bt_task_seed_file", [] { return text(ogm_get_bt_task_seed_file(TASK)); },
       [] { return text(ogm_get_bt_task_seed_file(0)); }, value(0, 0, 0)},
      {"quib_get_bt_file_info", [] { return quib_get_bt_file_info(TASK, 0, &bt_file); },
       [] { return quib_get_bt_file_info(TASK, 65535, &bt_file); }, manager_only(NO_TASK)},
      {"quib_modify_bt_need_download_file_index",
       [] { return quib_modify_bt_need_download_file_index(TASK, indexes, 1, 1); },
       [] { return quib_modify_bt_need_download_file_index(TASK, indexes, 0, 1); }, manager_only(NO_TASK)},
      {"quib_get_task_error_list", [] { return quib_get_task_error_list(TASK, buffer, &(count = 4)); },
       [] { return quib_get_task_error_list(TASK, buffer, nullptr); }, manager_only(0)},
      {"ogm_get_task_user_data",
       [] { return ogm_get_task_user_data(TASK, buffer, &(count = sizeof buffer)); },
       [] { return ogm_get_task_user_data(TASK, buffer, nullptr); }, manager_only(NO_TASK)},
      {"ogm_get_task_id_by_state",
       [] { return ogm_get_task_id_by_state(OGM_STATE_RUNNING, ids, &(count = 16)); },
       [] { return ogm_get_task_id_by_state(OGM_STATE_RUNNING, ids, nullptr); }, manager_only(0)},
      {"ogm_get_local_task_id_by_state",
       [] { return ogm_get_local_task_id_by_state(OGM_STATE_WAITING, ids, &(count = 16)); },
       [] { return ogm_get_local_task_id_by_state(OGM_STATE_WAITING, ids, nullptr); }, manager_only(0)},
      {"quib_get_all_task_ids", [] { return quib_get_all_task_ids(ids, &(count = 16)); },
       [] { return quib_get_all_task_ids(nullptr, &(count = 16)); }, manager_only(0)},
      {"ogm_get_task_id_by_eigenvalue", [] { return ogm_get_task_id_by_eigenvalue(&eigen, &id); },
       [] { return ogm_get_task_id_by_eigenvalue(&eigen, nullptr); }, manager_only(DRAVEX_INVALID_TASK)},
      {"ogm_is_quenzo_task", [] { return ogm_is_quenzo_task(TASK); }, [] { return ogm_is_quenzo_task(0); },
       value(0, 0, 0)},
      {"quib_get_current_download_speed", [] { return quib_get_current_download_speed(); },
       [] { return quib_get_current_download_speed(); }, value(0, 0, 0)},
      {"quib_get_current_upload_speed", [] { return quib_get_current_upload_speed(); },
       [] { return quib_get_current_upload_speed(); }, value(0, 0, 0)},
      {"quib_get_current_running_task_num",
       [] { return static_cast<uint32_t>(quib_get_current_running_task_num()); },
       [] { return static_cast<uint32_t>(quib_get_current_running_task_num()); }, value(NO, 0, 0)},
      {"quib_get_current_waiting_task_num",
       [] { return static_cast<uint32_t>(quib_get_current_waiting_task_num()); },
       [] { return static_cast<uint32_t>(quib_get_current_waiting_task_num()); }, value(NO, 0, 0)},
      {"quib_get_current_failed_task_num",
       [] { return static_cast<uint32_t>(quib_get_current_failed_task_num()); },
       [] { return static_cast<uint32_t>(quib_get_current_failed_task_num()); }, value(NO, 0, 0)},
      {"quib_get_current_download_size_info",
       [] {
         // Locals suffice because the sums are not compared. The other variant passes two null
         // pointers and still expects 0 from the manager, so for this call null outputs are not an
         // error.
         uint64_t done = 0;
         uint64_t total = 0;
         return quib_get_current_download_size_info(&done, &total);
       },
       [] { return quib_get_current_download_size_info(nullptr, nullptr); }, manager_only(0, 0)},
  };
}

// Rows for the settings, where order matters: a setter stands before its getter, and its wrong
// variant runs between the two. quib_set_max_tasks stores 5 and then refuses 16, so
// quib_get_max_tasks must still answer 5, which proves that a refused value changes nothing.
// Likewise a flag last set to 0xFFFFFFFF must read back as 1. ogm_load_default_settings comes
// after the getter of the task limit; moved before it, it could replace the 5.
std::vector<call_row> settings_rows(const fixture_files& files) {
  // Serves several rows as an output. Together with number it is also registered through
  // quib_plugin_set_callback_info, so both need static storage in case the library holds on to the
  // two addresses.
  static uint32_t flag = 0;
  static int32_t number = 0;
  // ogm_settings_get_str_item is not told the size of this buffer, so it must be large enough for
  // whatever text the call may write.
  static char text_value[512]{};
  static uint32_t port = 0;
  static std::string dir;
  // Assigned on every call rather than in the initialiser. A static is initialised once, but each
  // test has a directory of its own, so the later tests would otherwise pass the path of a
  // directory that was already removed. The wrong variant of quib_set_download_path claims 512
  // bytes for this much shorter path, so the length has to be refused before the path is read.
  dir = files.dir.path();
  return {
      {"quib_set_download_path",
       [] { return quib_set_download_path(dir.c_str(), static_cast<uint32_t>(dir.size())); },
       [] { return quib_set_download_path(dir.c_str(), 512); }, manager_only(0)},
      {"quib_get_download_path", [] { return text(quib_get_download_path()); },
       [] { return text(quib_get_download_path()); }, value(0, TEXT, TEXT)},
      {"quib_set_max_tasks", [] { return quib_set_max_tasks(5); }, [] { return quib_set_max_tasks(16); },
       manager_only(0)},
      {"quib_get_max_tasks", [] { return quib_get_max_tasks(); }, [] { return quib_get_max_tasks(); },
       value(0, 5, 5)},
      {"ogm_load_default_settings", [] { return ogm_load_default_settings(); },
       [] { return ogm_load_default_settings(); }, manager_only(0, 0)},
      {"quib_set_task_auto_start", [] { return quib_set_task_auto_start(1); },
       [] { return quib_set_task_auto_start(0xFFFFFFFFu); }, manager_only(0, 0)},
      {"quib_get_task_auto_start", [] { return quib_get_task_auto_start(); },
       [] { return quib_get_task_auto_start(); }, value(0, 1, 1)},
      {"ogm_set_http_server_port", [] { return ogm_set_http_server_port(11500); },
       [] { return ogm_set_http_server_port(0); }, manager_only(0, 0)},
      {"ogm_get_http_server_port", [] { return ogm_get_http_server_port(&port); },
       [] { return ogm_get_http_server_port(nullptr); }, manager_only(0)},
      {"ogm_settings_set_bool_item", [] { return ogm_settings_set_bool_item("exports.flag", 1); },
       [] { return ogm_settings_set_bool_item(nullptr, 1); }, manager_only(0)},
      {"ogm_settings_get_bool_item", [] { return ogm_settings_get_bool_item("exports.flag", &flag); },
       [] { return ogm_settings_get_bool_item("exports.flag", nullptr); }, manager_only(0)},
      {"ogm_settings_set_str_item", [] { return ogm_settings_set_str_item("exports.text", "x"); },
       [] { return ogm_settings_set_str_item("exports.text", nullptr); }, manager_only(0)},
      {"ogm_settings_get_str_item", [] { return ogm_settings_get_str_item("exports.text", text_value); },
       [] { return ogm_settings_get_str_item(nullptr, text_value); }, manager_only(0)},
      {"ogm_settings_get_int_item", [] { return ogm_settings_get_int_item("exports.number", &number); },
       [] { return ogm_settings_get_int_item("exports.number", nullptr); }, manager_only(0)},
      {"ogm_settings_set_int_item", [] { return ogm_settings_set_int_item("exports.number", 3); },
       [] { return ogm_settings_set_int_item(nullptr, 3); }, manager_only(0)},
      {"ogm_set_default_encoding_mode", [] { return ogm_set_default_encoding_mode(5); },
       [] { return ogm_set_default_encoding_mode(99); }, manager_only(0, 0)},
      {"ogm_get_default_encoding_mode", [] { return ogm_get_default_encoding_mode(); },
       [] { return ogm_get_default_encoding_mode(); }, value(5, 5, 5)},
      {"ogm_set_download_piece_size", [] { return ogm_set_download_piece_size(300); },
       [] { return ogm_set_download_piece_size(99); }, manager_only(0)},
      {"ogm_get_download_piece_size", [] { return ogm_get_download_piece_size(); },
       [] { return ogm_get_download_piece_size(); }, value(300, 300, 300)},
      {"ogm_set_ui_version", [] { return ogm_set_ui_version("1.0"); }, [] { return ogm_set_ui_version(""); },
       manager_only(0)},
      {"ogm_set_prompt_tone_mode", [] { return ogm_set_prompt_tone_mode(1); },
       [] { return ogm_set_prompt_tone_mode(0xFFFFFFFFu); }, manager_only(0, 0)},
      {"ogm_get_prompt_tone_mode", [] { return ogm_get_prompt_tone_mode(); },
       [] { return ogm_get_prompt_tone_mode(); }, value(0, 1, 1)},
      {"ogm_set_p2p_mode", [] { return ogm_set_p2p_mode(1); }, [] { return ogm_set_p2p_mode(0xFFFFFFFFu); },
       manager_only(0, 0)},
      {"ogm_get_p2p_mode", [] { return ogm_get_p2p_mode(); }, [] { return ogm_get_p2p_mode(); },
       value(0, 0, 0)},
      {"quib_set_download_limit_speed", [] { return quib_set_download_limit_speed(500); },
       [] { return quib_set_download_limit_speed(0); }, manager_only(0, 0)},
      {"quib_get_download_limit_speed", [] { return quib_get_download_limit_speed(); },
       [] { return quib_get_download_limit_speed(); }, value(0, NO, NO)},
      {"ogm_set_upload_limit_speed", [] { return ogm_set_upload_limit_speed(100); },
       [] { return ogm_set_upload_limit_speed(0); }, manager_only(0)},
      {"ogm_get_upload_limit_speed", [] { return ogm_get_upload_limit_speed(); },
       [] { return ogm_get_upload_limit_speed(); }, value(0, NO, NO)},
      {"quib_set_auto_limit_speed", [] { return quib_set_auto_limit_speed(0); },
       [] { return quib_set_auto_limit_speed(0xFFFFFFFFu); },
       manager_only(NO, NO)},  // the flag is stored, and the engine, not running yet, answers -1,
      {"ogm_get_auto_limit_speed", [] { return ogm_get_auto_limit_speed(); },
       [] { return ogm_get_auto_limit_speed(); }, value(0, 1, 1)},
      {"ogm_set_max_task_connection", [] { return ogm_set_max_task_connection(20); },
       [] { return ogm_set_max_task_connection(201); }, manager_only(0)},
      {"ogm_get_max_task_connection", [] { return ogm_get_max_task_connection(); },
       [] { return ogm_get_max_task_connection(); }, value(0, 128, 128)},
      {"ogm_init_network", [] { return ogm_init_network(0); }, [] { return ogm_init_network(0xFFFFFFFFu); },
       manager_only(UNBUILT, UNBUILT)},
      {"ogm_get_network_status", [] { return ogm_get_network_status(); },
       [] { return ogm_get_network_status(); }, value(0, 0, 0)},
      {"ogm_get_network_iap", [] { return ogm_get_network_iap(&flag); },
       [] { return ogm_get_network_iap(nullptr); }, manager_only(0)},
      {"ogm_get_network_iap_from_ui", [] { return ogm_get_network_iap_from_ui(&flag); },
       [] { return ogm_get_network_iap_from_ui(nullptr); }, manager_only(0)},
      {"ogm_get_network_iap_name", [] { return text(ogm_get_network_iap_name()); },
       [] { return text(ogm_get_network_iap_name()); }, value(0, 0, 0)},
      {"ogm_get_network_flow", [] { return ogm_get_network_flow(); }, [] { return ogm_get_network_flow(); },
       manager_only(UNBUILT, UNBUILT)},
      {"ogm_get_peerid", [] { return text(ogm_get_peerid()); }, [] { return text(ogm_get_peerid()); },
       value(0, TEXT, TEXT)},
      {"ogm_user_set_network", [] { return ogm_user_set_network(1); },
       [] { return ogm_user_set_network(0xFFFFFFFFu); }, same_in_every_mode(0, 0)},
      {"quib_set_proxy_info", [] { return quib_set_proxy_info(0, "10.0.0.1", 8080, "token"); },
       [] { return quib_set_proxy_info(0, nullptr, 0, nullptr); }, same_in_every_mode(0, 0)},
      {"quib_set_browser_version",
       [] {
         // The row takes no answer from this call and supplies the 0 itself. What it proves is
         // that the call returns in each of the three modes.
         quib_set_browser_version("12.0");
         return 0u;
       },
       [] {
         // A null version must be accepted too; a crash here is the only way in which this half
         // can fail.
         quib_set_browser_version(nullptr);
         return 0u;
       },
       same_in_every_mode(0, 0)},
      {"quib_set_bt_file_status_callback", [] { return quib_set_bt_file_status_callback(on_file_status); },
       [] { return quib_set_bt_file_status_callback(nullptr); }, same_in_every_mode(0, BAD)},
      {"quib_set_mdzarnik_callback", [] { return quib_set_mdzarnik_callback(on_hash); },
       [] { return quib_set_mdzarnik_callback(nullptr); }, same_in_every_mode(0, BAD)},
      {"quib_set_show_all_tasks_callback", [] { return quib_set_show_all_tasks_callback(on_show_all); },
       [] { return quib_set_show_all_tasks_callback(nullptr); }, manager_only(0)},
      {"quib_plugin_set_callback_info", [] { return quib_plugin_set_callback_info(&flag, &number); },
       [] { return quib_plugin_set_callback_info(&flag, nullptr); }, same_in_every_mode(0, BAD)},
      {"ogm_set_network_cnt_notify_callback", [] { return ogm_set_network_cnt_notify_callback(on_network); },
       [] { return ogm_set_network_cnt_notify_callback(nullptr); }, manager_only(0)},
  };
}

// Rows for trees, seeds, video on demand, small HTTP jobs and the library as a whole. They come
// last because some expectations rest on what ran before: the task and settings rows expect an
// engine that the manager has not started yet, while ogm_is_og_running, near the end of this list,
// expects 1. Moving a row can therefore change the right answer of another one.
std::vector<call_row> extra_rows(const fixture_files& files) {
  // Output of ogm_open_tree, which is expected to fail, so no row goes on to use it. The other
  // tree rows take the constant TREE, or 5 where a wrong tree id is wanted.
  static int32_t tree_id = 0;
  static uint32_t node = 0;
  static uint32_t children[8]{};
  static uint32_t count = 0;
  static uint8_t data[64]{};
  // Links two rows: quib_get_torrent_seed_info stores the record here, and the next row gives it
  // back to the library, which allocated it. It is null whenever there is nothing to release.
  static torrent_seed_info* seed = nullptr;
  static og_ed2k_link_info link{};
  // A common output for calls whose result is not compared, only their code. Rows may overwrite it
  // freely.
  static uint32_t value_word = 0;
  static uint64_t position = 0;
  static uint8_t read_buffer[64]{};
  // The id of the job started last. The HTTP rows share it, so each cancels its own job before the
  // next row can overwrite the id.
  static uint32_t job = 0;
  static std::string torrent;
  static std::string tree;
  static std::string dir;
  static ogm_mini_file_param mini{.url = DEAD_URL, .url_length = 27};
  // The manager is expected to answer DRAVEX_INVALID_FILE_PATH for this record, and not
  // DRAVEX_INVALID_URL as it does for the same text in task_rows.
  static const ogm_vod_task_param vod{.type = 0, .url = "not a url", .url_length = 9};
  static const quib_http_get_param get{.url = DEAD_URL, .url_length = 27, .callback = on_http_event};
  // The request has an address and a callback but no body, which ogm_http_post is expected to
  // accept.
  static const ogm_http_post_param post{.url = DEAD_URL, .url_length = 27, .callback = on_http_event};
  // Not const, because its row writes the directory and the file name into the record before the
  // call.
  static quib_http_get_file_param get_file{.url = DEAD_URL, .url_length = 27, .callback = on_http_event};
  static char name[64]{};
  static uint32_t name_length = 0;
  static char reply[256]{};
  static uint32_t reply_length = 0;
  // The caller fills this record itself, so reading a value from it needs nothing of the library's
  // state; hence the row expects a text in every mode.
  static const mini_http_header header{.status = 200, .length = 5};
  // Copied on each call for the same reason as the directory in settings_rows: the callables read
  // statics, and the paths differ from test to test.
  torrent = files.torrent;
  tree = files.tree;
  dir = files.dir.path();
  return {
      // Trees: a tree id is negative, a node 2 or more.
      {"ogm_open_tree", [] { return ogm_open_tree(tree.c_str(), 0, &tree_id); },
       [] { return ogm_open_tree("", 0, &tree_id); }, manager_only(NO)},  // no such tree, and none made,
      {"ogm_close_tree", [] { return ogm_close_tree(TREE); }, [] { return ogm_close_tree(5); },
       manager_only(NO_TREE)},
      {"ogm_destroy_tree", [] { return ogm_destroy_tree((dir + "/no-tree").c_str()); },
       [] { return ogm_destroy_tree(""); }, manager_only(ENOENT)},
      {"ogm_tree_exist", [] { return ogm_tree_exist((dir + "/no-tree").c_str()); },
       [] { return ogm_tree_exist(""); }, value(0, 0, 0)},
      {"ogm_copy_tree", [] { return static_cast<uint32_t>(ogm_copy_tree()); },
       [] { return static_cast<uint32_t>(ogm_copy_tree()); }, same_in_every_mode(NO, NO)},
      {"ogm_create_node", [] { return ogm_create_node(TREE, 1, "n", 1, nullptr, 0, &node); },
       [] { return ogm_create_node(TREE, 1, "n", 1, nullptr, 0, nullptr); }, manager_only(NO_TREE)},
      {"ogm_delete_node", [] { return ogm_delete_node(TREE, NODE); }, [] { return ogm_delete_node(TREE, 1); },
       manager_only(NO_TREE)},
      {"ogm_set_node_name", [] { return ogm_set_node_name(TREE, NODE, "m", 1); },
       [] { return ogm_set_node_name(TREE, NODE, "m", 512); }, manager_only(NO_TREE)},
      {"ogm_get_node_name", [] { return text(ogm_get_node_name(TREE, NODE)); },
       [] { return text(ogm_get_node_name(TREE, 1)); }, value(0, 0, 0)},
      {"ogm_set_node_data", [] { return ogm_set_node_data(TREE, NODE, data, 4); },
       [] { return ogm_set_node_data(5, NODE, data, 4); }, manager_only(NO_TREE)},
      {"ogm_get_node_data", [] { return ogm_get_node_data(TREE, NODE, data, &(count = sizeof data)); },
       [] { return ogm_get_node_data(TREE, NODE, data, nullptr); }, manager_only(NO_TREE)},
      {"ogm_set_node_parent", [] { return ogm_set_node_parent(TREE, NODE, 2); },
       [] { return ogm_set_node_parent(TREE, NODE, NODE); }, manager_only(NO_TREE)},
      {"ogm_get_node_parent", [] { return ogm_get_node_parent(TREE, NODE); },
       [] { return ogm_get_node_parent(TREE, 1); }, value(0, 0, 0)},
      {"ogm_node_move_up", [] { return ogm_node_move_up(TREE, NODE, 1); },
       [] { return ogm_node_move_up(TREE, NODE, 0); }, manager_only(NO_TREE)},
      {"ogm_node_move_down", [] { return ogm_node_move_down(TREE, NODE, 1); },
       [] { return ogm_node_move_down(TREE, NODE, 0); }, manager_only(NO_TREE)},
      {"ogm_get_node_children", [] { return ogm_get_node_children(TREE, NODE, children, &(count = 8)); },
       [] { return ogm_get_node_children(TREE, NODE, children, nullptr); }, manager_only(NO_TREE)},
      {"ogm_get_first_child", [] { return ogm_get_first_child(TREE, NODE); },
       [] { return ogm_get_first_child(TREE, 0); }, value(0, 0, 0)},
      {"ogm_get_next_brother", [] { return ogm_get_next_brother(TREE, NODE); },
       [] { return ogm_get_next_brother(5, NODE); }, value(0, 0, 0)},
      {"ogm_get_prev_brother", [] { return ogm_get_prev_brother(TREE, NODE); },
       [] { return ogm_get_prev_brother(TREE, 0); }, value(0, 0, 0)},
      {"ogm_find_first_node", [] { return ogm_find_first_node(TREE, NODE, "n", 1, nullptr, 0); },
       [] { return ogm_find_first_node(TREE, 0, "n", 1, nullptr, 0); }, value(0, 0, 0)},
      {"ogm_find_next_node", [] { return ogm_find_next_node(TREE, NODE, 3, "n", 1, nullptr, 0); },
       [] { return ogm_find_next_node(TREE, NODE, 0, "n", 1, nullptr, 0); }, value(0, 0, 0)},
      {"ogm_find_prev_node", [] { return ogm_find_prev_node(TREE, NODE, 3, "n", 1, nullptr, 0); },
       [] { return ogm_find_prev_node(TREE, NODE, NODE, "n", 1, nullptr, 0); }, value(0, 0, 0)},
      {"ogm_find_first_node_by_name", [] { return ogm_find_first_node_by_name(TREE, NODE, "n", 1); },
       [] { return ogm_find_first_node_by_name(TREE, NODE, nullptr, 0); }, value(0, 0, 0)},
      {"ogm_find_next_node_by_name", [] { return ogm_find_next_node_by_name(TREE, NODE, 3, "n", 1); },
       [] { return ogm_find_next_node_by_name(TREE, NODE, 0, "n", 1); }, value(0, 0, 0)},
      {"ogm_find_prev_node_by_name", [] { return ogm_find_prev_node_by_name(TREE, NODE, 3, "n", 1); },
       [] { return ogm_find_prev_node_by_name(5, NODE, 3, "n", 1); }, value(0, 0, 0)},
      {"ogm_find_first_node_by_data", [] { return ogm_find_first_node_by_data(TREE, NODE, data, 4); },
       [] { return ogm_find_first_node_by_data(TREE, NODE, nullptr, 0); }, value(0, 0, 0)},
      {"ogm_find_next_node_by_data", [] { return ogm_find_next_node_by_data(TREE, NODE, 3, data, 4); },
       [] { return ogm_find_next_node_by_data(TREE, NODE, 0, data, 4); }, value(0, 0, 0)},
      {"ogm_find_prev_node_by_data", [] { return ogm_find_prev_node_by_data(TREE, NODE, 3, data, 4); },
       [] { return ogm_find_prev_node_by_data(TREE, 0, 3, data, 4); }, value(0, 0, 0)},

      // Seeds and links.
      {"quib_get_torrent_seed_info", [] { return quib_get_torrent_seed_info(torrent.c_str(), 5, &seed); },
       [] { return quib_get_torrent_seed_info(torrent.c_str(), 5, nullptr); }, manager_only(0)},
      {"quib_release_torrent_seed_info",
       [] {
         // A seed exists only if the row before has read one, which happens in the manager's mode
         // alone. In the other two modes the library is not called for this half; the NO written
         // here matches the table. With the manager, a null seed turns into NO as well and fails
         // against the expected 0, so a seed that was not read shows up here too.
         const uint32_t code =
             seed != nullptr ? quib_release_torrent_seed_info(seed) : NO;  // no seed was read
         // The pointer is static and would survive into the next test, where a second release of
         // the same record would be an error.
         seed = nullptr;
         return code;
       },
       [] { return quib_release_torrent_seed_info(nullptr); },
       {answers{NO, NO}, answers{NO, NO}, answers{0, BAD}}},
      {"ogm_extract_ed2k_url",
       [] { return ogm_extract_ed2k_url("ed2k://|file|a.bin|5|0123456789ABCDEF0123456789ABCDEF|/", &link); },
       [] { return ogm_extract_ed2k_url(nullptr, &link); }, manager_only(0)},

      // Video on demand.
      {"ogm_set_vod_cache_path",
       [] { return ogm_set_vod_cache_path(dir.c_str(), static_cast<uint32_t>(dir.size())); },
       [] { return ogm_set_vod_cache_path(dir.c_str(), 0); }, manager_only(0)},
      {"ogm_get_vod_cache_path", [] { return text(ogm_get_vod_cache_path()); },
       [] { return text(ogm_get_vod_cache_path()); }, value(0, 0, 0)},
      {"ogm_set_vod_cache_size", [] { return ogm_set_vod_cache_size(1024); },
       [] { return ogm_set_vod_cache_size(0); }, manager_only(0)},
      {"ogm_get_vod_cache_size", [] { return ogm_get_vod_cache_size(); },
       [] { return ogm_get_vod_cache_size(); }, value(0, 1024, 1024)},
      {"ogm_clear_vod_cache", [] { return ogm_clear_vod_cache(); }, [] { return ogm_clear_vod_cache(); },
       manager_only(0, 0)},
      {"ogm_set_vod_buffer_time",
       [] { return ogm_set_vod_buffer_time(10); },
       [] { return ogm_set_vod_buffer_time(0); },
       {answers{NO, NO}, answers{UNBUILT, BAD}, answers{UNBUILT, BAD}}},
      {"ogm_set_vod_buffer_size",
       [] { return ogm_set_vod_buffer_size(1024); },
       [] { return ogm_set_vod_buffer_size(0); },
       {answers{NO, NO}, answers{UNBUILT, BAD}, answers{UNBUILT, BAD}}},
      {"ogm_get_vod_buffer_size", [] { return ogm_get_vod_buffer_size(); },
       [] { return ogm_get_vod_buffer_size(); }, same_in_every_mode(0, 0)},
      {"ogm_is_vod_buffer_allocated", [] { return ogm_is_vod_buffer_allocated(); },
       [] { return ogm_is_vod_buffer_allocated(); }, same_in_every_mode(0, 0)},
      {"ogm_free_vod_buffer",
       [] { return ogm_free_vod_buffer(); },
       [] { return ogm_free_vod_buffer(); },
       {answers{NO, NO}, answers{UNBUILT, UNBUILT}, answers{UNBUILT, UNBUILT}}},
      {"ogm_create_vod_task",
       [] { return ogm_create_vod_task(&vod, &value_word); },
       [] { return ogm_create_vod_task(&vod, nullptr); },
       {answers{NO, NO}, answers{NO, BAD}, answers{DRAVEX_INVALID_FILE_PATH, BAD}}},
      {"ogm_stop_vod_task",
       [] { return ogm_stop_vod_task(TASK); },
       [] { return ogm_stop_vod_task(0); },
       {answers{NO, NO}, answers{NO, BAD}, answers{NO_TASK, BAD}}},
      {"ogm_read_vod_file",
       [] { return ogm_read_vod_file(TASK, 0, 16, read_buffer, &value_word); },
       [] { return ogm_read_vod_file(TASK, 0, 0, read_buffer, &value_word); },
       {answers{NO, NO}, answers{NO, BAD}, answers{NO_TASK, BAD}}},
      {"ogm_read_bt_vod_file", [] { return ogm_read_bt_vod_file(TASK, 0, 0, 16, read_buffer, &value_word); },
       [] { return ogm_read_bt_vod_file(TASK, 0xFFFFFFFFu, 0, 16, read_buffer, &value_word); },
       manager_only(NO_TASK)},
      {"ogm_vod_get_buffer_percent",
       [] { return ogm_vod_get_buffer_percent(TASK, &value_word); },
       [] { return ogm_vod_get_buffer_percent(TASK, nullptr); },
       {answers{NO, NO}, answers{NO, BAD}, answers{NO_TASK, BAD}}},
      {"ogm_vod_is_download_finished",
       [] { return ogm_vod_is_download_finished(TASK, &value_word); },
       [] { return ogm_vod_is_download_finished(0, &value_word); },
       {answers{NO, NO}, answers{NO, BAD}, answers{NO_TASK, BAD}}},
      {"ogm_vod_get_download_position",
       [] { return ogm_vod_get_download_position(TASK, &position); },
       [] { return ogm_vod_get_download_position(TASK, nullptr); },
       {answers{NO, NO}, answers{NO, BAD}, answers{NO_TASK, BAD}}},
      {"ogm_vod_get_bitrate",
       [] { return ogm_vod_get_bitrate(TASK, 0, &value_word); },
       [] { return ogm_vod_get_bitrate(TASK, 0, nullptr); },
       {answers{NO, NO}, answers{NO, BAD}, answers{NO_TASK, BAD}}},
      {"ogm_vod_set_download_mode", [] { return ogm_vod_set_download_mode(TASK, 1, 0); },
       [] { return ogm_vod_set_download_mode(0, 1, 0); }, manager_only(NO_TASK)},
      {"ogm_vod_get_download_mode",
       [] {
         // The remaining time has no variable among the statics, and nothing looks at it after the
         // call.
         uint32_t remaining = 0;
         return ogm_vod_get_download_mode(TASK, &value_word, &remaining);
       },
       [] { return ogm_vod_get_download_mode(0, &value_word, &value_word); }, manager_only(NO_TASK)},
      {"ogm_vod_report", [] { return ogm_vod_report(TASK, 1); }, [] { return ogm_vod_report(0, 1); },
       manager_only(NO_TASK)},

      // Small HTTP tasks: the jobs start against a server that answers nothing, and are cancelled at once.
      {"ogm_get_mini_file_from_url", [] { return ogm_get_mini_file_from_url(&mini); },
       [] { return ogm_get_mini_file_from_url(nullptr); }, manager_only(0)},
      {"ogm_post_mini_file_to_url", [] { return ogm_post_mini_file_to_url(&mini); },
       [] { return ogm_post_mini_file_to_url(nullptr); }, manager_only(0)},
      {"ogm_cancel_mini_task", [] { return ogm_cancel_mini_task(TASK); },
       [] { return ogm_cancel_mini_task(0); }, manager_only(NO, DRAVEX_TM_ERR_INVALID_PARAMETER)},
      {"quib_http_get",
       [] {
         // The id in job means something only when the code is 0, so the job is cancelled in that
         // case alone. The cancel's own answer is dropped, since the row is about the start.
         // Cancelling at once keeps jobs from piling up while the later rows run.
         const uint32_t code = quib_http_get(&get, &job);
         if (code == 0) (void)quib_http_cancel(job);
         return code;
       },
       [] { return quib_http_get(&get, nullptr); }, manager_only(0)},
      {"quib_http_get_file",
       [] {
         // std::string::copy adds no terminating null and returns how many characters it copied,
         // at most 500 here. That count becomes the length field, so text and length always agree.
         get_file.file_path_length = static_cast<uint32_t>(dir.copy(get_file.file_path, 500));
         // "got.bin" has 7 characters, so the limit of 8 does not cut it and the length becomes 7.
         get_file.file_name_length =
             static_cast<uint32_t>(std::string{"got.bin"}.copy(get_file.file_name, 8));
         const uint32_t code = quib_http_get_file(&get_file, &job);
         if (code == 0) (void)quib_http_cancel(job);
         return code;
       },
       [] { return quib_http_get_file(nullptr, &job); }, manager_only(0)},
      {"quib_http_get_file_percent", [] { return quib_http_get_file_percent(TASK, &value_word); },
       [] { return quib_http_get_file_percent(TASK, nullptr); }, manager_only(NO_TASK)},
      {"ogm_http_post",
       [] {
         // The same pattern as for quib_http_get: cancel only what really started, and answer with
         // the code of the start.
         const uint32_t code = ogm_http_post(&post, &job);
         if (code == 0) (void)quib_http_cancel(job);
         return code;
       },
       [] { return ogm_http_post(nullptr, &job); }, manager_only(0)},
      {"quib_http_cancel", [] { return quib_http_cancel(TASK); }, [] { return quib_http_cancel(0); },
       manager_only(NO, DRAVEX_TM_ERR_INVALID_PARAMETER)},
      {"quib_get_http_header_value", [] { return text(quib_get_http_header_value(&header, 0)); },
       [] { return text(quib_get_http_header_value(nullptr, 0)); }, same_in_every_mode(TEXT, 0)},
      {"ogm_get_file_name_and_size_from_url",
       [] {
         // The length goes in as the capacity of the buffer and is therefore set before every
         // call. The answer must be 0 even before the library is initialised and with a server
         // that answers nothing, so the name has to come from the address alone; the null last
         // argument means that no size is asked for.
         name_length = sizeof name;
         return ogm_get_file_name_and_size_from_url(DEAD_URL, 27, name, &name_length, nullptr);
       },
       [] {
         // The capacity is set properly here as well, so that the null address is the only thing
         // wrong. The expected code is DRAVEX_INVALID_FILE_NAME and not the usual BAD.
         name_length = sizeof name;
         return ogm_get_file_name_and_size_from_url(nullptr, 0, name, &name_length, nullptr);
       },
       same_in_every_mode(0, DRAVEX_INVALID_FILE_NAME)},
      {"ogm_mc_json_call",
       [] {
         // As above, the length is the capacity on the way in. Only the code is compared, not the
         // text of the reply.
         reply_length = sizeof reply;
         return ogm_mc_json_call(R"({"18":[]})", reply, &reply_length);
       },
       [] {
         // Reset again, because the well-formed call has run just before and may have left the
         // length of its reply in the variable.
         reply_length = sizeof reply;
         return ogm_mc_json_call(nullptr, reply, &reply_length);
       },
       manager_only(0)},
      {"ogm_remote_control_start", [] { return static_cast<uint32_t>(ogm_remote_control_start()); },
       [] { return static_cast<uint32_t>(ogm_remote_control_start()); }, manager_only(0, 0)},
      {"ogm_remote_control_stop", [] { return static_cast<uint32_t>(ogm_remote_control_stop()); },
       [] { return static_cast<uint32_t>(ogm_remote_control_stop()); }, manager_only(0, 0)},

      // The frame's own calls.
      {"ogm_is_og_running",
       [] { return ogm_is_og_running(); },
       [] { return ogm_is_og_running(); },
       {answers{0, 0}, answers{1, 1}, answers{1, 1}}},  // the calls before started the engine,
      {"ogm_get_version", [] { return text(ogm_get_version()); }, [] { return text(ogm_get_version()); },
       same_in_every_mode(TEXT, TEXT)},
      {"ogm_get_error_code_description", [] { return text(ogm_get_error_code_description(1624)); },
       [] { return text(ogm_get_error_code_description(0xFFFFFFF0u)); }, same_in_every_mode(TEXT, TEXT)},
      {"ogm_get_og_error_code_description", [] { return text(ogm_get_og_error_code_description(1624)); },
       [] { return text(ogm_get_og_error_code_description(5)); }, same_in_every_mode(TEXT, TEXT)},
      {"quib_set_task_state_changed_callback",
       [] { return quib_set_task_state_changed_callback(on_state); },
       [] { return quib_set_task_state_changed_callback(nullptr); },
       {answers{0, 0}, answers{0, 0}, answers{0, BAD}}},
      {"ogm_clear", [] { return ogm_clear(); }, [] { return ogm_clear(); }, manager_only(0, 0)},
      {"ogm_uninit_network", [] { return ogm_uninit_network(); }, [] { return ogm_uninit_network(); },
       manager_only(UNBUILT, UNBUILT)},
  };
}

// Gives each test new directories, but not a new library: what the library stores, and the statics
// of the row functions, last as long as the process. Each test that initialises the library must
// therefore also end it, or the next one starts in the wrong mode.
class Exports : public ::testing::Test {
 protected:
  // Makes every call of the table in the mode that the test has set up beforehand; current only
  // selects the expected column and does not switch anything. The rows run in the order task,
  // settings, extra, and within a row the well-formed call comes first. The expected values are
  // written for exactly this order.
  void run_rows(mode current) {
    std::vector<call_row> rows = task_rows();
    // The vector returned by the function lives until its loop has ended, so its rows can be moved
    // out of it one by one.
    for (auto& row : settings_rows(files_)) rows.push_back(std::move(row));
    for (auto& row : extra_rows(files_)) rows.push_back(std::move(row));
    for (const call_row& row : rows) {
      SCOPED_TRACE(row.name);
      // The enum's value is the index: mode::MANAGER is 2 and picks the third pair.
      const answers& expected = row.expected[static_cast<size_t>(current)];
      // Both calls are made before either answer is compared, and the comparisons do not stop the
      // test. One wrong answer thus leaves the sequence of calls unchanged, and the later rows
      // still meet the state that they expect.
      const uint32_t valid = row.valid();
      const uint32_t invalid = row.invalid();
      EXPECT_EQ(valid, expected.valid) << "with well-formed arguments";
      EXPECT_EQ(invalid, expected.invalid) << "with a wrong argument";
    }
  }

  fixture_files files_;
  // The manager's own directory, apart from the files that the rows read. It is new and empty for
  // each test, so the manager starts without tasks; it is removed only after the test body has
  // called quib_uninit.
  temp_dir state_;
};

// Nothing is initialised here, so the column for mode::NONE applies.
TEST_F(Exports, AnswerAsTheirFormsSayBeforeTheLibraryStarts) {
  EXPECT_EQ(ogm_unload_tasks(), -1);
  // The null path is refused with BAD and not with -1, so this call checks its arguments although
  // no manager runs.
  EXPECT_EQ(ogm_load_tasks(nullptr, 0), BAD);
  run_rows(mode::NONE);
  // Ending a library that was never initialised must answer 0 as well.
  EXPECT_EQ(quib_uninit(), 0u);
}

TEST_F(Exports, AnswerAsTheirFormsSayWithTheEngineAlone) {
  // A null path with length 0 starts the engine without the manager. If this fails, the whole
  // column would be wrong, hence ASSERT instead of EXPECT.
  ASSERT_EQ(quib_init(nullptr, 0), 0u);
  // A second start must be refused and must leave the running engine as it is, because the rows
  // below go on using it.
  EXPECT_EQ(quib_init(nullptr, 0), DRAVEX_ALREADY_OG_INIT);
  // There is no task list to unload without the manager, so the answer is the same -1 as before
  // the start.
  EXPECT_EQ(ogm_unload_tasks(), -1);
  run_rows(mode::ENGINE);
  EXPECT_EQ(quib_uninit(), 0u);
}

TEST_F(Exports, AnswerAsTheirFormsSayWithTheManager) {
  const std::string& path = state_.path();
  // The length of 512 is refused, whatever the path. The refusal must leave the library
  // uninitialised, or the proper call on the next line would answer DRAVEX_ALREADY_OG_INIT.
  EXPECT_EQ(quib_init(path.c_str(), 512), BAD);
  ASSERT_EQ(quib_init(path.c_str(), static_cast<uint32_t>(path.size())), 0u);
  // A start with a path already includes the manager, so loading the tasks once more is refused
  // even for the same directory.
  EXPECT_EQ(ogm_load_tasks(path.c_str(), static_cast<uint32_t>(path.size())), DRAVEX_ALREADY_OG_INIT);
  // Host functions can be installed only before the start. The slot and the null pointer are not
  // judged any more: the answer names the state, and not the arguments.
  EXPECT_EQ(ogm_set_customed_interface(0, nullptr), DRAVEX_ALREADY_OG_INIT);
  EXPECT_EQ(ogm_set_openssl_rsa_interface(0, nullptr), DRAVEX_ALREADY_OG_INIT);
  // The task list loads on the manager's thread; until then task calls answer that it is busy.
  ASSERT_TRUE(wait_until([] {
    // Room for four ids is plenty, since the new directory holds no tasks. Only the code matters:
    // 0 means that the list has been loaded, and any other answer makes wait_until try again.
    uint32_t ids[4];
    uint32_t count = 4;
    return quib_get_all_task_ids(ids, &count) == 0;
  }));
  // Must not run before the wait above has ended; the task rows would otherwise get the busy
  // answer in place of NO_TASK.
  run_rows(mode::MANAGER);
  EXPECT_EQ(ogm_unload_tasks(), 0);
  // With the manager gone, the mode check answers first again: the same call gave NO_TASK in the
  // rows just before and now gives -1.
  EXPECT_EQ(quib_pause_task(TASK), NO);
  // Unloading the tasks does not end the library, so this call is still due.
  EXPECT_EQ(quib_uninit(), 0u);
}

// The host calls of the shared library itself, read from its table of dynamic symbols.
std::set<std::string> exported_host_calls() {
  // Stays empty when the listing cannot be read. The caller notices that by the size of the set,
  // so no separate error is reported.
  std::set<std::string> names;
  // nm's -D reads the dynamic symbols, those a host can link against, and --defined-only leaves
  // out the ones that the library itself imports.
  const std::string command = std::string{"nm -D --defined-only "} + DRAVEX_LIBRARY;
  FILE* listing = popen(command.c_str(), "r");
  if (listing == nullptr) return names;
  // A line longer than 511 characters, as a long C++ name can make it, arrives in several pieces.
  // The later pieces hold a single field, so their kind stays empty and they are skipped below.
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), listing) != nullptr) {
    std::istringstream fields{line.data()};
    std::string address;
    std::string kind;
    std::string name;
    // A line reads like "0000000000012340 T quib_init": the address, a letter for the kind and the
    // name, separated by blanks. Extraction with >> also drops the line's end, so the name
    // compares cleanly.
    fields >> address >> kind >> name;
    // T marks a global symbol in the code section, that is, an exported function. Data, weak
    // symbols and functions with other prefixes are not host calls in this sense.
    if (kind == "T" && (name.starts_with("quib_") || name.starts_with("ogm_"))) names.insert(name);
  }
  pclose(listing);
  return names;
}

// A new export has a row here before it ships, so that its answers in the three modes are known.
TEST_F(Exports, EveryHostCallOfTheLibraryHasItsRow) {
  // These six have no row because the tests above call them directly: they start or end a mode, or
  // are accepted only before the start, and would disturb the rows around them. A call belongs in
  // this list only if a test really makes it.
  std::set<std::string> rows{"quib_init",
                             "quib_uninit",
                             "ogm_load_tasks",
                             "ogm_unload_tasks",
                             "ogm_set_customed_interface",
                             "ogm_set_openssl_rsa_interface"};
  // A row's name is the call's, and may go on with the case that it makes.
  const auto call_of = [](const call_row& row) {
    // Cuts at the first space, so "quib_get_task_info of a manager task" counts as
    // quib_get_task_info. Without a space find answers npos, and substr then keeps the whole name.
    // Two rows for one call fall together in the set.
    return std::string{row.name}.substr(0, std::string{row.name}.find(' '));
  };
  // The rows are built only for their names. None of them is called, so this test needs no
  // initialised library.
  for (const call_row& row : task_rows()) rows.insert(call_of(row));
  for (const call_row& row : settings_rows(files_)) rows.insert(call_of(row));
  for (const call_row& row : extra_rows(files_)) rows.insert(call_of(row));
  const std::set<std::string> exported = exported_host_calls();
  // An empty or cut listing would make nearly every row look like a call that is not exported.
  // Stopping here reports the real cause once.
  ASSERT_GT(exported.size(), 100U) << "the library's symbols could not be read";
  // The comparison goes both ways. This direction finds an export that nobody has given a row.
  for (const std::string& name : exported) EXPECT_TRUE(rows.contains(name)) << name << " has no row";
  // A row's name is plain text that the compiler does not check, so this direction finds a
  // misspelt name, or a row whose function is not in the library's table.
  for (const std::string& name : rows) EXPECT_TRUE(exported.contains(name)) << name << " is not exported";
}

}  // namespace
}  // namespace dravex::test
