// What a peer that downloads from us gets: its blocks cut into messages of at most 16 KiB, each piece once,
// 64-bit offsets where 32 bits do not reach, and nothing at all once a read has failed.
#include "emule/emule_upload.h"

#include <gtest/gtest.h>

#include "emule/emule_peer_messages.h"
#include "platform/codecs/byte_buffer.h"

namespace dravex::test {
namespace {

// Drives an upload with reads and sends that the test supplies, and checks the messages that come
// out. A request goes in through the bench, the upload asks read_unit for data, and each finished
// message reaches the send callback, which decodes its header into a sent_piece. Reads can answer
// at once or be held back until the test completes them.
const md4_digest FILE_HASH{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct sent_piece {
  uint8_t protocol = 0;
  uint64_t start = 0;
  uint64_t end = 0;
};

// An upload whose reads fill each unit with its index's low byte, at once or, when asked, later.
struct upload_bench {
  uint64_t file_size = 0;
  bool reads_later = false;
  result read_result = SUCCESS;
  std::vector<sent_piece> sent;
  std::vector<std::function<void(result)>> reads_waiting;
  result failed = SUCCESS;
  std::shared_ptr<emule_upload> upload;

  // The callbacks capture this, so a bench has to stay where it was built while its upload is in
  // use.
  explicit upload_bench(uint64_t size) : file_size{size} {
    upload = emule_upload_create(
        FILE_HASH, file_size,
        {.read_unit =
             [this](uint32_t unit, std::span<uint8_t> into, std::function<void(result)> done) {
               std::ranges::fill(into, static_cast<uint8_t>(unit));
               if (!reads_later) return read_result;
               reads_waiting.push_back(std::move(done));
               // The result is not known yet: the upload gets it when the test calls the stored
               // function.
               return READ_PENDING;
             },
         .send =
             [this](std::vector<uint8_t> message) {
               byte_reader in{message};
               sent_piece piece{.protocol = in.u8()};
               // Skips the length, the opcode and the file hash, which leaves the offsets next.
               in.skip(4 + 1 + 16);
               const bool wide = piece.protocol == EMULE_PROTOCOL;
               piece.start = wide ? in.le64() : in.le32();
               piece.end = wide ? in.le64() : in.le32();
               // The end offset is exclusive: a piece from 0 to 16'384 carries 16'384 bytes.
               EXPECT_EQ(in.remaining(), piece.end - piece.start) << "the data that the offsets say";
               sent.push_back(piece);
               return SUCCESS;
             },
         .failed = [this](result code) { failed = code; }});
  }

  void request(std::initializer_list<std::pair<uint64_t, uint64_t>> blocks) {
    const std::vector<std::pair<uint64_t, uint64_t>> asked{blocks};
    emule_upload_recv_request(*upload, asked);
  }
};

TEST(EmuleUpload, CutsBlocksIntoPiecesAndSendsEachOnce) {
  upload_bench bench{5'000'000'000};
  // The third block is 184'321 bytes long, one more than the first, and that one byte gets it
  // dropped.
  bench.request({{0, 184'320}, {0, 184'320}, {200'000, 384'321}});
  ASSERT_EQ(bench.sent.size(), 12U) << "11 of 16 KiB and one of 4 KiB; the repeat and the long block dropped";
  for (size_t at = 0; at < 11; ++at) {
    EXPECT_EQ(bench.sent[at].start, at * UPLOAD_PIECE_BYTES);
    EXPECT_EQ(bench.sent[at].end - bench.sent[at].start, UPLOAD_PIECE_BYTES);
  }
  // Eleven full pieces cover 180'224 of the 184'320 bytes, which leaves 4'096 for the last.
  EXPECT_EQ(bench.sent[11].end - bench.sent[11].start, 4'096U);
  EXPECT_EQ(bench.sent[0].protocol, EDONKEY_PROTOCOL);

  // The start still fits in 32 bits, whose limit is 4'294'967'296, but the end does not, so the
  // end alone is enough to make the message wide.
  bench.request({{4'294'967'000, 4'294'968'000}});
  ASSERT_EQ(bench.sent.size(), 13U);
  EXPECT_EQ(bench.sent[12].protocol, EMULE_PROTOCOL) << "64-bit offsets past 4 GiB";
  EXPECT_EQ(bench.sent[12].start, 4'294'967'000U);
  EXPECT_EQ(bench.failed, SUCCESS);
}

TEST(EmuleUpload, AFailedReadSendsNothingAndFailsTheUpload) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "completed with an error" : "refused at once");
    upload_bench bench{1'000'000};
    bench.reads_later = later;
    // Returned directly only in the first round. In the second the read answers READ_PENDING and
    // the same code arrives through the callback.
    bench.read_result = STATUS_CANNOT_READ;
    bench.request({{0, 1'000}});
    if (later) {
      ASSERT_EQ(bench.reads_waiting.size(), 1U);
      bench.reads_waiting.front()(STATUS_CANNOT_READ);
    }
    EXPECT_TRUE(bench.sent.empty());
    EXPECT_EQ(bench.failed, STATUS_CANNOT_READ);
  }
}

}  // namespace
}  // namespace dravex::test
