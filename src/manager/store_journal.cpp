// The task store's journal file: its records, their cipher and tags, and the appends that sync them.
#include "manager/store_journal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/bytes.h"
#include "platform/codecs/aes.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/sha1.h"
#include "platform/os/directory.h"

namespace dravex {
namespace {

constexpr std::string_view MAGIC = "DVXSTJ01";
constexpr size_t TAG_BYTES = 20;
constexpr size_t COUNTER_BYTES = AES_BLOCK_BYTES;
// With 8 magic bytes, 4 of generation and a 20-byte tag this is 32, so the first record starts at
// offset 32 and a file of exactly 32 bytes has no records.
constexpr size_t HEADER_BYTES = MAGIC.size() + 4 + TAG_BYTES;
// What stands before the ciphertext: 4 length bytes and the 16-byte counter start. With its tag, a
// record of n bytes therefore takes n + 40 bytes of the file.
constexpr size_t RECORD_HEAD_BYTES = 4 + COUNTER_BYTES;
// No commit comes near this; a length beyond it is damage.
constexpr uint32_t MAX_RECORD_BYTES = 256U << 20;
constexpr size_t HMAC_BLOCK_BYTES = 64;

// Repeats the call while a signal interrupts it and turns any other negative answer into a result
// through errno. Only the result comes back, so callers that need the descriptor or byte count
// store it in a captured variable.
template <typename Call>
result system_answer(Call call) {
  auto answer = call();
  while (answer < 0 && errno == EINTR) answer = call();
  return answer < 0 ? from_errno() : SUCCESS;
}

result write_all_at(int fd, std::span<const uint8_t> bytes, uint64_t offset) {
  // pwrite may take fewer bytes than it was given, so each round goes on behind what was written:
  // if 60 of 100 bytes land at offset 32, the other 40 go to offset 92.
  while (!bytes.empty()) {
    ssize_t written = -1;
    DRAVEX_TRY(system_answer([&] {
      written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      return written;
    }));
    // Without this, a write that takes nothing and reports no error would keep the loop running
    // for ever.
    if (written == 0) return FAILURE;
    bytes = bytes.subspan(static_cast<size_t>(written));
    offset += static_cast<uint64_t>(written);
  }
  return SUCCESS;
}

result read_whole(int fd, std::vector<uint8_t>& content) {
  struct stat status {};
  DRAVEX_TRY(system_answer([&] { return ::fstat(fd, &status); }));
  content.resize(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < content.size()) {
    ssize_t count = -1;
    DRAVEX_TRY(system_answer([&] {
      count = ::pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
      return count;
    }));
    // The file turned out shorter than fstat said. The resize below then trims the buffer to the
    // bytes that were really read.
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  content.resize(done);
  return SUCCESS;
}

result data_sync(int fd) {
  return system_answer([&] { return ::fdatasync(fd); });
}

// Hashes the label in front of the key, so that one store key yields a separate key for each
// label.
sha1_digest derive(std::string_view label, std::string_view key) {
  sha1_ctx context;
  sha1_update(context, bytes_of(label));
  sha1_update(context, bytes_of(key));
  return sha1_finish(context);
}

// The parts are hashed as if they were joined, with no mark between them. Callers put their
// fixed-width fields first, so two different sets of parts cannot run together into the same
// bytes.
sha1_digest hmac(std::span<const uint8_t> key, std::initializer_list<std::span<const uint8_t>> parts) {
  std::array<uint8_t, HMAC_BLOCK_BYTES> inner_pad{};
  std::array<uint8_t, HMAC_BLOCK_BYTES> outer_pad{};
  // The key passed here is the 20-byte tag_key_, which fits the 64-byte block; the rest of the pad
  // stays zero.
  std::ranges::copy(key.first(std::min(key.size(), HMAC_BLOCK_BYTES)), inner_pad.begin());
  outer_pad = inner_pad;
  for (uint8_t& byte : inner_pad) byte ^= 0x36;
  for (uint8_t& byte : outer_pad) byte ^= 0x5c;
  sha1_ctx inner;
  sha1_update(inner, inner_pad);
  for (const auto part : parts) sha1_update(inner, part);
  const sha1_digest inner_digest = sha1_finish(inner);
  sha1_ctx outer;
  sha1_update(outer, outer_pad);
  sha1_update(outer, inner_digest);
  return sha1_finish(outer);
}

// The same call enciphers and deciphers.
void counter_mode(std::span<const uint8_t, 16> key, std::span<const uint8_t, COUNTER_BYTES> start,
                  std::span<uint8_t> data) {
  const aes_ctx context = aes_init(key);
  aes_block counter{};
  std::ranges::copy(start, counter.begin());
  for (size_t at = 0; at < data.size(); at += AES_BLOCK_BYTES) {
    const aes_block pad = aes_cipher(context, counter);
    // The last block may be partial: 20 bytes of data use a whole pad for the first 16 and four
    // bytes of the second pad. The ciphertext is thus as long as the record.
    for (size_t i = 0; i < AES_BLOCK_BYTES && at + i < data.size(); ++i) data[at + i] ^= pad[i];
    // Counts up as one big-endian number, carrying to the byte before only when a byte wraps to
    // zero: a counter ending in 00 FF goes on to 01 00.
    for (size_t i = AES_BLOCK_BYTES; i-- > 0;)
      if (++counter[i] != 0) break;
  }
}

// Gathers the differences of all the bytes before judging, so the time taken does not tell where
// the first mismatch lies.
bool same_tag(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  uint8_t difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

std::array<uint8_t, 4> le32_bytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

std::array<uint8_t, 8> le64_bytes(uint64_t value) {
  std::array<uint8_t, 8> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

}  // namespace

store_journal::~store_journal() {
  close();
}

store_journal::tag store_journal::header_tag(uint32_t generation) const {
  return hmac(tag_key_, {bytes_of(MAGIC), le32_bytes(generation)});
}

// The offset ties a record to its place and the generation to its journal, so intact bytes that
// were moved or left over from an older generation fail here. It reads generation_, which parse
// and reset set before any record is sealed or checked.
store_journal::tag store_journal::record_tag(uint64_t offset, std::span<const uint8_t> framed) const {
  return hmac(tag_key_, {le32_bytes(generation_), le64_bytes(offset), framed});
}

std::vector<uint8_t> store_journal::frame(std::span<const uint8_t> record) const {
  std::array<uint8_t, COUNTER_BYTES> start{};
  // A counter start that repeated under one key would give two records the same pad.
  if (::getrandom(start.data(), start.size(), 0) != static_cast<ssize_t>(start.size())) return {};
  std::vector<uint8_t> ciphertext{record.begin(), record.end()};
  counter_mode(cipher_key_, start, ciphertext);
  byte_writer out;
  out.le32(static_cast<uint32_t>(ciphertext.size())).bytes(start).bytes(ciphertext);
  // Sealed for the offset end_, so the frame is good only if it is written exactly there, as
  // append does. A finished frame has at least 40 bytes, which lets append take an empty one as a
  // failure.
  const tag sealed = record_tag(end_, out.written());
  out.bytes(sealed);
  return out.take();
}

void store_journal::read_records(std::span<const uint8_t> file, std::vector<std::vector<uint8_t>>& records) {
  // The caller must have checked the header first, since a file shorter than the header cannot be
  // cut here.
  byte_reader in{file.subspan(HEADER_BYTES)};
  end_ = HEADER_BYTES;
  while (in.remaining() > 0) {
    const size_t at = file.size() - in.remaining();
    const uint32_t length = in.le32();
    const auto start = in.array<COUNTER_BYTES>();
    // A length over the limit asks for one byte more than is left, so that the read fails and the
    // journal ends at this record.
    const auto ciphertext = in.bytes(length <= MAX_RECORD_BYTES ? length : in.remaining() + 1);
    const auto sealed = in.bytes(TAG_BYTES);
    // ok() has to be tested first: only then is the length known to lie within the file, as
    // subspan requires. For a record of 100 bytes at offset 32 the tag covers 120 bytes, and the
    // next record starts at 172.
    if (!in.ok() || !same_tag(sealed, record_tag(at, file.subspan(at, RECORD_HEAD_BYTES + length)))) return;
    std::vector<uint8_t> record{ciphertext.begin(), ciphertext.end()};
    counter_mode(cipher_key_, start, record);
    records.push_back(std::move(record));
    // Moves only past a record whose tag was right, so on every return it marks the end of the
    // last good one.
    end_ = file.size() - in.remaining();
  }
}

result store_journal::cut_to(uint64_t size) {
  DRAVEX_TRY(system_answer([&] { return ::ftruncate(fd_, static_cast<off_t>(size)); }));
  // The new size must be on disk too, or a crash could bring the cut bytes back.
  return data_sync(fd_);
}

void store_journal::take_key(std::string_view key) {
  const sha1_digest cipher = derive("task store journal cipher:", key);
  // The cipher key is the first 16 of the digest's 20 bytes; the tag key takes all 20.
  std::copy_n(cipher.begin(), cipher_key_.size(), cipher_key_.begin());
  tag_key_ = derive("task store journal tag:", key);
}

std::optional<uint32_t> store_journal::header_generation(std::span<const uint8_t> file) const {
  byte_reader header{file};
  const bool magic = header.text(MAGIC.size()) == MAGIC;
  const uint32_t generation = header.le32();
  const auto sealed = header.bytes(TAG_BYTES);
  if (!header.ok() || !magic || !same_tag(sealed, header_tag(generation))) return std::nullopt;
  return generation;
}

bool store_journal::parse(std::span<const uint8_t> file, uint32_t generation,
                          std::vector<std::vector<uint8_t>>& records) {
  // An empty optional equals no number, so a damaged header and another generation both end here,
  // before generation_ or end_ is touched.
  if (header_generation(file) != generation) return false;
  generation_ = generation;
  read_records(file, records);
  return true;
}

namespace {

std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
  int fd = -1;
  if (system_answer([&] {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd;
      }) != SUCCESS)
    return std::nullopt;
  std::vector<uint8_t> content;
  const result code = read_whole(fd, content);
  ::close(fd);
  return code == SUCCESS ? std::optional{std::move(content)} : std::nullopt;
}

}  // namespace

bool store_journal::read(const std::string& path, std::string_view key, uint32_t generation,
                         std::vector<std::vector<uint8_t>>& records) {
  store_journal probe;
  probe.take_key(key);
  const std::optional<std::vector<uint8_t>> content = read_file(path);
  // The probe never holds a descriptor, so a bad tail is merely passed over and stays in the file,
  // where open would cut it off.
  return content && probe.parse(*content, generation, records);
}

std::optional<uint32_t> store_journal::generation_of(const std::string& path, std::string_view key) {
  store_journal probe;
  probe.take_key(key);
  const std::optional<std::vector<uint8_t>> content = read_file(path);
  return content ? probe.header_generation(*content) : std::nullopt;
}

result store_journal::create(const std::string& path, std::string_view key, uint32_t generation) {
  close();
  take_key(key);
  int fd = -1;
  DRAVEX_TRY(system_answer([&] {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd;
  }));
  // Stored before reset, which writes through fd_, and so that close() can release it when a later
  // step fails.
  fd_ = fd;
  // A commit synced into a file whose name a crash takes back would be lost with it.
  result code = reset(generation);
  if (code == SUCCESS) code = ka_sync_parent_dir(path);
  if (code != SUCCESS) close();
  return code;
}

result store_journal::open(const std::string& path, std::string_view key, uint32_t generation,
                           std::vector<std::vector<uint8_t>>& records) {
  close();
  take_key(key);
  // Whole writes made without the journal still count past it.
  generation_ = generation;
  int fd = -1;
  // Kept 0600, as the store is: it holds URLs, paths and cookies.
  DRAVEX_TRY(system_answer([&] {
    // No O_TRUNC here, unlike in create, because the records already in the file are still to be
    // read.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return fd;
  }));
  fd_ = fd;
  std::vector<uint8_t> content;
  if (const result code = read_whole(fd_, content); code != SUCCESS) {
    close();
    return code;
  }
  if (!parse(content, generation, records)) {
    // A journal of another generation followed an older file, which holds all that it held. One without a
    // header of ours holds records that nobody can read any more.
    if (!content.empty() && !header_generation(content))
      std::fprintf(stderr, "\ntask store journal %s: damaged header, %zu bytes dropped\n", path.c_str(),
                   content.size());
    records.clear();
    result code = reset(generation);
    // O_CREAT may just have made the file, so its name has to reach the disk as well.
    if (code == SUCCESS) code = ka_sync_parent_dir(path);
    if (code != SUCCESS) {
      close();
      return code;
    }
    return SUCCESS;
  }
  // In a file of 200 bytes whose last good record ends at 172, the last 28 go. Left there, they
  // could outlast a shorter record written over them.
  if (end_ < content.size()) {
    if (const result code = cut_to(end_); code != SUCCESS) {
      close();
      return code;
    }
  }
  return SUCCESS;
}

result store_journal::append(std::span<const uint8_t> record) {
  if (fd_ < 0 || broken_) return FAILURE;
  const std::vector<uint8_t> framed = frame(record);
  if (framed.empty()) return FAILURE;
  result code = write_all_at(fd_, framed, end_);
  if (code == SUCCESS) code = data_sync(fd_);
  if (code == SUCCESS) {
    // Advances only after both the write and the sync, so a failed append leaves end_ at the end
    // of the last record that was answered as saved.
    end_ += framed.size();
    return SUCCESS;
  }
  // A record whose sync failed may still reach the disk later; its commit has answered a failure.
  if (cut_to(end_) != SUCCESS) broken_ = true;
  return code;
}

result store_journal::reset(uint32_t generation) {
  if (fd_ < 0) return FAILURE;
  generation_ = generation;
  byte_writer out;
  out.text(MAGIC).le32(generation).bytes(header_tag(generation));
  // The header goes first, over the old one: a crash between the two steps leaves a journal of the new
  // generation, which holds nothing that the store's file lacks.
  result code = write_all_at(fd_, out.written(), 0);
  if (code == SUCCESS) code = cut_to(HEADER_BYTES);
  // Success also lifts a refusal set by refuse_appends. After a failure the header and what
  // follows it may not belong together, so appends stay refused.
  broken_ = code != SUCCESS;
  end_ = HEADER_BYTES;
  return code;
}

bool store_journal::holds_records(const std::string& path) {
  struct stat status {};
  // Judges by size alone and checks no tag, so damaged bytes behind the header count as records
  // too. A file that is not there answers false.
  return ::stat(path.c_str(), &status) == 0 && static_cast<uint64_t>(status.st_size) > HEADER_BYTES;
}

// All the fields go together, because the offset, generation and keys describe the file behind the
// descriptor. The files keep their names.
void store_journal::swap(store_journal& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(broken_, other.broken_);
  std::swap(generation_, other.generation_);
  std::swap(end_, other.end_);
  std::swap(cipher_key_, other.cipher_key_);
  std::swap(tag_key_, other.tag_key_);
}

// May be called repeatedly, and create and open both begin with it. generation_ stays, so
// generation() still answers after closing.
void store_journal::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  broken_ = false;
  end_ = 0;
}

}  // namespace dravex
