// The five commands of the offline-download service and the readers of its replies. Bytes to values and back;
// the strings that a reply carries are views into it. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dravex {

inline constexpr size_t MAX_JUMP_KEY_LENGTH = 512;

enum class quenzo_package_type : uint8_t {
  COMMIT_NEW = 0,
  COMMIT_BT = 1,
  QUERY = 2,
  QUERY_BT_MAIN = 3,
  QUERY_BT_SUB_FILES = 4,
};

// The command id of each type's request, and the one its reply must carry; sub-file replies are not checked.
[[nodiscard]] uint16_t quenzo_request_id(quenzo_package_type type);
[[nodiscard]] std::optional<uint16_t> quenzo_reply_id(quenzo_package_type type);

struct quenzo_account {
  std::string jump_key;  // the account's opaque ticket
  uint64_t user_id = 0;
  uint8_t vip_level = 0;
};

// The service's file types, as the name's suffix tells.
enum class quenzo_file_type : uint32_t { NO_SUFFIX = 0, BINARY = 1, OTHER = 2 };

struct quenzo_item {
  std::string_view source;  // the origin URL, or an ed2k link
  std::string_view referrer;
  std::string_view name;  // in GBK
  uint64_t file_size = 0;
  quenzo_file_type file_type = quenzo_file_type::NO_SUFFIX;
};

// Each is the plain command with its 20-byte header.
[[nodiscard]] std::vector<uint8_t> build_commit_new_cmd(uint32_t sequence, const quenzo_account& account,
                                                        const quenzo_item& item);
[[nodiscard]] std::vector<uint8_t> build_commit_bt_cmd(uint32_t sequence, const quenzo_account& account,
                                                       std::span<const uint8_t, 20> info_hash,
                                                       std::string_view title,
                                                       std::span<const uint32_t> file_indexes);
[[nodiscard]] std::vector<uint8_t> build_query_cmd(uint32_t sequence, const quenzo_account& account,
                                                   uint64_t offline_task_id, std::string_view peer_id);
[[nodiscard]] std::vector<uint8_t> build_query_bt_main_cmd(uint32_t sequence, const quenzo_account& account,
                                                           uint64_t offline_task_id);
[[nodiscard]] std::vector<uint8_t> build_query_bt_sub_files_cmd(uint32_t sequence,
                                                                const quenzo_account& account,
                                                                uint64_t offline_task_id,
                                                                std::span<const uint32_t> file_indexes,
                                                                std::string_view peer_id);

// The name that the service is given: a task's working name loses its ".tud" ending, and only that.
[[nodiscard]] std::string_view quenzo_item_name(std::string_view gbk_name);

// What a commit reply carries, in the order of the host's record.
struct quenzo_figures {
  std::array<uint64_t, 4> first{};  // figures 1 to 4
  uint32_t fifth = 0;
  std::array<uint64_t, 4> second{};  // figures 6 to 9
  uint64_t tenth = 0;
};

struct quenzo_commit_entry {
  uint32_t result = 0;
  uint64_t offline_task_id = 0;
  uint32_t progress = 0;
};

struct quenzo_commit_reply {
  quenzo_figures figures;
  std::vector<quenzo_commit_entry> entries;  // of a P2SP or eMule commit
  uint64_t offline_task_id = 0;              // of a BitTorrent commit
};

enum class quenzo_status : uint32_t { PENDING = 0, RUNNING = 1, COMPLETE = 2, FAILED = 3, GONE = 5 };

struct quenzo_peer_entry {
  std::string_view peer_id;
  std::string_view address;  // dotted text
  uint16_t tcp_port = 0;
  uint16_t udp_port = 0;
  uint8_t capability = 0;
};

struct quenzo_download_entry {
  uint32_t result = 0;
  uint32_t status = 0;
  uint64_t file_size = 0;
  uint32_t status_word = 0;
  uint32_t progress = 0;
  std::string_view url;
  std::string_view referrer;
  std::string_view cookie;
  std::string_view peer_cid;
  std::vector<quenzo_peer_entry> peers;
};

struct quenzo_query_reply {
  std::vector<quenzo_download_entry> entries;
  uint16_t result = 0;
};

struct quenzo_bt_main_entry {
  uint32_t result = 0;
  uint32_t status = 0;
  uint32_t status_word = 0;
  uint32_t progress = 0;
};

struct quenzo_bt_main_reply {
  std::vector<quenzo_bt_main_entry> entries;
  uint16_t result = 0;
};

// Each reads the body behind the 20-byte header. BUFFER_OVERFLOW for a field that does not fit; a commit
// that the service refused answers the service's result.
result read_commit_new_reply(std::span<const uint8_t> body, quenzo_commit_reply& reply);
result read_commit_bt_reply(std::span<const uint8_t> body, quenzo_commit_reply& reply);
result read_query_reply(std::span<const uint8_t> body, quenzo_query_reply& reply);
result read_query_bt_main_reply(std::span<const uint8_t> body, quenzo_bt_main_reply& reply);

}  // namespace dravex
