// Gathers a torrent's fields as they were written, checking only their types.
#include "formats/torrent_fields.h"

#include <algorithm>
#include <bitset>

#include "formats/bencode_parser.h"
#include "platform/os/address.h"

namespace dravex {
namespace {

using enum bencode_type;

// Walks a bencoded torrent once and stores the values of the known keys in a torrent_fields. Each
// dictionary has a table of fields, and a field_reader picks the entry for a key and runs its
// reader. All readers draw on the same bencode_parser, so for each key or element they must
// consume just one value, by reading or by skipping it. The info hash is taken in the same pass,
// around the value of "info". Whether the fields agree with each other is left to the caller.
constexpr size_t MAX_KEPT_TEXT = 1024;
constexpr size_t MAX_KEPT_PATH_ELEMENTS = 1024;
// One bit of `seen_` for each field of a table. The largest tables here have six; one with more
// than eight would make the bitset throw.
constexpr size_t MAX_FIELDS = 8;

struct field {
  std::string_view key;
  std::function<result()> read;
  std::optional<bencode_type> skipped_unless;  // for an optional field; in the others a wrong type fails
};

// Reads the value of one key of a dictionary. Unknown keys are skipped, and of a repeated one the first wins.
class field_reader {
 public:
  // Only a view of the table is kept, so the table must outlive the reader.
  field_reader(bencode_parser& source, std::span<const field> fields) : source_{source}, fields_{fields} {}

  result operator()(std::string_view key) {
    const auto found = std::ranges::find(fields_, key, &field::key);
    const auto index = static_cast<size_t>(found - fields_.begin());
    // An unknown key yields the index just past the table, so it has to be ruled out before the
    // bit is tested.
    if (found == fields_.end() || seen_.test(index)) return source_.skip();
    // Marked before the type is checked: a first value of the wrong type uses up the key, and a
    // later good one is skipped.
    seen_.set(index);
    return found->skipped_unless && !source_.next_is(*found->skipped_unless) ? source_.skip() : found->read();
  }

