// Reading and writing the "<name>.tud.cfg" file that a download resumes from.
#include "core/data_manager/cfg_file.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <utility>

#include "platform/bytes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/os/file.h"

namespace dravex {
namespace {

// Each version is named for what it brought.
constexpr uint32_t OLDEST_VERSION = 3;
constexpr uint32_t BITMAP_VERSION = 4;
constexpr uint32_t UNIT_SIZE_VERSION = 5;
constexpr uint32_t BLOCK_INDEX_VERSION = 6;

constexpr uint32_t ABSENT = 0;
constexpr uint32_t PRESENT = 1;
constexpr uint32_t DIRECT_MODE = 0;
constexpr uint32_t BLOCK_INDEX_MODE = 1;

constexpr size_t MAX_NAME_LENGTH = 503;
constexpr size_t MAX_URL_LENGTH = 4095;
constexpr size_t PAIR_SIZE = 2 * sizeof(uint32_t);  // a range, or an entry of the block index
constexpr size_t MIN_CFG_SIZE = 4096;
constexpr size_t MAX_CFG_SIZE = 64_MiB;  // holds the block index of 15 TiB
constexpr uint64_t MAX_UNITS = std::numeric_limits<uint32_t>::max();
constexpr uint64_t MAX_FILE_SIZE = MAX_UNITS * DATA_UNIT_SIZE;

// The origin's validator follows the last field that a version has. Readers of those versions stop before
// it, and the zeros that pad a file without one are no tag.
constexpr uint32_t VALIDATOR_TAG = 0x4C415644;  // "DVAL"

std::string without_login(std::string url) {
  constexpr std::string_view SCHEME_END = "://";
  const size_t scheme_end = url.find(SCHEME_END);
  if (scheme_end == std::string::npos) return url;
  const size_t start = scheme_end + SCHEME_END.size();
  const size_t at = std::string_view{url}.substr(start, url.find('/', start) - start).rfind('@');
  if (at != std::string_view::npos) url.erase(start, at + 1);
  return url;
}

void write_counted(byte_writer& out, std::span<const uint8_t> bytes) {
  out.le32(static_cast<uint32_t>(bytes.size())).bytes(bytes);
}

void write_hash(byte_writer& out, const std::optional<cfg_hash>& hash) {
  out.le32(sizeof(cfg_hash)).le32(hash ? PRESENT : ABSENT);
  if (hash) out.bytes(*hash);
}

void write_block_index(byte_writer& out, const disk_block_index& index) {
  out.le32(static_cast<uint32_t>(index.entries.size())).le32(index.used_slots);
  for (const uint32_t word : index.reserved) out.le32(word);
  for (const disk_block_entry& entry : index.entries) out.le32(entry.block).le32(entry.in_use);
}

void write_validator(byte_writer& out, const std::optional<file_validator>& validator) {
  if (!validator) return;
  out.le32(VALIDATOR_TAG).u8(static_cast<uint8_t>(validator->kind));
  write_counted(out, bytes_of(validator->value));
}

// The readers answer false for a value that the format forbids, or that does not fit the file: a record is
// read as a stranger's bytes. A short input is noticed once, at the end.

bool read_text(byte_reader& in, size_t max_length, std::string& text) {
  text = in.text(in.le32());
  return text.size() <= max_length;
}

bool read_flag(byte_reader& in, bool& present) {
  const uint32_t flag = in.le32();
  present = flag == PRESENT;
  return flag == PRESENT || flag == ABSENT;
}

bool read_hash(byte_reader& in, std::optional<cfg_hash>& hash) {
  bool present = false;
  if (in.le32() != sizeof(cfg_hash) || !read_flag(in, present)) return false;
  if (present) hash = in.array<sizeof(cfg_hash)>();
  return true;
}

// Ranges are stored in the record's own units, of which none runs past the file's last. Of a range in units
// of another size only the units of ours that it covers wholly are written; its bytes count whole.
bool read_written(byte_reader& in, uint32_t unit_size, uint64_t file_size, range_list& written,
                  uint64_t& bytes) {
  const uint64_t file_end = file_size == 0 ? MAX_FILE_SIZE : file_size;
  const uint64_t file_units = (file_end + unit_size - 1) / unit_size;
  for (byte_reader ranges{in.bytes(in.le32() * PAIR_SIZE)}; ranges.remaining() != 0;) {
    const uint64_t first = ranges.le32();
    const uint64_t end = first + ranges.le32();
    if (end > file_units) return false;
    const uint64_t start = first * unit_size;
    const uint64_t stop = std::min(end * unit_size, file_end);
    if (stop <= start) continue;
    bytes += stop - start;
    const range units = pos_length_to_range2(start, stop - start, file_end);
    if (units.num != 0) written.add(units);
  }
  return true;
}

// Blocks are whole units: of ours, as a hub's blocks are too, and of the record's own, as the blocks of the
// writer that chose them were. A size of 0 names none: so it stands while the file's size is unknown, and in
// the record of a torrent's file found on disk.
bool fits_blocks(const cfg_record& record, uint32_t unit_size) {
  return record.block_size % DATA_UNIT_SIZE == 0 && record.block_size % unit_size == 0;
}

// A bit for each block of the recorded size at most.
bool read_check_bitmap(byte_reader& in, const cfg_record& record, std::optional<std::vector<uint8_t>>& bits) {
  bool present = false;
  if (!read_flag(in, present)) return false;
  if (!present) return true;
  const auto stored = in.bytes(in.le32());
  bits.emplace(stored.begin(), stored.end());
  const block_layout blocks{record.file_size, record.block_size};
  return stored.size() <= (uint64_t{blocks.block_count()} + CHAR_BIT - 1) / CHAR_BIT;
}

bool read_validator(byte_reader& in, std::optional<file_validator>& validator) {
  if (byte_reader tag = in; tag.le32() != VALIDATOR_TAG) return true;
  in.skip(sizeof(VALIDATOR_TAG));
  const uint8_t kind = in.u8();
  if (kind != static_cast<uint8_t>(validator_kind::etag) &&
      kind != static_cast<uint8_t>(validator_kind::last_modified))
    return false;
  validator = file_validator{.kind = static_cast<validator_kind>(kind)};
  return read_text(in, MAX_VALIDATOR_LENGTH, validator->value) && !validator->value.empty();
}

// Its counts and entries are checked against the file's blocks and its data file where it is loaded, written
// units or none.
bool read_block_index(byte_reader& in, std::optional<disk_block_index>& index) {
  const uint32_t mode = in.le32();
  if (mode != BLOCK_INDEX_MODE) return mode == DIRECT_MODE;
  const uint32_t count = in.le32();
  index = disk_block_index{.used_slots = in.le32(), .reserved = {in.le32(), in.le32()}};
  for (byte_reader entries{in.bytes(count * PAIR_SIZE)}; entries.remaining() != 0;) {
    index->entries.push_back({.block = entries.le32(), .in_use = entries.le32()});
  }
  return true;
}

struct decoded_cfg {
  cfg_record record;
  uint64_t written_bytes = 0;  // in the record's own units, cut at the file's end
};

std::optional<decoded_cfg> decode(std::span<const uint8_t> bytes) {
  byte_reader in{bytes};
  const uint32_t version = in.le32();
  if (version < OLDEST_VERSION || version > BLOCK_INDEX_VERSION) return std::nullopt;
  const uint32_t unit_size = version >= UNIT_SIZE_VERSION ? in.le32() : DATA_UNIT_SIZE;

  decoded_cfg decoded{.record = {.file_size = in.le64()}};
  cfg_record& record = decoded.record;
  const uint8_t temporary = in.u8();
  record.is_temporary = temporary != 0;
  if (unit_size == 0 || temporary > 1 || record.file_size > MAX_FILE_SIZE) return std::nullopt;
  if (!read_text(in, MAX_NAME_LENGTH, record.name) || !read_text(in, MAX_URL_LENGTH, record.origin_url) ||
      !read_text(in, MAX_URL_LENGTH, record.referrer)) {
    return std::nullopt;
  }
  record.block_size = in.le32();
  if (!fits_blocks(record, unit_size) || !read_hash(in, record.cid) || !read_hash(in, record.mdzarnik) ||
      !read_written(in, unit_size, record.file_size, record.written, decoded.written_bytes)) {
    return std::nullopt;
  }

  record.written_means_checked = version < BITMAP_VERSION;
  if (version >= BITMAP_VERSION && !read_check_bitmap(in, record, record.check_bitmap)) return std::nullopt;
  if (version >= BLOCK_INDEX_VERSION && !read_block_index(in, record.block_index)) return std::nullopt;
  if (!read_validator(in, record.validator) || !in.ok()) return std::nullopt;
  return decoded;
}

std::optional<decoded_cfg> read_file(const std::string& path) {
  std::vector<uint8_t> content;
  if (ka_read_file(path, MAX_CFG_SIZE, content) != SUCCESS) return std::nullopt;
  return decode(content);
}

}  // namespace

std::vector<uint8_t> encode_cfg(const cfg_record& record) {
  byte_writer out;
  out.le32(record.block_index ? BLOCK_INDEX_VERSION : UNIT_SIZE_VERSION).le32(DATA_UNIT_SIZE);
  out.le64(record.file_size).u8(record.is_temporary ? 1 : 0);
  write_counted(out, bytes_of(record.name));
  write_counted(out, bytes_of(without_login(record.origin_url)));
  write_counted(out, bytes_of(without_login(record.referrer)));
  out.le32(record.block_size);
  write_hash(out, record.cid);
  write_hash(out, record.mdzarnik);

  out.le32(static_cast<uint32_t>(record.written.size()));
  for (const range units : record.written) out.le32(units.index).le32(units.num);

  out.le32(record.check_bitmap ? PRESENT : ABSENT);
  if (record.check_bitmap) write_counted(out, *record.check_bitmap);
  if (record.block_index) write_block_index(out.le32(BLOCK_INDEX_MODE), *record.block_index);
  write_validator(out, record.validator);

  if (out.size() < MIN_CFG_SIZE) out.zeros(MIN_CFG_SIZE - out.size());
  return out.take();
}

std::optional<cfg_record> decode_cfg(std::span<const uint8_t> bytes) {
  std::optional<decoded_cfg> decoded = decode(bytes);
  return decoded ? std::optional{std::move(decoded->record)} : std::nullopt;
}

std::optional<cfg_record> read_cfg_file(const std::string& path) {
  std::optional<decoded_cfg> decoded = read_file(path);
  return decoded ? std::optional{std::move(decoded->record)} : std::nullopt;
}

// Counted in the record's own units: whole units of ours would leave out what a smaller unit covers.
uint64_t file_info_get_downsize_from_cfg_file(const std::string& path) {
  const std::optional<decoded_cfg> decoded = read_file(path);
  if (!decoded) return 0;
  const uint64_t file_size = decoded->record.file_size;
  return file_size == 0 ? decoded->written_bytes : std::min(decoded->written_bytes, file_size);
}

}  // namespace dravex
