// The file-sharing service's web API as a pick-code task sees it: the request for a pick code, and the
// reading of the reply into a pickcode_item. Replies come over plain HTTP, so every name and path in them is
// treated as hostile: no reply can make a path that leaves the task's folder.
//
// Requests run on the core thread; the callback fills the item and stores its state last, and the manager
// thread reads the state first.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dravex {

inline constexpr size_t PICK_CODE_LIMIT = 32;
inline constexpr size_t DOWNLOAD_URL_LIMIT = 4095;
inline constexpr size_t FOLDER_PATH_LIMIT = 510;
inline constexpr size_t ITEM_NAME_LIMIT = 511;

enum class item_state : uint32_t {
  NEW = 0,
  REQUESTING = 1,
  DOWNLOADING = 2,
  PARSED = 3,
  DONE = 4,
  FAILED = 5
};
enum class item_kind : uint32_t { FILE = 0, FOLDER = 1 };

// The CDN line that a download address is moved to (0 keeps the address as it is).
enum class cdn_line : uint32_t { AS_GIVEN = 0, TEL = 1, UNI = 2, CTT = 3, GWBN = 4 };

struct pickcode_folder_entry {
  std::string pick_code;
  std::string relative_path;  // inside the folder, without the folder's own name
  uint64_t size = 0;
  result error = SUCCESS;  // PICKCODE_BAD_NAME: the path was cut or would leave the folder
};

struct pickcode_item {
  uint32_t parser_id = 0;
  uint32_t file_index = 0;
  std::atomic<item_state> state{item_state::NEW};
  item_kind kind = item_kind::FILE;
  bool small_file = false;
  bool counted = false;
  bool name_built = false;
  std::string pick_code;
  result error = SUCCESS;
  uint32_t retry_count = 0;
  uint64_t file_size = 0;
  std::string name;
  std::string download_url;
  std::string relative_path;
  std::string local_path;
  std::string server_message;
  uint32_t http_request_id = 0;
  uint32_t engine_task_id = 0;
  std::vector<pickcode_folder_entry> entries;
  // The reply while it arrives, on the core thread; the block is lent to the job between its events.
  std::string response;
  std::vector<uint8_t> receive_block;
  bool response_too_long = false;
};

// The request address: the folder or file path of the API host, and the pick code percent-encoded.
// PICKCODE_BAD_NAME for a code that the field cannot hold.
result pickcode_request_url(std::string_view api_host, item_kind kind, std::string_view pick_code,
                            std::string& url);

// Read a whole reply body into the item. On the service's refusal the item's server message is set and the
// mapped code answered; a reply that lacks a member answers JSON_MEMBER_MISSING, one that is not JSON
// JSON_NOT_JSON, and a name that cannot be a file's PICKCODE_BAD_NAME.
result pickcode_parser_dir(pickcode_item& item, std::string_view body);
result pickcode_parser_file(pickcode_item& item, std::string_view body, cdn_line line);

// A name from a reply, made safe to join to a folder and to show: separators and control bytes become "_".
// Empty, "." and ".." stay refused, as nothing can stand for them.
[[nodiscard]] std::string safe_name_part(std::string_view name);
[[nodiscard]] bool is_usable_name(std::string_view name);

// The longest prefix of at most `length` bytes that does not end inside a character.
[[nodiscard]] std::string_view cut_at_character(std::string_view text, size_t length);

// Replaces every occurrence of `from`; false when there was none.
bool replace_str(std::string& text, std::string_view from, std::string_view to);

}  // namespace dravex
