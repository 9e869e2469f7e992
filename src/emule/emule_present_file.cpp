// The check of a file found under the final name, a few parts at a time.
#include "emule/emule_present_file.h"

#include <algorithm>

#include "emule/emule_part_hasher.h"
#include "emule/emule_parts.h"

namespace dravex {
namespace {

// Parts read at once; the hasher has only a few threads.
constexpr size_t PARTS_IN_FLIGHT = 6;

void abandon_all(present_file_check& check) {
  for (const std::shared_ptr<part_hash_job>& job : check.running) job->abandoned = true;
  check.running.clear();
}

void conclude(emule_data_manager& manager, result status) {
  abandon_all(manager.present);
  emule_notify_present_file_result(manager, status);
}

void hash_next_parts(emule_data_manager& manager);

// Without a set from the link, the verdict waits for every part's digest.
result verdict_of_digests(const emule_data_manager& manager) {
  if (!manager.part_hashes.empty()) return STATUS_SUCCESS;
  const bool whole =
      emule_part_hashes_from_digests(manager.file_size, manager.file_hash, manager.present.digests)
          .has_value();
  return whole ? STATUS_SUCCESS : from_errno(EEXIST);
}

void on_hashed(emule_data_manager& manager, part_hash_job& job) {
  present_file_check& check = manager.present;
  const std::shared_ptr<part_hash_job> done = emule_take_job(check.running, job);
  if (!done) return;
  if (done->code != SUCCESS) return conclude(manager, STATUS_CANNOT_READ);
  if (!manager.part_hashes.empty() && done->digest != manager.part_hashes[done->part]) {
    return conclude(manager, from_errno(EEXIST));
  }
  check.digests[done->part] = done->digest;
  if (check.next_part < check.digests.size() || !check.running.empty()) return hash_next_parts(manager);
  conclude(manager, verdict_of_digests(manager));
}

std::shared_ptr<part_hash_job> job_for(emule_data_manager& manager, uint32_t part) {
  const exact_range bytes = emule_part_bytes(manager.file_size, part);
  auto job = std::make_shared<part_hash_job>();
  job->part = part;
  job->path = emule_final_path(manager);
  job->segments.push_back({.offset = bytes.index, .length = bytes.num});
  // The manager may be gone by the time the digest comes back.
  job->done = [&manager, alive = std::weak_ptr<bool>{manager.alive}](part_hash_job& hashed) {
    if (const std::shared_ptr<bool> living = alive.lock(); living && *living) on_hashed(manager, hashed);
  };
  return job;
}

void hash_next_parts(emule_data_manager& manager) {
  present_file_check& check = manager.present;
  while (manager.status == STATUS_RUNNING && check.running.size() < PARTS_IN_FLIGHT &&
         check.next_part < check.digests.size()) {
    std::shared_ptr<part_hash_job> job = job_for(manager, check.next_part++);
    check.running.push_back(job);
    if (emule_hash_part(job)) continue;
    // Without a thread of its own the part is hashed here, which is slower but as sure.
    emule_run_part_hash(*job);
    return on_hashed(manager, *job);
  }
}

}  // namespace

present_file_check::~present_file_check() {
  abandon_all(*this);
}

void emule_verify_present_file(emule_data_manager& manager) {
  present_file_check& check = manager.present;
  if (manager.status != STATUS_RUNNING || check.next_part != 0) return;
  check.digests.assign(emule_part_count(manager.file_size), md4_digest{});
  hash_next_parts(manager);
}

void emule_stop_present_file_check(emule_data_manager& manager) {
  abandon_all(manager.present);
  manager.present.next_part = 0;
}

}  // namespace dravex
