#include "emule/emule_part_checker.h"

#include <algorithm>

#include "emule/emule_parts.h"

namespace dravex {
namespace {

// Runs of this many units keep the disk busy with few requests.
constexpr uint32_t READ_UNITS = 8;

bool is_wholly_received(const emule_data_manager& manager, uint32_t part) {
  const range units = emule_part_units(manager.file_size, part);
  return !units.empty() && range_list_is_include(manager.file.receiver.received, units);
}

// Only the bytes of the part enter its hash, whatever else its first and last units hold.
void feed(emule_data_manager& manager, uint32_t first_unit, std::span<const uint8_t> data) {
  part_checker& checker = manager.checker;
  const exact_range part = emule_part_bytes(manager.file_size, *checker.current);
  const uint64_t start = get_data_pos_from_index(first_unit);
  const uint64_t from = std::max(start, part.index);
  const uint64_t to = std::min(start + data.size(), part.end());
  if (from < to) md4_update(checker.md4, data.subspan(from - start, to - from));
}

void finish_part(emule_data_manager& manager) {
  part_checker& checker = manager.checker;
  const uint32_t part = *std::exchange(checker.current, std::nullopt);
  const md4_digest digest = md4_finish(checker.md4);
  if (!manager.part_hashes.empty()) {
    emule_notify_part_result(manager, part, digest == manager.part_hashes[part]);
    return;
  }
  manager.own_digests[part] = digest;
  if (std::ranges::all_of(manager.own_digests, [](const auto& own) { return own.has_value(); })) {
    emule_notify_own_digests(manager);
  }
}

void check_next_part(emule_data_manager& manager);

// The units from next_unit on that one read may take: all of a run, or one unit when the run is mixed.
std::span<uint8_t> read_span(emule_data_manager& manager, uint32_t units) {
  part_checker& checker = manager.checker;
  const uint64_t start = get_data_pos_from_index(checker.next_unit);
  const uint64_t length = std::min(get_data_pos_from_index(units), manager.file_size - start);
  return std::span{*checker.buffer}.first(length);
}

void hash_current(emule_data_manager& manager);

void on_read(emule_data_manager& manager, uint64_t generation, uint32_t first_unit, size_t length,
             result code) {
  part_checker& checker = manager.checker;
  checker.reading = false;
  if (generation != checker.generation || !checker.current) return check_next_part(manager);
  // Hashing what a failed read left in the buffer would condemn a good part.
  if (code != SUCCESS) return file_info_fail(manager.file, STATUS_CANNOT_READ);
  feed(manager, first_unit, std::span{*checker.buffer}.first(length));
  checker.next_unit = first_unit + compute_unit_num(length);
  hash_current(manager);
}

// Reads and hashes until the part ends or a read has to wait.
void hash_current(emule_data_manager& manager) {
  part_checker& checker = manager.checker;
  while (checker.current) {
    const range units = emule_part_units(manager.file_size, *checker.current);
    if (checker.next_unit >= units.end()) {
      finish_part(manager);
      break;
    }
    uint32_t count = std::min(READ_UNITS, units.end() - checker.next_unit);
    for (;;) {
      const std::span<uint8_t> target = read_span(manager, count);
      const uint32_t first = checker.next_unit;
      const uint64_t generation = checker.generation;
      const std::weak_ptr<bool> alive = manager.alive;
      const std::shared_ptr<std::vector<uint8_t>> held = checker.buffer;
      const result code = file_info_read_data(
          manager.file, first, target,
          [&manager, alive, held, generation, first, length = target.size()](result done) {
            if (alive.expired()) return;
            on_read(manager, generation, first, length, done);
          });
      if (code == SUCCESS) {
        feed(manager, first, target);
        checker.next_unit = first + count;
        break;
      }
      if (code == READ_PENDING) {
        checker.reading = true;
        return;
      }
      if (code == READ_NOT_READY && count > 1) {
        count = 1;
        continue;
      }
      if (code == READ_NOT_READY) {
        checker.waiting_for_write = true;
        return;
      }
      // No longer received: the part is queued again when it is.
      checker.current.reset();
      break;
    }
  }
  check_next_part(manager);
}

void check_next_part(emule_data_manager& manager) {
  part_checker& checker = manager.checker;
  if (checker.current || checker.reading || manager.status != STATUS_RUNNING) return;
  while (!checker.pending.empty()) {
    const uint32_t part = checker.pending.front();
    checker.pending.pop_front();
    if (part >= manager.verified.size() || manager.verified[part] || !is_wholly_received(manager, part)) {
      continue;
    }
    checker.current = part;
    checker.next_unit = emule_part_units(manager.file_size, part).index;
    checker.md4 = {};
    return hash_current(manager);
  }
}

}  // namespace

void checker_queue_received(emule_data_manager& manager, range units) {
  const std::optional<part_span> parts = emule_parts_touched(manager.file_size, units);
  if (!parts) return;
  for (uint32_t part = parts->first; part <= parts->last; ++part) {
    if (!manager.verified[part] && is_wholly_received(manager, part)) manager.checker.pending.push_back(part);
  }
  check_next_part(manager);
}

void checker_resume(emule_data_manager& manager) {
  if (!std::exchange(manager.checker.waiting_for_write, false)) return;
  hash_current(manager);
}

void checker_withdraw(emule_data_manager& manager, range units) {
  part_checker& checker = manager.checker;
  if (!checker.current || !range_is_overlap(emule_part_units(manager.file_size, *checker.current), units)) {
    return;
  }
  checker.current.reset();
  checker.waiting_for_write = false;
  ++checker.generation;
}

void checker_stop(emule_data_manager& manager) {
  part_checker& checker = manager.checker;
  checker.pending.clear();
  checker.current.reset();
  checker.waiting_for_write = false;
  ++checker.generation;
}

}  // namespace dravex
