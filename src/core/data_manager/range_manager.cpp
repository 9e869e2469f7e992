// Which resource supplied which units, for blaming a failed block.
#include "core/data_manager/range_manager.h"

namespace dravex {

void put_range_record(range_manager& manager, resource& supplier, range units) {
  // Empty units must be turned away here, because operator[] would create a record with an empty
  // list.
  if (!units.empty()) manager.records[&supplier].add(units);
}

supplier_list get_res_from_range(const range_manager& manager, range units) {
  supplier_list suppliers;
  for (const auto& [supplier, supplied] : manager.records) {
    if (range_list_is_relevant(supplied, units)) suppliers.push_back(supplier);
  }
  return suppliers;
}

supplier_list range_manager_get_suspects(const range_manager& manager, range units) {
  supplier_list suspects = get_res_from_range(manager, units);
  // Two or more suspects are returned even when they leave a gap between them. With units 0 to 10,
  // a sole supplier of 0 to 6 is dropped, but suppliers of 0 to 4 and 6 to 10 both stay.
  if (suspects.size() == 1 && !range_is_all_from_res(manager, suspects.front(), units)) suspects.clear();
  return suspects;
}

bool range_is_all_from_res(const range_manager& manager, resource* supplier, range units) {
  return range_list_is_include(get_range_from_res(manager, supplier), units);
}

range_list get_range_from_res(const range_manager& manager, resource* supplier) {
  // Looks up with find, so asking about an unknown supplier adds no record.
  const auto record = manager.records.find(supplier);
  return record == manager.records.end() ? range_list{} : record->second;
}

void range_manager_erase_resource(range_manager& manager, resource& supplier) {
  manager.records.erase(&supplier);
}

void range_manager_erase_range(range_manager& manager, range units, const resource* kept) {
  for (auto& [supplier, supplied] : manager.records) {
    if (supplier != kept) supplied.remove(units);
  }
  // Lists emptied above go only after the loop, as erasing inside it would invalidate its
  // iterator.
  std::erase_if(manager.records, [](const auto& record) { return record.second.empty(); });
}

}  // namespace dravex
