// The data side of an eMule task: a file record of the core, the link's MD4 file hash and size, the part-hash
// set, and the part checker, which verifies each part by MD4 as soon as it is wholly received. The file takes
// its final name only when all of it is written and every part verified. Core thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/connect_manager/pipe_interface.h"
#include "core/connect_manager/resource.h"
#include "core/data_manager/correct_manager.h"
#include "core/data_manager/data_manager.h"
#include "core/data_manager/file_info.h"
#include "core/data_manager/range_manager.h"
#include "core/dispatcher/dispatcher_data_interface.h"
#include "formats/ed2k_link.h"
#include "platform/codecs/md4.h"

namespace dravex {

// How the data manager reaches its task. All but the last are required.
struct emule_data_callbacks {
  std::function<void(bool created)> file_created;
  std::function<void()> file_closed;  // ends emule_close_data_manager; may destroy the record
  std::function<void(data_pipe&)> dispatch_at_pipe;
  std::function<void()> dispatch_immediately;
  std::function<void(const resource&, uint32_t bytes)> data_accepted;
  // Every source that the task may still ask for data, and perhaps some that it has given up.
  std::function<std::vector<resource*>()> sources;
  std::function<void()> status_changed;  // may be empty
};

// A source by the name that the connect manager gives it: the same at every mention and never another
// source's, unlike the address of its record, which a new record may take once it is freed.
using emule_source_key = std::pair<resource_type, std::string>;

struct part_hash_job;

// Parts are hashed by the module's hasher, a few at a time, from a copy of what is still in memory and from
// the disk for the rest.
struct part_checker {
  part_checker() = default;
  part_checker(const part_checker&) = delete;
  part_checker& operator=(const part_checker&) = delete;
  ~part_checker();  // waits for the threads of its parts

  std::deque<uint32_t> pending;
  std::vector<uint32_t> waiting_for_write;  // units of these are on their way to the disk
  std::vector<std::shared_ptr<part_hash_job>> running;
};

// The check of a file found under the final name, part by part where it lies.
struct present_file_check {
  present_file_check() = default;
  present_file_check(const present_file_check&) = delete;
  present_file_check& operator=(const present_file_check&) = delete;
  ~present_file_check();  // abandons its parts

  uint32_t next_part = 0;  // the first part not yet handed to the hasher
  std::vector<std::shared_ptr<part_hash_job>> running;
  std::vector<md4_digest> digests;  // by part
};

// By the kind of source. Other kinds of source are not counted.
struct emule_byte_counts {
  uint64_t from_servers = 0;      // HTTP and FTP
  uint64_t from_peers = 0;        // of the engine's own protocol
  uint64_t from_emule = 0;        // eMule peers
  uint64_t from_other_peers = 0;  // of the engine's own protocol, named by a CDN manager or partner CDN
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
  std::map<emule_source_key, uint32_t> wrong_deliveries;  // parts that failed their check, by who sent them
  emule_byte_counts counts;
  part_checker checker;
  present_file_check present;

  result status = STATUS_RUNNING;
  bool ids_known = false;              // the hub answered the file's cid and gcid, kept in the file record
  bool finishing = false;              // the close under way is that of a complete file
  bool close_pending = false;          // the task is being deleted
  bool finished_file_present = false;  // of the link's size, and the download once its parts verify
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

// The file's ids for the core and the service clients (emule_data_queries.cpp). The hub's, once it answered.
[[nodiscard]] std::optional<content_id> emule_get_gcid(const emule_data_manager& manager);
[[nodiscard]] std::optional<content_id> emule_get_shub_cid(const emule_data_manager& manager);
// The cid of the file's samples, which the file record then keeps. FAILURE while blocks are not hashed, as
// an eMule file's never are, or the code of a sample that cannot be read.
[[nodiscard]] result emule_get_cid(emule_data_manager& manager, content_id& cid);
// Nothing, and no hashes, until every block is hashed and has passed.
[[nodiscard]] std::optional<content_id> emule_get_calc_gcid(const emule_data_manager& manager);
[[nodiscard]] uint32_t emule_get_block_size(const emule_data_manager& manager);
[[nodiscard]] std::span<const content_id> emule_get_bcids(const emule_data_manager& manager);
[[nodiscard]] const emule_byte_counts& emule_get_dl_bytes(const emule_data_manager& manager);
// The hash held for the file. None is computed: no sample ranges are kept for eMule files.
[[nodiscard]] std::optional<content_id> emule_get_mdzarnik(const emule_data_manager& manager);

}  // namespace dravex
