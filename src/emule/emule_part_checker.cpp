// The queue of wholly received parts, and the check of one part at a time.
#include "emule/emule_part_checker.h"

#include <algorithm>

#include "emule/emule_part_hasher.h"
#include "emule/emule_parts.h"

namespace dravex {
namespace {

// Parts hashed at once for one file; more only hold copies of its data.
constexpr size_t PARTS_IN_FLIGHT = 6;

bool is_wholly_received(const emule_data_manager& manager, uint32_t part) {
  const range units = emule_part_units(manager.file_size, part);
  return !units.empty() && range_list_is_include(manager.file.receiver.received, units);
}

bool is_running(const part_checker& checker, uint32_t part) {
  return std::ranges::any_of(checker.running, [part](const auto& job) { return job->part == part; });
}

// Where each byte of the part is now: runs in memory are copied, runs on the disk are read back by the
// hasher. Nothing while some of it is on its way to the disk.
std::optional<std::vector<hash_segment>> plan(const emule_data_manager& manager, uint32_t part) {
  const file_info& file = manager.file;
  const exact_range bytes = emule_part_bytes(manager.file_size, part);
  const range units = emule_part_units(manager.file_size, part);
  const auto in_memory = [&file](uint32_t unit) {
    return range_list_is_include(file.receiver.buffered, {unit, 1});
  };
  const auto on_disk = [&](uint32_t unit) {
    return !in_memory(unit) && range_list_is_include(file.written, {unit, 1});
  };
  std::vector<hash_segment> segments;
  for (uint32_t unit = units.index; unit < units.end();) {
    const bool memory = in_memory(unit);
    if (!memory && !on_disk(unit)) return std::nullopt;
    uint32_t end = unit + 1;
    while (end < units.end() && (memory ? in_memory(end) : on_disk(end))) ++end;
    const uint64_t start = get_data_pos_from_index(unit);
    const uint64_t stop = std::min(get_data_pos_from_index(end), manager.file_size);
    hash_segment segment{.offset = std::max(start, bytes.index)};
    segment.length = std::min(stop, bytes.end()) - segment.offset;
    if (memory) {
      std::vector<uint8_t> whole(stop - start);
      data_receiver_read(file.receiver, unit, whole);
      const auto from = whole.begin() + static_cast<std::ptrdiff_t>(segment.offset - start);
      segment.copied.assign(from, from + static_cast<std::ptrdiff_t>(segment.length));
    }
    segments.push_back(std::move(segment));
    unit = end;
  }
  return segments;
}

void finish_part(emule_data_manager& manager, uint32_t part, const md4_digest& digest) {
  if (!manager.part_hashes.empty()) {
    return emule_notify_part_result(manager, part, digest == manager.part_hashes[part]);
  }
  manager.own_digests[part] = digest;
  if (std::ranges::all_of(manager.own_digests, [](const auto& own) { return own.has_value(); })) {
    emule_notify_own_digests(manager);
  }
}

void check_next_parts(emule_data_manager& manager);

void on_hashed(emule_data_manager& manager, part_hash_job& job) {
  const std::shared_ptr<part_hash_job> done = emule_take_job(manager.checker.running, job);
  if (!done) return;
  // A part that cannot be read back is not known to be bad, and is not deleted as if it were.
  if (done->code != SUCCESS) return file_info_fail(manager.file, STATUS_CANNOT_READ);
  finish_part(manager, done->part, done->digest);
  check_next_parts(manager);
}

std::shared_ptr<part_hash_job> job_for(emule_data_manager& manager, uint32_t part,
                                       std::vector<hash_segment> segments) {
  auto job = std::make_shared<part_hash_job>();
  job->part = part;
  job->path = manager.file.path + manager.file.name;
  job->segments = std::move(segments);
  // The manager may be gone by the time the digest comes back.
  job->done = [&manager, alive = std::weak_ptr<bool>{manager.alive}](part_hash_job& hashed) {
    if (const std::shared_ptr<bool> living = alive.lock(); living && *living) on_hashed(manager, hashed);
  };
  return job;
}

void check_next_parts(emule_data_manager& manager) {
  part_checker& checker = manager.checker;
  while (checker.running.size() < PARTS_IN_FLIGHT && !checker.pending.empty() &&
         manager.status == STATUS_RUNNING) {
    const uint32_t part = checker.pending.front();
    checker.pending.pop_front();
    if (part >= manager.verified.size() || manager.verified[part] || is_running(checker, part) ||
        !is_wholly_received(manager, part)) {
      continue;
    }
    std::optional<std::vector<hash_segment>> segments = plan(manager, part);
    if (!segments) {
      checker.waiting_for_write.push_back(part);
      continue;
    }
    std::shared_ptr<part_hash_job> job = job_for(manager, part, std::move(*segments));
    checker.running.push_back(job);
    if (emule_hash_part(job)) continue;
    // Without a thread of its own the part is hashed here, which is slower but as sure.
    emule_run_part_hash(*job);
    return on_hashed(manager, *job);
  }
}

void abandon(part_checker& checker, const std::function<bool(const part_hash_job&)>& which) {
  std::erase_if(checker.running, [&which](const std::shared_ptr<part_hash_job>& job) {
    if (!which(*job)) return false;
    job->abandoned = true;
    return true;
  });
}

}  // namespace

part_checker::~part_checker() {
  abandon(*this, [](const part_hash_job&) { return true; });
}

void checker_queue_received(emule_data_manager& manager, range units) {
  const std::optional<part_span> parts = emule_parts_touched(manager.file_size, units);
  if (!parts) return;
  for (uint32_t part = parts->first; part <= parts->last; ++part) {
    if (!manager.verified[part] && is_wholly_received(manager, part)) manager.checker.pending.push_back(part);
  }
  check_next_parts(manager);
}

void checker_resume(emule_data_manager& manager) {
  part_checker& checker = manager.checker;
  if (checker.waiting_for_write.empty()) return;
  for (const uint32_t part : std::exchange(checker.waiting_for_write, {})) checker.pending.push_front(part);
  check_next_parts(manager);
}

void checker_withdraw(emule_data_manager& manager, range units) {
  abandon(manager.checker, [&](const part_hash_job& job) {
    return range_is_overlap(emule_part_units(manager.file_size, job.part), units);
  });
}

void checker_stop(emule_data_manager& manager) {
  part_checker& checker = manager.checker;
  checker.pending.clear();
  checker.waiting_for_write.clear();
  abandon(checker, [](const part_hash_job&) { return true; });
}

}  // namespace dravex
