// Reads a torrent file into its title, files, pieces and trackers.
#include "formats/torrent_parser.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string_view>

#include "formats/bencode_parser.h"
#include "formats/torrent_fields.h"
#include "formats/torrent_names.h"
#include "platform/codecs/hex.h"
#include "platform/containers/range.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

// The names under which a task keeps a file's download and its progress record, and the pieces across files
// with their record, each also with the name that it is written under before it replaces the old one.
constexpr std::array<std::string_view, 4> DOWNLOAD_SUFFIXES{".tud", ".tud.new", ".tud.cfg", ".tud.cfg.new"};
constexpr std::array<std::string_view, 3> BOUNDARY_SUFFIXES{".tmp", ".tmp.cfg", ".tmp.cfg.new"};

uint64_t divide_rounding_up(uint64_t size, uint64_t unit) {
  return size / unit + (size % unit != 0 ? 1 : 0);
}

// Some clients list several trackers in "announce", separated by ';'.
std::vector<std::string> tracker_urls_of(torrent_fields& fields) {
  std::vector<std::string> urls;
  const std::string announce = fields.announce.value_or("");
  for (const std::string_view segment : ka_divide_str(announce, ';')) {
    if (segment.empty()) break;
    urls.emplace_back(segment);
  }
  if (urls.empty() && fields.announce) urls.push_back(announce);
  for (std::string& url : fields.announce_list) {
    if (!announce.starts_with(url)) urls.push_back(std::move(url));
  }
  return urls;
}

// Codes of a name that this mode cannot hold, while another mode may.
bool is_unheld_name(result code) {
  return (code >= BT_ERR_GBK_TO_UTF8 && code <= BT_ERR_BIG5_TO_UTF8) || code == BT_ERR_NO_UTF8_FIELD;
}

// Where the modes that copy names put the file: as "path" writes it, and as its UTF-8 twin does. A copy fails
// on no character, so a file has these places also where the task's mode cannot name it.
void add_written_places(const name_rules& rules, const file_fields& entry, std::string_view title,
                        std::set<std::string>& places) {
  for (const conversion_mode copying : {conversion_mode::AS_WRITTEN, conversion_mode::UTF8_FIELDS}) {
    torrent_file written;
    name_rules copied = rules;
    copied.mode = copying;
    if (name_file(copied, entry, title, written) == SUCCESS) places.insert(resolved_path(written));
  }
}

// `places` gets the place of every file, for the check of working names.
result add_files(const name_rules& rules, const torrent_fields& fields, const torrent_options& options,
                 torrent_parser& torrent, std::set<std::string>& places) {
  // A torrent with both or neither has no one layout of its files.
  if (fields.length.has_value() == fields.files.has_value()) return BT_ERR_MALFORMED;
  torrent.is_multi_file = !fields.length;
  if (fields.length) {
    torrent.files.push_back({.name = torrent.title, .size = *fields.length});
    places.insert(resolved_path(torrent.files.back()));
  }
  if (!fields.files) return SUCCESS;

  torrent.files.reserve(fields.files->size());
  std::set<std::string> named;
  for (const file_fields& entry : *fields.files) {
    torrent_file& file = torrent.files.emplace_back(torrent_file{.size = entry.length});
    if (entry.path.empty()) continue;
    if (const result code = name_file(rules, entry, torrent.title, file); code != SUCCESS) {
      if (!options.only_names_the_mode_holds || !is_unheld_name(code)) return code;
      // Without a name here, the file is still guarded by those that the torrent writes for it.
      file = torrent_file{.size = entry.length};
      add_written_places(rules, entry, torrent.title, places);
      continue;
    }
    // Two files in one place overwrite each other, and their task could never pass its checks.
    if (!named.insert(resolved_path(file)).second) return BT_ERR_MALFORMED;
    places.insert(resolved_path(file));
  }
  return SUCCESS;
}

// A file under another's working name, or under that of the pieces across files, would be written, renamed
// and deleted as that one's download: also when it is not selected, for a task of another selection, or in
// another mode, may have made it.
result check_working_names(const torrent_parser& torrent, const std::set<std::string>& places) {
  const auto taken = [&](const std::string& name, std::span<const std::string_view> suffixes) {
    return std::ranges::any_of(
        suffixes, [&](std::string_view suffix) { return places.contains(name + std::string{suffix}); });
  };
  torrent_file across{.name = str2hex(torrent.info_hash)};
  if (torrent.is_multi_file) across.path = torrent.title + "/";
  const bool met =
      taken(resolved_path(across), BOUNDARY_SUFFIXES) ||
      std::ranges::any_of(places, [&](const std::string& place) { return taken(place, DOWNLOAD_SUFFIXES); });
  return met ? BT_ERR_MALFORMED : SUCCESS;
}

// A task counts in 32-bit data units and starts each file on a new one. That bounds the total size too.
result lay_out_files(torrent_parser& torrent) {
  uint64_t units = 0;
  for (torrent_file& file : torrent.files) {
    units += divide_rounding_up(file.size, DATA_UNIT_SIZE);
    if (units > UINT32_MAX) return BT_ERR_MALFORMED;
    file.offset = torrent.total_size;
    torrent.total_size += file.size;
  }
  return SUCCESS;
}

result add_pieces(torrent_fields& fields, torrent_parser& torrent) {
  if (fields.piece_length == 0 || fields.piece_length > UINT32_MAX) return BT_ERR_MALFORMED;
  const uint64_t count = divide_rounding_up(torrent.total_size, fields.piece_length);
  if (!fields.pieces || count > fields.pieces_size / sizeof(sha1_digest)) return BT_ERR_MALFORMED;
  torrent.piece_length = static_cast<uint32_t>(fields.piece_length);
  torrent.piece_hashes = std::move(*fields.pieces);
  return SUCCESS;
}

}  // namespace

result tp_parse_seed(std::string_view path, const torrent_options& options, torrent_parser& torrent) {
  bencode_parser source;
  DRAVEX_TRY(source.open_file(path));
  return tp_parse_seed(source, options, torrent);
}

result tp_parse_seed(bencode_parser& source, const torrent_options& options, torrent_parser& torrent) {
  torrent_fields fields;
  DRAVEX_TRY(read_torrent_fields(source, options, fields));

  const name_rules rules = name_rules_for(fields, options.mode);
  torrent_parser parsed{.seed_size = static_cast<uint32_t>(source.size()),
                        .info_hash = fields.info_hash,
                        .source_encoding = rules.source,
                        .mode = options.mode,
                        .tracker_urls = tracker_urls_of(fields),
                        .dht_nodes = std::move(fields.nodes)};
  DRAVEX_TRY(make_title(rules, fields, parsed.title));
  std::set<std::string> places;
  DRAVEX_TRY(add_files(rules, fields, options, parsed, places));
  DRAVEX_TRY(check_working_names(parsed, places));
  DRAVEX_TRY(lay_out_files(parsed));
  DRAVEX_TRY(add_pieces(fields, parsed));
  torrent = std::move(parsed);
  return SUCCESS;
}

}  // namespace dravex
