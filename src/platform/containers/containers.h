// The standard node containers, with their nodes in the memory zone. Each belongs to one thread at a time.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/memory/zone.h"
#include "platform/result.h"

namespace dravex {

template <typename T>
using list = std::list<T, zone_allocator<T>>;

template <typename T, typename Less = std::less<>>
using set = std::set<T, Less, zone_allocator<T>>;

template <typename Key, typename Value, typename Less = std::less<>>
using map = std::map<Key, Value, Less, zone_allocator<std::pair<const Key, Value>>>;

// Takes the first value out.
template <typename T>
std::optional<T> list_pop(list<T>& values) {
  if (values.empty()) return std::nullopt;
  std::optional<T> first{std::move(values.front())};
  values.pop_front();
  return first;
}

template <typename T, typename Less>
result set_insert_node(set<T, Less>& elements, std::type_identity_t<T> element) {
  return elements.insert(std::move(element)).second ? SUCCESS : MAP_DUPLICATE_KEY;
}

template <typename T, typename Less>
result set_erase_node(set<T, Less>& elements, const std::type_identity_t<T>& element) {
  return elements.erase(element) != 0 ? SUCCESS : MAP_KEY_NOT_FOUND;
}

// A key that is present keeps its value.
template <typename Key, typename Value, typename Less>
result map_insert_node(map<Key, Value, Less>& pairs, std::type_identity_t<Key> key,
                       std::type_identity_t<Value> value) {
  return pairs.try_emplace(std::move(key), std::move(value)).second ? SUCCESS : MAP_DUPLICATE_KEY;
}

template <typename Key, typename Value, typename Less>
result map_erase_node(map<Key, Value, Less>& pairs, const std::type_identity_t<Key>& key) {
  return pairs.erase(key) != 0 ? SUCCESS : MAP_KEY_NOT_FOUND;
}

// The stored value, or null.
template <typename Map, typename Key>
[[nodiscard]] auto* map_find_node(Map& pairs, const Key& key) {
  const auto found = pairs.find(key);
  return found == pairs.end() ? nullptr : &found->second;
}

}  // namespace dravex
