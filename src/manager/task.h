// The manager's record of one task, as the task list keeps it and the store mirrors it row by row. Manager
// thread only, except what the running table copies out for host readers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <dravex/manager_tasks.h>

#include "platform/codecs/content_id.h"
#include "platform/os/file.h"

namespace dravex {

enum class task_type : uint8_t {
  URL = OGM_TASK_URL,
  BT = OGM_TASK_BT,
  CID = OGM_TASK_CID,
  CID_SIZE_GCID = OGM_TASK_CID_SIZE_GCID,
  EMULE = OGM_TASK_EMULE,
  FINISHED_FILE = OGM_TASK_FINISHED_FILE,
  MAGNET = OGM_TASK_MAGNET,
  PICKCODE = OGM_TASK_PICKCODE,
};
inline constexpr uint8_t TASK_TYPE_COUNT = 8;

enum class dt_task_state : uint8_t {
  WAITING = OGM_STATE_WAITING,
  RUNNING = OGM_STATE_RUNNING,
  PAUSED = OGM_STATE_PAUSED,
  SUCCESS = OGM_STATE_SUCCESS,
  FAILED = OGM_STATE_FAILED,
  DELETED = OGM_STATE_DELETED,  // only as dt_get_task_state answers it: the record keeps its state
};

// What is still to be written to the store, and what still to be reported to the host.
namespace change {
inline constexpr uint32_t STATE = 1;
inline constexpr uint32_t NAME = 2;
inline constexpr uint32_t FILE_SIZE = 4;
inline constexpr uint32_t DOWNLOADED = 8;
inline constexpr uint32_t START_TIME = 16;
inline constexpr uint32_t FINISH_TIME = 32;
inline constexpr uint32_t FAIL_CODE = 64;
inline constexpr uint32_t DELETED = 128;
}  // namespace change

using eigenvalue = std::array<uint8_t, 20>;

// One selected file of a torrent, as a bt_sub_info row holds it.
inline constexpr uint16_t SUB_FILE_FINISHED = 2;

struct sub_file {
  uint16_t index = 0;
  uint16_t status = 0;  // 1 downloading, 2 finished (SUB_FILE_FINISHED), 3 failed, other values not started
  uint64_t size = 0;
  uint64_t downloaded = 0;
  uint32_t fail_code = 0;
};

struct shop_fields {
  uint64_t number = 0;
  std::string text;  // at most 47 bytes
  uint8_t byte = 0;
  uint64_t second = 0;
  uint64_t third = 0;
};

struct task_info {
  uint32_t task_id = 0;
  task_type type = task_type::URL;
  dt_task_state state = dt_task_state::WAITING;  // never DELETED: see is_deleted
  bool is_deleted = false;
  bool have_name = false;
  bool check_data = false;  // a video-on-demand task without a file
  bool have_tcid = false;
  bool have_ref_url = false;
  bool have_user_data = false;
  bool correct_filename = false;  // the name was taken from the engine
  bool is_vod = false;
  bool is_remote = false;
  bool rename_done = false;  // the finished file has its final name

  eigenvalue key{};
  uint64_t file_size = 0;
  uint64_t downloaded_size = 0;
  uint32_t start_time = 0;
  uint32_t finish_time = 0;
  uint32_t deleted_time = 0;
  uint32_t fail_code = 0;
  uint32_t total_file_num = 0;
  uint32_t file_name_eigenvalue = 0;
  shop_fields shop;
  uint8_t quenzo_flags = 0;  // bit 0: the channel was used before; bit 1: committed to offline download
  uint32_t quenzo_ids[2] = {0, 0};
  uint64_t disk_size = 0;

  std::string file_path;
  std::string file_name;
  std::string url;  // URL, ed2k link or share link; empty for torrents and magnets
  std::string referrer;
  std::string seed_path;  // the torrent file of BT and magnet tasks
  std::string user_data;  // the block of user_data.h, bytes
  content_id tcid{};
  std::vector<uint16_t> selection;  // ascending, torrent tasks only
  std::vector<sub_file> sub_files;  // one per selected file

  [[nodiscard]] bool is_bt() const { return type == task_type::BT || type == task_type::MAGNET; }
};

struct dt_task {
  task_info info;
  uint32_t inner_id = 0;    // the engine's task while it runs, or the pick-code task's
  file_handle read_handle;  // a finished video-on-demand task opened for reading
  uint32_t change_flags = 0;
  uint32_t notify_flags = 0;
  bool stop_requested = false;
  uint32_t vod_download_mode = 0;
  uint32_t vod_mode_set_time = 0;
  uint32_t vod_mode_duration = 0;  // UNLIMITED for no end
  std::array<uint8_t, 68> hsc_record{};
  std::array<uint8_t, 28> quenzo_record{};
};

inline constexpr uint32_t UNLIMITED = 0xFFFFFFFF;

}  // namespace dravex
