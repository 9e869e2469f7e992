// The data side of an eMule task: a file record of the core, the link's MD4 file hash and size, the part-hash
// set, and the part checker, which verifies each part by MD4 as soon as it is wholly received. The file takes
// its final name only when all of it is written and every part verified. Core thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/connect_manager/pipe_interface.h"
#include "core/data_manager/correct_manager.h"
#include "core/data_manager/data_manager.h"
#include "core/data_manager/file_info.h"
#include "core/data_manager/range_manager.h"
#include "core/dispatcher/dispatcher_data_interface.h"
#include "formats/ed2k_link.h"
#include "platform/codecs/md4.h"

namespace dravex {

// How the data manager reaches its task. All are required.
struct emule_data_callbacks {
  std::function<void(bool created)> file_created;
  std::function<void()> file_closed;  // ends emule_close_data_manager; may destroy the record
  std::function<void(data_pipe&)> dispatch_at_pipe;
  std::function<void()> dispatch_immediately;
  std::function<void(const resource&, uint32_t bytes)> data_accepted;
};

// One part at a time, read back in runs of units.
struct part_checker {
  std::deque<uint32_t> pending;
  std::optional<uint32_t> current;
  uint32_t next_unit = 0;
  md4_ctx md4;
  bool reading = false;            // a read from the disk is under way
  bool waiting_for_write = false;  // the next unit is on its way to the disk
  uint64_t generation = 0;         // a read that began before a withdrawal is ignored
  std::shared_ptr<std::vector<uint8_t>> buffer;
};

struct emule_byte_counts {
  uint64_t from_servers = 0;
  uint64_t from_peers = 0;
  uint64_t from_emule = 0;
  uint64_t from_other_peers = 0;
};

// It stays where it is. It is destroyed in or after `file_closed`.
struct emule_data_manager {
  emule_data_callbacks task;
  file_info file;
  range_manager suppliers;
  correct_manager corrections;

  md4_digest file_hash{};
  uint64_t file_size = 0;
  std::vector<md4_digest> part_hashes;                 // empty until a set is accepted
  std::vector<std::optional<md4_digest>> own_digests;  // of parts hashed while no set is held
  std::vector<bool> verified;
  std::optional<sha1_digest> aich;

  range_list incomplete;  // offered to the dispatcher, a window at a time
  uint64_t window_cursor = 0;
  emule_byte_counts counts;
  part_checker checker;

  result status = STATUS_RUNNING;
  bool finishing = false;      // the close under way is that of a complete file
  bool close_pending = false;  // the task is being deleted
  bool finished_file_present = false;
  bool resumed = false;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// Takes the name, size and hashes of the link. Continues a download of that file in the folder when its
// configuration file loads and agrees on the size; otherwise starts afresh.
[[nodiscard]] result emule_create_data_manager(emule_data_manager& manager, const ed2k_link_info& link,
                                               std::string_view save_path, emule_data_callbacks task);

// Closes the file; `file_closed` follows, also when a finishing close is under way.
void emule_close_data_manager(emule_data_manager& manager);

// After `file_closed`, for a task that is deleted with its files.
void emule_delete_files(emule_data_manager& manager);

// Keeps the set only when it belongs to the file (emule_accept_part_hashes), and only the first such set.
void emule_set_part_hash(emule_data_manager& manager, std::span<const md4_digest> hashes);
void emule_set_aich_hash(emule_data_manager& manager, const sha1_digest& hash);
[[nodiscard]] bool emule_is_part_hash_valid(const emule_data_manager& manager);

[[nodiscard]] result emule_get_status(const emule_data_manager& manager);
[[nodiscard]] std::string emule_final_path(const emule_data_manager& manager);

[[nodiscard]] dispatcher_data_interface emule_set_dispatch_interface(emule_data_manager& manager);
[[nodiscard]] pipe_function_table emule_pipe_function_table(emule_data_manager& manager);

// A piece from a pipe; one that is of no use is dropped.
void emule_write_data(emule_data_manager& manager, range_data_buffer piece, resource& supplier);

void emule_abandon_resource(emule_data_manager& manager, resource& abandoned);

}  // namespace dravex
