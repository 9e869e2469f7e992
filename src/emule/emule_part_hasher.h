// Hashes eMule parts on a few threads of the module's own and hands each digest back on the core's loop, so
// that verifying never holds up the download. The core thread hands jobs in; the threads start with the
// first job and end with the module.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/asyn_frame/event_loop.h"
#include "platform/codecs/md4.h"

namespace dravex {

// A run of a part's bytes: copied out of memory, or to be read back from the data file.
struct hash_segment {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::vector<uint8_t> copied;  // empty for bytes on the disk
};

struct part_hash_job {
  uint32_t part = 0;
  std::string path;
  std::vector<hash_segment> segments;        // in the order of the part's bytes
  std::function<void(part_hash_job&)> done;  // on the loop's thread, unless abandoned first

  md4_digest digest{};
  result code = SUCCESS;
  std::atomic<bool> abandoned{false};
};

result emule_start_part_hasher(event_loop& loop);
// Waits for the threads; no `done` comes afterwards.
void emule_stop_part_hasher();

// False when the hasher has no thread: the caller may hash the part itself.
[[nodiscard]] bool emule_hash_part(std::shared_ptr<part_hash_job> job);

// On the calling thread.
void emule_run_part_hash(part_hash_job& job);

// Takes a job that is back out of the list of those under way; null when it was dropped meanwhile.
[[nodiscard]] std::shared_ptr<part_hash_job> emule_take_job(
    std::vector<std::shared_ptr<part_hash_job>>& running, const part_hash_job& job);

}  // namespace dravex
