// What the rest of the engine asks of a parsed torrent.
#include "formats/torrent_queries.h"

#include "formats/torrent_names.h"
#include "platform/bytes.h"
#include "platform/text/strings.h"

namespace dravex {
namespace {

// Answers questions about a parsed torrent without changing it. Most lookups by index go through
// tp_get_file_info, which tells an index out of range from a file without a name. The functions
// that copy text take the capacity of the buffer in the length argument and leave the length of
// the text there on success. A text needs one byte more than its size, so five bytes fit a
// capacity of six but not of five.
[[nodiscard]] bool fits(std::string_view text, uint32_t capacity) {
  return capacity > text.size();
}

// The caller has checked that it fits.
void copy_out(std::string_view text, char* buffer, uint32_t& length) {
  copy_to_field({buffer, text.size() + 1}, text);
  length = static_cast<uint32_t>(text.size());
}

}  // namespace

std::span<const uint8_t> tp_get_piece_hash(const torrent_parser& torrent) {
  // Empty when the torrent was parsed without keeping its hashes.
  return bytes_of(torrent.piece_hashes);
}

// A parsed torrent has a piece length and a hash for each piece, so the count fits.
uint32_t tp_get_piece_num(const torrent_parser& torrent) {
  // A torrent that was never parsed has zero here, which must not divide.
  if (torrent.piece_length == 0) return 0;
  const uint64_t whole = torrent.total_size / torrent.piece_length;
  // For example, 1000 bytes in pieces of 300 make three whole ones and a shorter last one, so 4.
  return static_cast<uint32_t>(whole + (torrent.total_size % torrent.piece_length != 0 ? 1 : 0));
}

torrent_encoding tp_get_switch_encoding_mode(const torrent_parser& torrent) {
  // target_of does not look at `source_is_declared`, so it can be left out.
  return target_of({.mode = torrent.mode, .source = torrent.source_encoding});
}

result tp_get_file_info(const torrent_parser& torrent, uint32_t index, const torrent_file*& file) {
  if (index >= torrent.files.size()) return ZO_INVALID_FILE_INDEX;
  // Set before the name is checked, so the caller has the file even with BT_ERR_FILE_NOT_SELECTED.
  file = &torrent.files[index];
  return file->name.empty() ? BT_ERR_FILE_NOT_SELECTED : SUCCESS;
}

result tp_get_file_name_ptr(const torrent_parser& torrent, uint32_t index, std::string_view& name) {
  const torrent_file* file = nullptr;
  DRAVEX_TRY(tp_get_file_info(torrent, index, file));
  // The view points into the torrent and lasts only as long as that name does.
  name = file->name;
  return SUCCESS;
}

result tp_get_sub_file_size(const torrent_parser& torrent, uint32_t index, uint64_t& size) {
  // Checks the index itself, because a file without a name still has a size.
  if (index >= torrent.files.size()) return ZO_INVALID_FILE_INDEX;
  size = torrent.files[index].size;
  return SUCCESS;
}

result tp_get_file_name(const torrent_parser& torrent, uint32_t index, char* name, uint32_t& name_length) {
  const torrent_file* file = nullptr;
  DRAVEX_TRY(tp_get_file_info(torrent, index, file));
  if (!fits(file->name, name_length)) return BUFFER_OVERFLOW;
  copy_out(file->name, name, name_length);
  return SUCCESS;
}

result tp_get_file_info_detail(const torrent_parser& torrent, uint32_t index, char* path_and_name,
                               uint32_t& length, uint64_t& size) {
  const torrent_file* file = nullptr;
  DRAVEX_TRY(tp_get_file_info(torrent, index, file));
  const std::string whole = file->path + file->name;
  if (!fits(whole, length)) return BUFFER_OVERFLOW;
  copy_out(whole, path_and_name, length);
  size = file->size;
  return SUCCESS;
}

result tp_get_file_path_and_name(const torrent_parser& torrent, uint32_t index, char* path,
                                 uint32_t& path_length, char* name, uint32_t& name_length) {
  const torrent_file* file = nullptr;
  DRAVEX_TRY(tp_get_file_info(torrent, index, file));
  // Both are checked before either is copied. On overflow both lengths become the capacities
  // needed, so a path "a/" asks for 3.
  if (!fits(file->path, path_length) || !fits(file->name, name_length)) {
    path_length = static_cast<uint32_t>(file->path.size() + 1);
    name_length = static_cast<uint32_t>(file->name.size() + 1);
    return BUFFER_OVERFLOW;
  }
  copy_out(file->path, path, path_length);
  copy_out(file->name, name, name_length);
  return SUCCESS;
}

}  // namespace dravex
