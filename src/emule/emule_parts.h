// The parts of an ed2k file: 9,728,000 bytes each, every one verified by MD4. Their borders fall inside the
// 64 KiB units in which the core counts data. Pure arithmetic, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/codecs/md4.h"
#include "platform/containers/range.h"

namespace dravex {

inline constexpr uint64_t EMULE_PART_SIZE = 9'728'000;

// The size divided by the part size, rounded up.
[[nodiscard]] uint32_t emule_part_count(uint64_t file_size);

// The bytes of a part; empty for an index beyond the last part.
[[nodiscard]] exact_range emule_part_bytes(uint64_t file_size, uint32_t part);

// Every unit that holds a byte of the part, those that it shares with its neighbours included.
[[nodiscard]] range emule_part_units(uint64_t file_size, uint32_t part);

// The units wholly inside the bytes of parts first..last, the file's short last unit counted as whole.
[[nodiscard]] range emule_parts_inner_units(uint64_t file_size, uint32_t first, uint32_t last);

// The parts whose bytes the units touch, as first and last; nullopt for no part.
struct part_span {
  uint32_t first = 0;
  uint32_t last = 0;
};
[[nodiscard]] std::optional<part_span> emule_parts_touched(uint64_t file_size, range units);

// A part-hash set from a link or a hub, kept only when it is the set of this very file: one hash for each
// part (a file of exact parts may add the hash of its empty last part), whose MD4 is the file hash. A
// one-part file's set is its file hash. Answers the hashes to verify the parts with.
[[nodiscard]] std::optional<std::vector<md4_digest>> emule_accept_part_hashes(
    uint64_t file_size, const md4_digest& file_hash, std::span<const md4_digest> hashes);

// The set that the digests of every part make when they are the file's, the hash of the empty last part of
// a file of exact parts added where it takes it.
[[nodiscard]] std::optional<std::vector<md4_digest>> emule_part_hashes_from_digests(
    uint64_t file_size, const md4_digest& file_hash, std::vector<md4_digest> digests);

}  // namespace dravex
