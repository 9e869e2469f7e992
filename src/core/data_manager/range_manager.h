// Remembers which resource supplied which units, so that a block that fails its check can be blamed on its
// suppliers. Every kind of data manager embeds one. Core thread only.
#pragma once

#include <map>

#include "core/data_manager/correct_manager.h"
#include "platform/containers/range_list.h"

namespace dravex {

struct range_manager {
  std::map<resource*, range_list> records;  // no list is empty
};

void put_range_record(range_manager& manager, resource& supplier, range units);

// The resources that supplied any of the units.
[[nodiscard]] supplier_list get_res_from_range(const range_manager& manager, range units);

// The same, but empty when a sole supplier gave only a part: the rest is from an earlier run, and may be the
// wrong one.
[[nodiscard]] supplier_list range_manager_get_suspects(const range_manager& manager, range units);

[[nodiscard]] bool range_is_all_from_res(const range_manager& manager, resource* supplier, range units);
[[nodiscard]] range_list get_range_from_res(const range_manager& manager, resource* supplier);

void range_manager_erase_resource(range_manager& manager, resource& supplier);

// Takes the units from every record but that of `kept`.
void range_manager_erase_range(range_manager& manager, range units, const resource* kept = nullptr);

}  // namespace dravex
