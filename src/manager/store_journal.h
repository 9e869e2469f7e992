// The task store's journal: the changes committed since the store's file was last written whole, one
// encrypted record for each commit, appended beside the file and synced before the commit answers. A whole
// write of the store empties it. The journal names the whole write that it follows (its generation), so a
// journal left behind by a crash just after such a write is not replayed over the newer file.
//
// While the store's file is being written whole from a snapshot, commits go to a second journal, which
// follows the new file's generation; once that file is in place, the second journal takes the first one's
// name. A start replays whichever journals follow the file it finds, in the order of their generations.
//
// A start that finds a journal whose header is damaged says so on the standard error stream, and the
// journal starts again empty.
//
// Layout: a header of 8 magic bytes, the generation (LE32) and its tag; then records of a length (LE32),
// a 16-byte counter start, the AES-128-CTR ciphertext and a tag. Tags are HMAC-SHA1 under a key derived
// from the store's key, and a record's tag covers its generation and offset too. A record that was cut
// short or damaged ends the journal: it and anything after it are dropped, the records before it stay.
// One thread at a time: the manager's, or the store's syncer while the manager's thread waits for it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace dravex {

// Must not begin with the store's file name, or the thinning of backups would count it.
inline constexpr std::string_view STORE_JOURNAL_NAME = "quib_store.journal";
// The journal of the commits made while the store's file is written whole.
inline constexpr std::string_view STORE_NEXT_JOURNAL_NAME = "quib_store.journal.next";

class store_journal {
 public:
  store_journal() = default;
  store_journal(const store_journal&) = delete;
  store_journal& operator=(const store_journal&) = delete;
  ~store_journal();

  // Opens or creates the journal at `path` and answers its good records in order. A journal of another
  // generation, or one whose header is damaged, starts again empty; a bad tail is cut off.
  result open(const std::string& path, std::string_view key, uint32_t generation,
              std::vector<std::vector<uint8_t>>& records);
  // Makes an empty journal at `path`, over whatever was there, and puts its name on disk.
  result create(const std::string& path, std::string_view key, uint32_t generation);
  // The good records of the journal at `path` when it follows `generation`; nothing is changed on disk.
  [[nodiscard]] static bool read(const std::string& path, std::string_view key, uint32_t generation,
                                 std::vector<std::vector<uint8_t>>& records);
  // Appends one record and syncs it. A failed append is cut off again; when even that fails, the journal
  // is broken until the next reset, for what the disk holds after it is unknown.
  result append(std::span<const uint8_t> record);
  // Empties the journal, which now follows the whole write of `generation`.
  result reset(uint32_t generation);
  void close();
  // Until the next reset, for a journal whose records after this point could not be replayed.
  void refuse_appends() { broken_ = true; }

  // The generation that the journal at `path` follows, when its header is a good one of this key.
  [[nodiscard]] static std::optional<uint32_t> generation_of(const std::string& path, std::string_view key);
  // Whether the journal at `path` holds more than its header: records that some store file may lack.
  [[nodiscard]] static bool holds_records(const std::string& path);

  [[nodiscard]] bool usable() const { return fd_ >= 0 && !broken_; }
  [[nodiscard]] uint64_t size() const { return end_; }
  [[nodiscard]] uint32_t generation() const { return generation_; }

  void swap(store_journal& other) noexcept;

 private:
  using tag = std::array<uint8_t, 20>;

  [[nodiscard]] tag header_tag(uint32_t generation) const;
  [[nodiscard]] tag record_tag(uint64_t offset, std::span<const uint8_t> framed) const;
  [[nodiscard]] std::vector<uint8_t> frame(std::span<const uint8_t> record) const;
  void take_key(std::string_view key);
  // The generation that the file's header names, when the header is a good one of this key.
  [[nodiscard]] std::optional<uint32_t> header_generation(std::span<const uint8_t> file) const;
  // Whether the file's header names `generation`; if so, its good records and where the next one goes.
  bool parse(std::span<const uint8_t> file, uint32_t generation, std::vector<std::vector<uint8_t>>& records);
  void read_records(std::span<const uint8_t> file, std::vector<std::vector<uint8_t>>& records);
  result cut_to(uint64_t size);

  int fd_ = -1;
  bool broken_ = false;
  uint32_t generation_ = 0;
  uint64_t end_ = 0;  // where the next record goes
  std::array<uint8_t, 16> cipher_key_{};
  std::array<uint8_t, 20> tag_key_{};
};

}  // namespace dravex
