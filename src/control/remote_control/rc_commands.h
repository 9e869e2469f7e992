// The binary commands between the remote-control client and its server: the 20-byte head, the records of
// tasks, files and results, and one builder or parser for each command. Integers are little-endian, texts a
// u32 length and their bytes. Pure functions over bytes; the client calls them on the manager thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/codecs/byte_buffer.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint32_t RC_VERSION = 2;
inline constexpr size_t RC_HEAD_LENGTH = 20;
inline constexpr size_t RC_LENGTH_BASE = 12;  // the head's length counts what follows its first 12 bytes
inline constexpr uint16_t RC_REPLY_BIT = 0x80;
inline constexpr size_t RC_MAX_DIRECTORIES = 6;
inline constexpr size_t RC_MAX_RECORDS = 10;  // of each kind in one list or report
inline constexpr size_t RC_PEER_ID_LENGTH = 16;
inline constexpr size_t RC_INFO_HASH_LENGTH = 40;

enum class rc_command : uint16_t {
  CTRL_REQ = 1,
  CTRL_RESP = 129,
  BOX_SPACE_REQ = 3,
  BOX_SPACE_RESP = 131,
  TASK_LIST_REQ = 4,
  TASK_LIST_RESP = 132,
  TASK_PROCESS_REQ = 5,
  TASK_PROCESS_RESP = 133,
  TASK_NEW_REQ = 6,
  TASK_NEW_RESP = 134,
  TASK_DELETE_REQ = 7,
  TASK_DELETE_RESP = 135,
  TASK_START_REQ = 8,
  TASK_START_RESP = 136,
  TASK_PAUSE_REQ = 9,
  TASK_PAUSE_RESP = 137,
  BT_TASK_NEW_REQ = 10,
  BT_TASK_NEW_RESP = 138,
  TASK_LIST_WAKE_UP = 16,
  FREE_BIND_REQ = 17,
  CTRL_STOP_REQ = 18,
  KEEP_ALIVE = 19,
  OPEN_GREEN_CHANNEL_REQ = 20,
  OPEN_GREEN_CHANNEL_RESP = 148,
  BIND_SUCCESS_NOTICE = 21,
  ADD_QUENZO_RESOURCE_REQ = 22,
  ADD_QUENZO_RESOURCE_RESP = 150,
  OPEN_QUENZO_CHANNEL_REQ = 23,
  OPEN_QUENZO_CHANNEL_RESP = 151,
};

struct rc_cmd_head {
  uint32_t version = RC_VERSION;
  uint32_t sequence = 0;
  uint32_t length = 0;
  uint16_t command = 0;
};

// The green-channel and offline-download fields that both task records carry.
struct rc_channel_fields {
  uint64_t hsc_value = 0;
  uint32_t hsc_word = 0;
  uint8_t hsc_permitted = 0;
  uint8_t hsc_state = 0;
  uint32_t hsc_error = 0;
  uint32_t hsc_id = 0;
  uint8_t quenzo_byte = 0;
  uint32_t quenzo_word1 = 0;
  uint8_t quenzo_progress = 0;
  uint32_t quenzo_word2 = 0;
  uint32_t quenzo_word3 = 0;
  uint64_t quenzo_value = 0;
};

// A URL, content-identifier or eMule task.
struct rc_task_info {
  uint64_t task_id = 0;
  std::string url;  // at most 2047 bytes
  std::string referrer;
  std::string file_name;  // at most 511
  std::string save_directory;
  std::string first_field;  // at most 20 each; sent empty and never read
  std::string second_field;
  uint32_t kind = 0;
  uint32_t current_speed = 0;
  uint32_t average_speed = 0;
  uint64_t file_size = 0;
  uint64_t start_time = 0;
  uint64_t elapsed = 0;
  uint64_t remaining = 0;
  uint64_t expected_end = 0;
  uint32_t state = 0;
  uint32_t progress = 0;
  uint32_t fail_code = 0;
  uint64_t shop_id = 0;
  std::string shop_text;  // at most 48
  uint8_t shop_flag = 0;
  uint64_t shop_value = 0;
  uint64_t shop_second_value = 0;
  rc_channel_fields channels;
};

struct rc_bt_file_info {
  uint64_t downloaded = 0;
  uint64_t file_index = 0;
  std::string name;  // at most 512
  uint64_t file_size = 0;
  uint32_t status = 0;
  uint32_t progress = 0;
  uint8_t selected = 0;
};

// A torrent task. The texts that the client neither fills nor reads travel empty.
struct rc_bt_task_info {
  std::string title;              // at most 512
  std::string magnet_url;         // at most 4096
  std::string sixth_text;         // at most 4096
  uint32_t info_hash_length = 0;  // as the sender claims it; the text always takes 40 bytes
  std::array<char, RC_INFO_HASH_LENGTH> info_hash{};
  uint32_t file_count = 0;
  std::string save_directory;  // at most 512
  uint64_t file_size = 0;
  uint64_t task_id = 0;
  std::string second_title;           // at most 503
  std::string second_save_directory;  // at most 511; the one that a new task uses
  uint32_t kind = 0;
  uint32_t current_speed = 0;
  uint32_t average_speed = 0;
  uint64_t start_time = 0;
  uint64_t elapsed = 0;
  uint64_t remaining = 0;
  uint64_t expected_end = 0;
  uint32_t state = 0;
  uint32_t progress = 0;
  std::vector<rc_bt_file_info> files;
  uint32_t fail_code = 0;
  rc_channel_fields channels;
};

