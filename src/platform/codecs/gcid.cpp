// The gcid: the SHA-1 of the SHA-1 digests of a file's parts.
#include "platform/codecs/gcid.h"

#include "platform/bytes.h"
#include "platform/codecs/sha1.h"
#include "platform/os/file.h"

namespace dravex {
namespace {

constexpr uint32_t SMALLEST_PART = 256_KiB;
constexpr uint32_t LARGEST_PART = 2_MiB;
constexpr uint64_t PREFERRED_PART_COUNT = 512;
constexpr size_t READ_SIZE = 16_KiB;

result hash_part(int file, uint64_t begin, uint64_t end, content_id& digest) {
  std::array<uint8_t, READ_SIZE> buffer;
  sha1_ctx ctx;
  for (uint64_t offset = begin; offset < end; offset += READ_SIZE) {
    const auto piece = std::span{buffer}.first(std::min(READ_SIZE, end - offset));
    const result read = ka_pread_all(file, piece, offset);
    DRAVEX_TRY(read == END_OF_FILE ? FAILURE : read);
    sha1_update(ctx, piece);
  }
  digest = sha1_finish(ctx);
  return SUCCESS;
}

}  // namespace

uint32_t ka_calc_gcid_part_size(uint64_t file_size) {
  if (file_size == 0) return 0;
  uint32_t part_size = SMALLEST_PART;
  while (file_size > part_size * PREFERRED_PART_COUNT && part_size < LARGEST_PART) part_size *= 2;
  return part_size;
}

result ka_calc_file_gcid(std::string_view path, file_gcid& hashes) {
  if (path.empty()) return FAILURE;
  hashes = {};
  file_handle file;
  DRAVEX_TRY(ka_open_ex(path, open_mode::READ_ONLY, file));
  DRAVEX_TRY(ka_filesize(file.get(), hashes.file_size));
  if (hashes.file_size == 0) return GCID_OF_EMPTY_FILE;

  const uint32_t part_size = ka_calc_gcid_part_size(hashes.file_size);
  sha1_ctx outer;
  for (uint64_t begin = 0; begin < hashes.file_size; begin += part_size) {
    content_id& digest = hashes.part_hashes.emplace_back();
    DRAVEX_TRY(hash_part(file.get(), begin, std::min(begin + part_size, hashes.file_size), digest));
    sha1_update(outer, digest);
  }
  hashes.gcid = sha1_finish(outer);
  return SUCCESS;
}

}  // namespace dravex
