// The part arithmetic of an ed2k file, and the acceptance of a part-hash set.
#include "emule/emule_parts.h"

#include <algorithm>

namespace dravex {
namespace {

// Maps a file's bytes to parts and to the core's 64 KiB units, and decides whether a set of part
// hashes belongs to the file. The unit ranges are derived from emule_part_bytes, which cuts the
// last part at the file's end. Apart from files of one part, a set counts as the file's only when
// MD4 over its hashes, in part order, gives the file hash. Nothing here keeps state.
md4_digest md4_of_hashes(std::span<const md4_digest> hashes) {
  md4_ctx ctx;
  for (const md4_digest& hash : hashes) md4_update(ctx, hash);
  return md4_finish(ctx);
}

}  // namespace

uint32_t emule_part_count(uint64_t file_size) {
  return static_cast<uint32_t>((file_size + EMULE_PART_SIZE - 1) / EMULE_PART_SIZE);
}

exact_range emule_part_bytes(uint64_t file_size, uint32_t part) {
  const uint64_t start = uint64_t{part} * EMULE_PART_SIZE;
  return exact_range::between(start, std::min(start + EMULE_PART_SIZE, file_size));
}

// In a file of 20,000,000 bytes, part 1 covers bytes 9,728,000 to 19,456,000, which lie in units
// 148 to 296. Part 0 ends inside unit 148 as well, so the answers for neighbours overlap.
range emule_part_units(uint64_t file_size, uint32_t part) {
  const exact_range bytes = emule_part_bytes(file_size, part);
  if (bytes.empty()) return {};
  return pos_length_to_range(bytes.index, bytes.num, file_size);
}

range emule_parts_inner_units(uint64_t file_size, uint32_t first, uint32_t last) {
  const exact_range from = emule_part_bytes(file_size, first);
  const exact_range to = emule_part_bytes(file_size, last);
  if (from.empty() || to.empty() || first > last) return {};
  // Measured over the joined bytes, so a border unit between two wanted parts counts as inside:
  // parts 0 to 1 of 20,000,000 bytes give units 0 to 295, with unit 148, which neither part holds
  // alone.
  return pos_length_to_range2(from.index, to.end() - from.index, file_size);
}

std::optional<part_span> emule_parts_touched(uint64_t file_size, range units) {
  const uint64_t start = get_data_pos_from_index(units.index);
  const uint64_t end = std::min(get_data_pos_from_index(units.end()), file_size);
  if (units.empty() || start >= end) return std::nullopt;
  return part_span{.first = static_cast<uint32_t>(start / EMULE_PART_SIZE),
                   .last = static_cast<uint32_t>((end - 1) / EMULE_PART_SIZE)};
}

std::optional<std::vector<md4_digest>> emule_accept_part_hashes(uint64_t file_size,
                                                                const md4_digest& file_hash,
                                                                std::span<const md4_digest> hashes) {
  const uint32_t parts = emule_part_count(file_size);
  if (parts == 1 && file_size < EMULE_PART_SIZE) return std::vector{file_hash};
  const bool exact = file_size % EMULE_PART_SIZE == 0;
  // A file of 19,456,000 bytes has two parts but may bring three hashes, the third being the MD4
  // of no bytes. All three enter the MD4 that is compared; only the first two are answered.
  const bool with_empty_part = exact && hashes.size() == size_t{parts} + 1 && hashes.back() == md4_of({});
  const bool counted = hashes.size() == parts || with_empty_part;
  if (!counted || md4_of_hashes(hashes) != file_hash) {
    // A one-part file of exactly one part may name its own hash.
    if (parts == 1 && hashes.size() == 1 && hashes.front() == file_hash) return std::vector{file_hash};
    return std::nullopt;
  }
  return std::vector<md4_digest>(hashes.begin(), hashes.begin() + parts);
}

std::optional<std::vector<md4_digest>> emule_part_hashes_from_digests(uint64_t file_size,
                                                                      const md4_digest& file_hash,
                                                                      std::vector<md4_digest> digests) {
  if (auto accepted = emule_accept_part_hashes(file_size, file_hash, digests)) return accepted;
  if (file_size % EMULE_PART_SIZE != 0) return std::nullopt;
  digests.push_back(md4_of({}));
  return emule_accept_part_hashes(file_size, file_hash, digests);
}

}  // namespace dravex
