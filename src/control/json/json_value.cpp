// Owned json-c values, and positional arguments read with their types checked.
#include "control/json/json_value.h"

#include <algorithm>

namespace dravex {
result mc_json_parse(std::string_view text, json_value& value) {
  // The tokener reads a length, so a NUL inside the text is part of it, and nothing past it is read.
  json_tokener* tokener = json_tokener_new();
  if (tokener == nullptr) return JSON_NOT_JSON;
  json_object* parsed = json_tokener_parse_ex(tokener, text.data(), static_cast<int>(text.size()));
  const bool complete = json_tokener_get_error(tokener) == json_tokener_success;
  json_tokener_free(tokener);
  value.reset(parsed);
  return complete && parsed != nullptr ? SUCCESS : JSON_NOT_JSON;
}

result mc_json_obj_get_head_key_and_value(json_object* object, std::string_view& key, json_object*& value) {
  if (!json_object_is_type(object, json_type_object)) return FAILURE;
  json_object_iterator head = json_object_iter_begin(object);
  const json_object_iterator end = json_object_iter_end(object);
  if (json_object_iter_equal(&head, &end)) return FAILURE;
  key = json_object_iter_peek_name(&head);
  value = json_object_iter_peek_value(&head);
  return SUCCESS;
}

bool is_array(const json_object* value) {
  return json_object_is_type(value, json_type_array);
}

size_t array_size(json_object* array) {
  return is_array(array) ? json_object_array_length(array) : 0;
}

std::optional<json_object*> array_item(json_object* array, size_t index) {
  if (index >= array_size(array)) return std::nullopt;
  json_object* item = json_object_array_get_idx(array, index);
  if (item == nullptr) return std::nullopt;
  return item;
}

std::optional<int32_t> int_item(json_object* array, size_t index) {
  const auto item = array_item(array, index);
  if (!item) return std::nullopt;
  switch (json_object_get_type(*item)) {
    case json_type_int:
    case json_type_double:
    case json_type_boolean:
    case json_type_string: return json_object_get_int(*item);
    default: return std::nullopt;
  }
}

std::optional<std::string_view> text_item(json_object* array, size_t index) {
  const auto item = array_item(array, index);
  if (!item || json_object_is_type(*item, json_type_array) || json_object_is_type(*item, json_type_object)) {
    return std::nullopt;
  }
  if (json_object_is_type(*item, json_type_string)) {
    return std::string_view{json_object_get_string(*item),
                            static_cast<size_t>(json_object_get_string_len(*item))};
  }
  return std::string_view{json_object_get_string(*item)};
}

json_array::json_array() : value_{json_object_new_array()} {}

void json_array::take(json_object* created) {
  json_value element{created};
  if (!ok()) return;
  if (!element || json_object_array_add(value_.get(), element.get()) != 0) {
    value_.reset();
    return;
  }
  static_cast<void>(element.release());
}

void json_array::add_int(int64_t value) {
  take(json_object_new_int(static_cast<int32_t>(value)));
}

void json_array::add_int64(uint64_t value) {
  add_string(std::to_string(value));
}

void json_array::add_string(std::string_view text) {
  take(json_object_new_string_len(text.data(), static_cast<int>(text.size())));
}

void json_array::add(json_array&& nested) {
  if (!nested.ok()) value_.reset();
  take(nested.value_.release());
}

result write_reply(std::string_view text, std::span<char> reply, uint32_t& length) {
  const size_t needed = text.size() + 1;
  if (needed > std::min<size_t>(length, reply.size())) {
    length = static_cast<uint32_t>(needed);
    return JSON_REPLY_TOO_SMALL;
  }
  std::ranges::copy(text, reply.begin());
  reply[text.size()] = '\0';
  return SUCCESS;
}

result mc_return_json_result(uint32_t code, std::span<char> reply, uint32_t& length) {
  return write_reply("[" + std::to_string(static_cast<int32_t>(code)) + "]", reply, length);
}

result mc_return_json_array(const json_array& array, std::span<char> reply, uint32_t& length) {
  return array.ok() ? mc_return_json_obj(array.get(), reply, length) : OUT_OF_MEMORY;
}

result mc_return_json_obj(json_object* value, std::span<char> reply, uint32_t& length) {
  const char* text = json_object_to_json_string(value);
  if (text == nullptr) return mc_return_json_result(JSON_NOT_JSON, reply, length);
  return write_reply(text, reply, length);
}

}  // namespace dravex
