// The data manager as its dispatcher and its pipes see it.
#include <algorithm>
#include <memory>
#include <utility>

#include "core/connect_manager/data_pipe.h"
#include "core/data_manager/data_manager.h"
#include "platform/text/url_file_name.h"

namespace dravex {
namespace {

constexpr uint32_t SECTION_UNITS = 256;
constexpr uint32_t EMERGENCY_ROUND_UNITS = 32;
constexpr uint32_t MAX_UNCHECKED_UNITS = 127;  // that a section may leave behind

// As much of a run as lies inside the file.
range units_in_file(const file_info& file, uint64_t first, uint64_t count) {
  const uint64_t end = file_info_get_all_units(file).end();
  return range::between(static_cast<uint32_t>(std::min(first, end)),
                        static_cast<uint32_t>(std::min(first + count, end)));
}

range_list missing_of(const file_info& file, range units) {
  return range_list_without({units}, file.receiver.received);
}

needed_ranges needed_by_player(data_manager& manager) {
  const file_info& file = manager.file;
  for (bool moved_on = false;; moved_on = true) {
    emergency_window& window = *manager.emergency;
    const range units =
        units_in_file(file, window.position, EMERGENCY_ROUND_UNITS * (uint64_t{window.round} + 1));
    if (units.empty()) {
      manager.emergency.reset();
      return {missing_of(file, file_info_get_all_units(file)), moved_on};
    }
    if (range_list missing = missing_of(file, units); !missing.empty()) return {std::move(missing), moved_on};
    window = {units.end(), window.round + 1};
  }
}

// A received section of which too much is unchecked is fetched again rather than left behind.
range_list unchecked_backlog(data_manager& manager, range section) {
  if (!manager.file.is_calc_bcid) return {};
  range_list unchecked = range_list_without({section}, manager.file.checked);
  if (range_list_get_total_num(unchecked) <= MAX_UNCHECKED_UNITS) return {};
  if (manager.corrections.error_blocks.empty()) {
    file_info_delete_range_list(manager.file, unchecked);
    for (const range units : unchecked) range_manager_erase_range(manager.suppliers, units);
  }
  return unchecked;
}

range_list needed_of_next_section(data_manager& manager) {
  for (;; ++manager.section) {
    const range section =
        units_in_file(manager.file, uint64_t{manager.section} * SECTION_UNITS, SECTION_UNITS);
    if (section.empty()) return {};
    range_list needed = missing_of(manager.file, section);
    if (needed.empty()) needed = unchecked_backlog(manager, section);
    if (!needed.empty()) {
      file_info_enlarge_file_size(manager.file, section);
      return needed;
    }
  }
}

// Further sections join while pipes fetch all that is missing before them, so that a pipe that runs out of
// work starts a stretch of its own instead of doubling another's.
range_list needed_ahead(data_manager& manager, const range_list& claimed) {
  range_list needed = needed_of_next_section(manager);
  for (uint32_t next = manager.section + 1; !needed.empty() && range_list_without(needed, claimed).empty();
       ++next) {
    const range section = units_in_file(manager.file, uint64_t{next} * SECTION_UNITS, SECTION_UNITS);
    if (section.empty()) break;
    const range_list missing = missing_of(manager.file, section);
    if (missing.empty()) continue;
    file_info_enlarge_file_size(manager.file, section);
    range_list_add_range_list(needed, missing);
  }
  return needed;
}

needed_ranges with_missing_after(const file_info& file, range_list needed) {
  const uint32_t after = needed.empty() ? 0 : needed.back().end();
  const range rest = range::between(after, std::max(after, file_info_get_all_units(file).end()));
  const uint32_t missing = needed.empty() ? 0 : range_list_get_total_num(missing_of(file, rest));
  return {.ranges = std::move(needed), .missing_after = missing};
}

result dm_asyn_read_data_buffer(data_manager& manager, range_data_buffer piece, read_data_callback done) {
  // Shared only because a std::function must be copyable.
  const auto held = std::make_shared<range_data_buffer>(std::move(piece));
  return file_info_asyn_read_data_buffer(
      manager.file, held->units.index, held->data(),
      [held, done = std::move(done)](result code) { done(code, std::move(*held)); });
}

file_type dm_get_file_type(const data_manager& manager) {
  if (manager.suffix.empty()) return file_type::unknown;
  return ka_is_binary_file('.' + manager.suffix) ? file_type::binary : file_type::other;
}

}  // namespace

needed_ranges dm_get_uncomplete_range(data_manager& manager) {
  if (dm_get_file_size(manager) == 0 || manager.file.phase != file_phase::active) return {};
  if (manager.vod_mode && manager.emergency) return needed_by_player(manager);
  return with_missing_after(manager.file, needed_of_next_section(manager));
}

needed_ranges dm_get_uncomplete_range_ahead(data_manager& manager, const range_list& claimed) {
  if (dm_get_file_size(manager) == 0 || manager.file.phase != file_phase::active) return {};
  if (manager.vod_mode && manager.emergency) return needed_by_player(manager);
  return with_missing_after(manager.file, needed_ahead(manager, claimed));
}

void dm_set_emerge_rangelist(data_manager& manager, const range_list& urgent) {
  manager.corrections.priority = urgent;
  manager.vod_mode = true;
  if (!urgent.empty()) {
    manager.emergency = emergency_window{.position = urgent.front().index};
    manager.task.dispatch_immediately();
  } else if (manager.emergency) {
    manager.emergency->round = 0;
  }
}

dispatcher_data_interface dm_get_dispatcher_data_info(data_manager& manager) {
  // No priority ranges: they would scatter the requests over the file.
  return {
      .get_file_size = [&manager] { return dm_get_file_size(manager); },
      .get_uncomplete_range = [&manager] { return dm_get_uncomplete_range(manager); },
      .get_uncomplete_range_ahead =
          [&manager](const range_list& claimed) { return dm_get_uncomplete_range_ahead(manager, claimed); },
      .is_only_using_origin_res = [&manager] { return manager.origin_only; },
      .is_origin_resource =
          [&manager](const resource& source) { return dm_is_origin_resource(manager, source); },
      .get_error_range_block_list = [&manager] { return &manager.corrections.error_blocks; },
      .is_vod_mode = [&manager] { return manager.vod_mode; },
  };
}

pipe_function_table pft_get_common_pipe_function_table(data_manager& manager) {
  const auto put_data = [&manager](data_pipe& pipe, range_data_buffer piece) {
    dm_put_data(manager, std::move(piece), *pipe.source);
    return SUCCESS;
  };
  const auto read_data = [&manager](range_data_buffer piece, read_data_callback done) {
    return dm_asyn_read_data_buffer(manager, std::move(piece), std::move(done));
  };
  return {
      .get_file_size = [&manager] { return dm_get_file_size(manager); },
      .set_file_size = [&manager](data_pipe&, uint64_t size) { return dm_set_file_size(manager, size); },
      .note_file_validators =
          [&manager](const reply_validators& reply) { return dm_note_file_validators(manager, reply); },
      .get_data_buffer = file_info_get_data_buffer,
      .put_data = put_data,
      .read_data = read_data,
      .notify_dispatch_data_finish = [&manager](data_pipe& pipe) { manager.task.dispatch_at_pipe(pipe); },
      .get_file_type = [&manager] { return dm_get_file_type(manager); },
      .get_file_suffix = [&manager] { return manager.suffix; },
      .set_file_suffix = [&manager](std::string_view suffix) { dm_set_file_suffix(manager, suffix); },
      .get_checked_range_list = [&manager] { return &manager.file.checked; },
  };
}

}  // namespace dravex