struct rc_task_result {
  uint64_t task_id = 0;
  uint32_t code = 0;
};

struct rc_task_lists {
  std::vector<rc_task_info> tasks;
  std::vector<rc_bt_task_info> bt_tasks;
  bool more = false;
};

// What the client sends.
struct rc_client_identity {
  uint32_t version = 0;
  std::array<uint8_t, RC_PEER_ID_LENGTH> peer_id{};
  std::string opaque;  // at most 255
};

// What the client receives.
struct rc_ctrl_resp {
  std::string bind_code;  // at most 16
  std::string bind_id;    // at most 20
  std::string bind_name;  // at most 32
};
struct rc_box_space_req {
  uint32_t request_id = 0;
  std::vector<std::string> directories;
};
struct rc_wake_up {
  uint64_t user_id = 0;
  std::string jump_key;
  uint8_t vip_level = 0;
};
struct rc_interval {
  uint32_t seconds = 0;
  uint32_t companion = 0;
};
struct rc_task_new_req {
  rc_task_info task;
  uint32_t request_id = 0;
};
struct rc_id_list_req {
  std::vector<uint64_t> ids;
  uint32_t request_id = 0;
  uint8_t delete_files = 0;  // the delete request only
};
struct rc_bt_task_new_req {
  uint32_t request_id = 0;
  std::vector<uint8_t> torrent;
  rc_bt_task_info task;
};
struct rc_quenzo_resource_req {
  uint32_t request_id = 0;
  std::string url;
  std::string referrer;
  std::string cookie;
};
struct rc_quenzo_channel_req {
  uint32_t request_id = 0;
  uint64_t task_id = 0;
  uint8_t channel_flag = 0;
};

// Every command the client builds takes the next number of this process-wide counter.
[[nodiscard]] uint32_t rc_next_sequence();

[[nodiscard]] std::optional<rc_cmd_head> rc_parse_cmd_head(std::span<const uint8_t> command);

// Builders. The records' texts must fit their fields; a longer one is sent empty.
result rc_build_ctrl_req(const rc_client_identity& client, std::span<const std::string> directories,
                         std::vector<uint8_t>& out);
result rc_build_ctrl_stop_req(const rc_client_identity& client, std::vector<uint8_t>& out);
result rc_build_box_keep_alive(const rc_client_identity& client, std::vector<uint8_t>& out);
result rc_build_box_space_resp(uint32_t request_id, std::span<const std::string> directories,
                               std::span<const uint64_t> free_bytes, std::vector<uint8_t>& out);
result rc_build_task_list_req(uint32_t version, const rc_task_lists& lists, std::vector<uint8_t>& out);
result rc_build_task_process_req(uint32_t version, const rc_task_lists& lists, std::vector<uint8_t>& out);
result rc_build_task_new_resp(uint32_t code, const rc_task_info& task, uint32_t request_id,
                              std::vector<uint8_t>& out);
result rc_build_task_standard_resp(rc_command reply, std::span<const rc_task_result> results,
                                   uint32_t request_id, std::vector<uint8_t>& out);
result rc_build_bt_task_new_resp(uint32_t request_id, uint32_t code, std::string_view message,
                                 const rc_bt_task_info& task, std::vector<uint8_t>& out);
// The two offline replies share a body: result, text, request id.
result rc_build_quenzo_resp(rc_command reply, uint32_t code, std::string_view message, uint32_t request_id,
                            std::vector<uint8_t>& out);

// Parsers of what follows the head.
result rc_parse_ctrl_resp(std::span<const uint8_t> body, rc_ctrl_resp& out);
result rc_parse_bind_succes_notice(std::span<const uint8_t> body, rc_ctrl_resp& out);
result rc_parse_box_space_req(std::span<const uint8_t> body, rc_box_space_req& out);
result rc_parse_task_list_wake_up(std::span<const uint8_t> body, rc_wake_up& out);
result rc_parse_task_list_resp(std::span<const uint8_t> body, rc_interval& out);
result rc_parse_task_process_resp(std::span<const uint8_t> body, rc_interval& out);
result rc_parse_task_new_req(std::span<const uint8_t> body, rc_task_new_req& out);
// Delete (with its flag), start, pause and green-channel requests.
result rc_parse_id_list_req(std::span<const uint8_t> body, bool with_delete_flag, rc_id_list_req& out);
result rc_parse_bt_task_new_req(std::span<const uint8_t> body, rc_bt_task_new_req& out);
result rc_parse_add_quenzo_resource_req(std::span<const uint8_t> body, rc_quenzo_resource_req& out);
result rc_parse_open_quenzo_channel_req(std::span<const uint8_t> body, rc_quenzo_channel_req& out);

// The records alone, as the lists and the requests carry them.
void rc_write_task_info(byte_writer& out, const rc_task_info& task);
void rc_write_bt_task_info(byte_writer& out, const rc_bt_task_info& task);
result rc_parse_task_info_cmd(byte_reader& in, rc_task_info& task);
result rc_parse_bt_task_info_cmd(byte_reader& in, rc_bt_task_info& task);

}  // namespace dravex
