// Bencoded values as a tree, for trackers, peers and the DHT.
#include "formats/bencode.h"

#include "formats/bencode_parser.h"

namespace dravex {
namespace {

result read_object(bencode_parser& parser, bencode_object& object) {
  if (parser.next_is(bencode_type::INTEGER)) return parser.read_integer(object.value.emplace<uint64_t>());
  if (parser.next_is(bencode_type::STRING)) return parser.read_string(object.value.emplace<std::string>());
  if (parser.next_is(bencode_type::LIST)) {
    auto& list = object.value.emplace<bencode_list>();
    return parser.read_list([&] { return read_object(parser, list.emplace_back()); });
  }
  auto& dictionary = object.value.emplace<bencode_dictionary>();
  return parser.read_dictionary([&](std::string_view key) {
    const auto [entry, is_new] = dictionary.try_emplace(std::string{key});
    return is_new ? read_object(parser, entry->second) : parser.skip();
  });
}

struct object_writer {
  byte_writer& output;

  void operator()(uint64_t number) const { output.u8('i').text(std::to_string(number)).u8('e'); }
  void operator()(const std::string& text) const {
    output.text(std::to_string(text.size())).u8(':').text(text);
  }

  void operator()(const bencode_list& list) const {
    output.u8('l');
    for (const bencode_object& element : list) std::visit(*this, element.value);
    output.u8('e');
  }

  void operator()(const bencode_dictionary& dictionary) const {
    output.u8('d');
    for (const auto& [key, element] : dictionary) {
      (*this)(key);
      std::visit(*this, element.value);
    }
    output.u8('e');
  }
};

}  // namespace

result bc_parser_str(std::string_view text, bencode_object& object, size_t& used) {
  bencode_parser parser;
  bencode_object read;
  DRAVEX_TRY(parser.open_text(text));
  DRAVEX_TRY(read_object(parser, read));
  object = std::move(read);
  used = parser.consumed();
  return SUCCESS;
}

result bc_to_str(const bencode_object& object, byte_writer& output) {
  std::visit(object_writer{output}, object.value);
  return output.status();
}

const bencode_object* bc_dict_get_value(const bencode_object& object, std::string_view key) {
  const auto* dictionary = std::get_if<bencode_dictionary>(&object.value);
  if (dictionary == nullptr) return nullptr;
  const auto found = dictionary->find(key);
  return found != dictionary->end() ? &found->second : nullptr;
}

}  // namespace dravex
