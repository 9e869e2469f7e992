// A thin layer over json-c: owned values, and reading positional arguments with their types checked, because
// json-c ends the process when an array operation meets another type. Any thread, one value per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <json-c/json.h>

#include "platform/result.h"

namespace dravex {

struct json_release {
  void operator()(json_object* value) const { json_object_put(value); }
};
using json_value = std::unique_ptr<json_object, json_release>;

// JSON_NOT_JSON when the text is not JSON.
result mc_json_parse(std::string_view text, json_value& value);

// The first member of an object in insertion order; FAILURE when the value is no object or an empty one.
result mc_json_obj_get_head_key_and_value(json_object* object, std::string_view& key, json_object*& value);

[[nodiscard]] bool is_array(const json_object* value);

// Positional arguments of an array: empty for a missing position, a JSON null or a value of the wrong type.
// Integers take json-c's conversion, so "12" reads as 12; texts take any value but an array or an object.
[[nodiscard]] std::optional<json_object*> array_item(json_object* array, size_t index);
[[nodiscard]] std::optional<int32_t> int_item(json_object* array, size_t index);
[[nodiscard]] std::optional<std::string_view> text_item(json_object* array, size_t index);
[[nodiscard]] size_t array_size(json_object* array);

// An array that a reply is built of. A failed creation or addition spoils it for good, so that a reply is
// never sent with a field missing: its writer answers OUT_OF_MEMORY instead.
class json_array {
 public:
  json_array();

  void add_int(int64_t value);
  // 64-bit numbers travel as decimal strings.
  void add_int64(uint64_t value);
  void add_string(std::string_view text);
  void add(json_array&& nested);

  [[nodiscard]] bool ok() const { return value_ != nullptr; }
  [[nodiscard]] json_object* get() const { return value_.get(); }

 private:
  void take(json_object* created);

  json_value value_;
};

// The reply helpers: write the text with its terminating zero when it fits, else store the size needed in
// `length` and answer JSON_REPLY_TOO_SMALL without writing. Results are signed 32-bit numbers.
result mc_return_json_result(uint32_t code, std::span<char> reply, uint32_t& length);
result mc_return_json_obj(json_object* value, std::span<char> reply, uint32_t& length);
result mc_return_json_array(const json_array& array, std::span<char> reply, uint32_t& length);
result write_reply(std::string_view text, std::span<char> reply, uint32_t& length);

}  // namespace dravex