 private:
  bencode_parser& source_;
  std::span<const field> fields_;
  std::bitset<MAX_FIELDS> seen_;
};

// Visits the elements of one type and skips the others.
result read_elements(bencode_parser& source, bencode_type type, const std::function<result()>& read) {
  return source.read_list([&] { return source.next_is(type) ? read() : source.skip(); });
}

// Leaves the path empty unless all its elements are strings.
result read_path(bencode_parser& source, std::vector<std::string>& path) {
  bool only_strings = true;
  DRAVEX_TRY(source.read_list([&] {
    // Once an element is not a string, the rest are skipped. From ["a", 5, "b"] the path holds "a"
    // until it is cleared below.
    only_strings = only_strings && source.next_is(STRING);
    const bool keep = only_strings && path.size() < MAX_KEPT_PATH_ELEMENTS;
    return keep ? source.read_string(path.emplace_back(), MAX_KEPT_TEXT) : source.skip();
  }));
  if (!only_strings) path.clear();
  return SUCCESS;
}

result read_file(bencode_parser& source, bool selected, std::vector<file_fields>& files) {
  std::optional<uint64_t> length;
  file_fields file;
  const std::array known{
      field{"length", [&] { return source.read_integer(length.emplace()); }},
      field{"path", [&] { return read_path(source, file.path); }},
      field{"path.utf-8", [&] { return read_path(source, file.path_utf8); }, LIST},
  };
  DRAVEX_TRY(source.read_dictionary(field_reader{source, known}));
  // Unselected files must pass this as well, although their paths are then dropped.
  if (!length || file.path.empty()) return BT_ERR_MALFORMED;
  // An unselected file still takes its place, with its length alone, so that indexes and offsets
  // stay those of the whole torrent.
  files.push_back(selected ? std::move(file) : file_fields{});
  files.back().length = *length;
  return SUCCESS;
}

result read_files(bencode_parser& source, const set<uint32_t>* selected, std::vector<file_fields>& files) {
  return source.read_list([&] {
    // The size before the file is added is the file's own index; this holds because read_file adds
    // exactly one entry when it succeeds.
    return read_file(source, selected == nullptr || selected->contains(static_cast<uint32_t>(files.size())),
                     files);
  });
}

result read_info(bencode_parser& source, const torrent_options& options, torrent_fields& fields) {
  // Even when no hashes are kept, `pieces_size` is there for add_pieces to check their number.
  const size_t kept_hashes = options.keep_piece_hashes ? SIZE_MAX : 0;
  const std::array known{
      field{"name", [&] { return source.read_string(fields.name.emplace(), MAX_KEPT_TEXT); }},
      field{"name.utf-8", [&] { return source.read_string(fields.name_utf8.emplace(), MAX_KEPT_TEXT); },
            STRING},
      field{"piece length", [&] { return source.read_integer(fields.piece_length); }},
      field{"pieces",
            [&] { return source.read_string(fields.pieces.emplace(), kept_hashes, &fields.pieces_size); }},
      field{"length", [&] { return source.read_integer(fields.length.emplace()); }},
      field{"files", [&] { return read_files(source, options.selected_files, fields.files.emplace()); }},
  };
  return source.read_dictionary(field_reader{source, known});
}

result read_announce_list(bencode_parser& source, std::vector<std::string>& urls) {
  // The groups are flattened in order: [[a, b], [c]] becomes a, b, c.
  return read_elements(source, LIST, [&] {
    return read_elements(source, STRING, [&] { return source.read_string(urls.emplace_back()); });
  });
}

// A node is a list of a host and a port. Host names are not resolved.
result read_node(bencode_parser& source, std::vector<dht_node_address>& nodes) {
  std::string host;
  std::optional<uint64_t> port;
  size_t count = 0;
  DRAVEX_TRY(source.read_list([&] {
    // Counts skipped elements too, so a port is taken only from the second place, whatever stood
    // in the first.
    ++count;
    if (count == 1 && source.next_is(STRING)) return source.read_string(host, MAX_KEPT_TEXT);
    if (count == 2 && source.next_is(INTEGER)) return source.read_integer(port.emplace());
    return source.skip();
  }));
  // A node without a readable address or a port is dropped without failing the torrent.
  if (const auto address = ka_inet_aton(host); address && port) {
    nodes.push_back({.address = *address, .port = static_cast<uint16_t>(*port)});
  }
  return SUCCESS;
}

}  // namespace

result read_torrent_fields(bencode_parser& source, const torrent_options& options, torrent_fields& fields) {
  const std::array known{
      field{"info", [&] { return read_info(source, options, fields); }},
      field{"encoding", [&] { return source.read_string(fields.encoding.emplace(), MAX_KEPT_TEXT); }, STRING},
      field{"codepage", [&] { return source.read_integer(fields.codepage.emplace()); }, INTEGER},
      field{"announce", [&] { return source.read_string(fields.announce.emplace()); }, STRING},
      field{"announce-list", [&] { return read_announce_list(source, fields.announce_list); }, LIST},
      field{"nodes",
            [&] { return read_elements(source, LIST, [&] { return read_node(source, fields.nodes); }); },
            LIST},
  };
  field_reader read_field{source, known};

  // A repeated "info" is hashed too, so such a torrent cannot pass for the one that either half describes.
  std::optional<sha1_ctx> digest;
  DRAVEX_TRY(source.read_dictionary([&](std::string_view key) {
    if (key != "info") return read_field(key);
    // The first "info" starts the digest and a repeated one continues it. `read_field` skips the
    // repeated value, but inside hashing().
    return source.hashing(digest ? *digest : digest.emplace(), [&] { return read_field(key); });
  }));
  if (!digest) return BT_ERR_MALFORMED;
  // Finished only after the whole dictionary, as a repeated "info" may come last.
  fields.info_hash = sha1_finish(*digest);
  return SUCCESS;
}

}  // namespace dravex
