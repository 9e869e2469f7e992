/*
 * Checks the arithmetic that ties a file's parts to its 65,536-byte units, the choice of a file's
 * part hashes, and a peer's hash value. The expected numbers rest on a part of 9,728,000 bytes,
 * which is no whole number of units, so that neighbouring parts share a unit. The helpers are
 * pure: each test feeds them sizes, ranges or digests and compares what comes back, with no task
 * or socket behind it.
 */
#include "emule/emule_parts.h"

#include <gtest/gtest.h>

#include "emule/emule_task.h"

namespace dravex::test {
namespace {

constexpr uint64_t P = EMULE_PART_SIZE;

TEST(EmuleParts, MapPartsOntoUnits) {
  // 256 GiB is 28,256 whole parts and 3,538,944 bytes more, hence 28,257 parts. The index one past
  // the last part must give empty ranges.
  const struct {
    uint64_t size;
    uint32_t parts;
    uint64_t last_part_size;
  } sizes[] = {{1, 1, 1}, {P - 1, 1, P - 1}, {P, 1, P}, {P + 1, 2, 1}, {256ULL << 30, 28257, 3'538'944}};
  for (const auto& [size, parts, last_part_size] : sizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(emule_part_count(size), parts);
    EXPECT_EQ(emule_part_bytes(size, parts - 1).num, last_part_size);
    EXPECT_TRUE(emule_part_bytes(size, parts).empty());
    EXPECT_TRUE(emule_part_units(size, parts).empty());
  }

  // Part 1 starts 28,672 bytes into unit 148 and ends inside unit 296.
  EXPECT_EQ(emule_part_units(3 * P, 1), (range{148, 149}));
  // Only units wholly inside the parts count: the shared units 148 and 296 drop out, which leaves
  // 149 to 295.
  EXPECT_EQ(emule_parts_inner_units(3 * P, 1, 1), (range{149, 147}));
  EXPECT_EQ(emule_parts_inner_units(3 * P, 0, 2), (range{0, 446}));
  const auto touched = emule_parts_touched(3 * P, {148, 1});
  ASSERT_TRUE(touched.has_value());
  EXPECT_EQ(touched->first, 0U);
  EXPECT_EQ(touched->last, 1U);
  EXPECT_FALSE(emule_parts_touched(3 * P, {446, 1}).has_value());
}

TEST(EmuleParts, AcceptOnlyTheSetOfThisFile) {
  const md4_digest a = md4_of(bytes_of("a"));
  const md4_digest b = md4_of(bytes_of("b"));
  const md4_digest empty = md4_of({});
  // A file of several parts is named by the MD4 of its part digests joined in order, so {b, a}
  // names another file than {a, b}.
  const auto md4_of_set = [](std::initializer_list<md4_digest> set) {
    md4_ctx ctx;
    for (const md4_digest& hash : set) md4_update(ctx, hash);
    return md4_finish(ctx);
  };
  const md4_digest two_parts = md4_of_set({a, b});
  const md4_digest with_empty = md4_of_set({a, b, empty});

  const struct {
    const char* what;
    uint64_t size;
    md4_digest file_hash;
    std::vector<md4_digest> set;
    std::optional<std::vector<md4_digest>> kept;
  } cases[] = {
      {"a one-part file is its own set", P - 1, a, {}, std::vector{a}},
      {"a one-part file ignores a set", P - 1, a, {b, b}, std::vector{a}},
      {"two parts", P + 1, two_parts, {a, b}, std::vector{a, b}},
      {"too few", P + 1, two_parts, {a}, std::nullopt},
      {"too many", P + 1, two_parts, {a, b, a}, std::nullopt},
      {"another file's", P + 1, two_parts, {b, a}, std::nullopt},
      {"exact parts with the empty part", 2 * P, with_empty, {a, b, empty}, std::vector{a, b}},
      {"exact parts without it", 2 * P, two_parts, {a, b}, std::vector{a, b}},
      {"an empty part that is not empty", 2 * P, md4_of_set({a, b, a}), {a, b, a}, std::nullopt},
      {"no set for two parts", P + 1, two_parts, {}, std::nullopt},
      {"exactly one part named by its hash", P, a, {a}, std::vector{a}},
  };
  for (const auto& [what, size, file_hash, set, kept] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(emule_accept_part_hashes(size, file_hash, set), kept);
  }
}

TEST(EmuleParts, KeysPeersByTheirSignedBytes) {
  EXPECT_EQ(emule_get_peer_hash_value(0, 0), 0U);
  // The byte moves up by 20 bits; 0x80 moved alike would be 0x8000000.
  EXPECT_EQ(emule_get_peer_hash_value(0x01, 0), 0x100000U);
  EXPECT_EQ(emule_get_peer_hash_value(0x7F, 0), 0x7F00000U);
  // 0x80 enters as -128, which lowers the running value below zero.
  EXPECT_EQ(emule_get_peer_hash_value(0x80, 0), 0x7FFFFF0U);
}

}  // namespace
}  // namespace dravex::test
