// The reader and writer of ed2k file links.
#include "formats/ed2k_link.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "platform/bytes.h"
#include "platform/codecs/base_n.h"
#include "platform/codecs/hex.h"
#include "platform/os/address.h"
#include "platform/result.h"
#include "platform/text/charset.h"
#include "platform/text/formatter.h"
#include "platform/text/number_text.h"
#include "platform/text/strings.h"
#include "platform/text/url_coding.h"
#include "platform/text/url_file_name.h"

namespace dravex {
namespace {

enum piece_index : size_t { SCHEME, KIND, NAME, SIZE, HASH, REQUIRED_PIECES };

constexpr uint64_t MAX_FILE_SIZE = 256_GiB;
constexpr size_t MAX_SOURCE_URL_LENGTH = 4099;

// Of the decoded name, in the link's own code page.
constexpr size_t MAX_LENGTH_WITH_EXTENSION = 245;
constexpr size_t MAX_LENGTH_WITHOUT_EXTENSION = 501;
// Of the finished name, which must leave room for the temporary suffix.
constexpr size_t MAX_NAME_LENGTH = 498;

// The conversion of a name in another code page has no code of its own.
result decode_stem(std::string_view text, size_t max_length, std::string& stem) {
  const std::string decoded = url_object_decode(text);
  if (is_valid_utf8(decoded)) {
    stem = cut_utf8(decoded, max_length);
    return SUCCESS;
  }
  // A cut through a double-byte character would leave the whole name unconverted.
  auto converted = ensure_utf8(decoded.substr(0, max_length));
  if (decoded.size() > max_length && !(converted && is_valid_utf8(*converted)))
    converted = ensure_utf8(decoded.substr(0, max_length - 1));
  if (!converted) return FAILURE;
  stem = std::move(*converted);
  return SUCCESS;
}

// The extension stays as it is written. A name that gives no file of our own is DT_ERR_INVALID_FILE_NAME.
result read_name(std::string_view text, std::string& name) {
  const size_t dot = std::min(text.rfind('.'), text.size());
  const std::string_view extension = text.substr(dot);
  if (extension.size() > MAX_LENGTH_WITH_EXTENSION) return DT_ERR_INVALID_FILE_NAME;
  const size_t room =
      extension.empty() ? MAX_LENGTH_WITHOUT_EXTENSION : MAX_LENGTH_WITH_EXTENSION - extension.size();
  std::string stem;
  DRAVEX_TRY(decode_stem(text.substr(0, dot), room, stem));
  name = replace_forbidden_bytes(cut_utf8(stem.append(extension), MAX_NAME_LENGTH));
  return names_an_entry(name) ? SUCCESS : DT_ERR_INVALID_FILE_NAME;
}

// A name given beside a link that leaves its own out is taken as it stands, not decoded.
bool take_given_name(std::string_view given, std::string& name) {
  if (!is_valid_utf8(given)) return false;
  name = replace_forbidden_bytes(cut_utf8(given, MAX_NAME_LENGTH));
  return names_an_entry(name);
}

bool read_size(std::string_view text, uint64_t& size) {
  const auto [end, error] = std::from_chars(text.begin(), text.end(), size);
  return error == std::errc{} && end == text.end() && size >= 1 && size <= MAX_FILE_SIZE;
}

// The base-16 reader takes the seven characters between '9' and 'A' for nines: a hash must not.
bool read_hash(std::string_view text, md4_digest& hash) {
  return text.size() == 2 * hash.size() && std::ranges::all_of(text, is_hex_digit) &&
         ka_decode_base16(text, hash) == SUCCESS;
}

bool read_part_hashes(std::string_view text, std::vector<md4_digest>& hashes) {
  hashes.clear();
  return std::ranges::all_of(ka_divide_str(text, ':'), [&](std::string_view element) {
    return read_hash(element, hashes.emplace_back());
  });
}

void read_sources(std::string_view text, std::vector<ed2k_source>& sources) {
  for (const std::string_view entry : ka_divide_str(text, ',')) {
    if (const size_t colon = entry.find(':'); colon != std::string_view::npos) {
      sources.push_back({.address = ka_inet_addr(entry.substr(0, colon)),
                         .port = static_cast<uint16_t>(ka_atoi(entry.substr(colon + 1)))});
    }
  }
}

bool take_prefix(std::string_view& text, std::string_view prefix) {
  const bool found = text.starts_with(prefix);
  if (found) text.remove_prefix(prefix.size());
  return found;
}

bool read_optional_piece(std::string_view piece, ed2k_link_info& info) {
  if (take_prefix(piece, "h=")) return ka_decode_base32(piece, info.aich_hash) == SUCCESS;
  if (take_prefix(piece, "p=")) return read_part_hashes(piece, info.part_hashes);
  if (take_prefix(piece, "sources,")) {
    read_sources(piece, info.sources);
  } else if (take_prefix(piece, "s=")) {
    info.source_url = piece;
  }
  return info.source_url.size() <= MAX_SOURCE_URL_LENGTH;
}

}  // namespace

result emule_extract_ed2k_link(std::string_view link, ed2k_link_info& info, std::string_view name_if_none) {
  // Browsers hand links over with their bars escaped.
  std::string text{link};
  if (!contains(text, "|")) ignore_result(ka_replace_str(text, "%7C", "|"));

  const std::vector<std::string_view> pieces = ka_divide_str(text, '|');
  if (pieces.size() < REQUIRED_PIECES || !equals_ignoring_case(pieces[SCHEME], "ed2k://") ||
      !equals_ignoring_case(pieces[KIND], "file"))
    return FAILURE;
  ed2k_link_info read;
  if (pieces[NAME].empty()) {
    if (!take_given_name(name_if_none, read.file_name)) return DT_ERR_INVALID_FILE_NAME;
  } else {
    DRAVEX_TRY(read_name(pieces[NAME], read.file_name));
  }
  const bool valid =
      read_size(pieces[SIZE], read.file_size) && read_hash(pieces[HASH], read.file_hash) &&
      std::ranges::all_of(std::span{pieces}.subspan(REQUIRED_PIECES),
                          [&](std::string_view piece) { return read_optional_piece(piece, read); });
  if (!valid) return FAILURE;
  info = std::move(read);
  return SUCCESS;
}

std::optional<ed2k_link_info> emule_extract_ed2k_link(std::string_view link, std::string_view name_if_none) {
  ed2k_link_info info;
  return emule_extract_ed2k_link(link, info, name_if_none) == SUCCESS ? std::optional{std::move(info)}
                                                                      : std::nullopt;
}

std::string emule_create_ed2k_link(std::string_view name, uint64_t file_size, const md4_digest& hash,
                                   size_t size) {
  return ka_snprintf(size, "ed2k://|file|%s|%llu|%s|/", name, file_size, str2hex(hash));
}

}  // namespace dravex
