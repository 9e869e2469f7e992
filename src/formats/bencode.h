// Bencoded values as a tree, for the small messages of trackers, peers and the DHT. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/codecs/byte_buffer.h"
#include "platform/result.h"

namespace dravex {

struct bencode_object;
using bencode_list = std::vector<bencode_object>;
using bencode_dictionary = std::map<std::string, bencode_object, std::less<>>;

struct bencode_object {
  std::variant<uint64_t, std::string, bencode_list, bencode_dictionary> value;
};

// Reads the first value of a text, with the codes of bencode_parser; `used` receives the bytes that it took.
// Of a repeated key the first value stays.
result bc_parser_str(std::string_view text, bencode_object& object, size_t& used);

// Writes the canonical form, with sorted keys. BUFFER_OVERFLOW when it passes the writer's limit.
result bc_to_str(const bencode_object& object, byte_writer& output);

// Null unless the object is a dictionary that has the key.
[[nodiscard]] const bencode_object* bc_dict_get_value(const bencode_object& object, std::string_view key);

// Null too when the value is of another type.
template <typename Value>
[[nodiscard]] const Value* bc_dict_get(const bencode_object& object, std::string_view key) {
  const bencode_object* found = bc_dict_get_value(object, key);
  return found != nullptr ? std::get_if<Value>(&found->value) : nullptr;
}

}  // namespace dravex
