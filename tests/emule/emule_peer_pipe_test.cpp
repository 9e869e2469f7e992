// The eMule peer pipe against a peer scripted from the protocol's tables: it learns the peer's parts and
// hash set, waits in its queue, downloads the file, which ends verified under its name, and serves a block
// back on the same connection. Frames that lie about their lengths fail the pipe.
#include "emule/emule_peer_pipe.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <dravex/engine.h>
#include <gtest/gtest.h>

#include "core/connect_manager/admission.h"
#include "emule/emule_parts.h"
#include "emule/emule_task.h"
#include "engine/engine_call.h"
#include "engine/task_manager.h"
#include "peer_wire.h"
#include "platform/asyn_frame/posted_call.h"
#include "platform/codecs/byte_buffer.h"
#include "platform/codecs/hex.h"
#include "platform/codecs/md5.h"
#include "services/dht/dk_fixture.h"
#include "services/dht/dk_manager.h"
#include "services/dht/dk_setting.h"
#include "services/dht/kad_packet.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/network.h"
#include "support/waiting.h"

namespace dravex::test {
namespace {

TEST_F(EmulePeerPipe, DownloadsAVerifiedFileFromAPeerAndServesABlockBack) {
  // The content is two whole parts and 300,000 bytes, so the file has three parts and its name is
  // the hash of a hash set. That makes the pipe fetch and check the set before it can verify a
  // part.
  serving_script script;
  make_shared_file(script, 2 * P + 300'000, 19);
  scripted_peer remote{[&script](int fd) { script(fd); }};

  const uint32_t id = create_task("ed2k://|file|peer.bin|" + std::to_string(script.content.size()) + "|" +
                                  str2hex(script.file_hash) + "|/");
  open_pipe(id, remote.port());
  ASSERT_TRUE(wait_until([&] { return state() == emule_pipe_state::DOWNLOADING; }));
  EXPECT_EQ(script.queue_ranks_sent, 1U) << "the pipe waited in the queue first";
  // The pipe belongs to the core's thread, so the test looks at it and changes it through on_core.
  // A failed ASSERT inside the lambda leaves the lambda, not the test.
  on_core([&] {
    EXPECT_TRUE(emule_is_part_hash_valid(pipe->data)) << "the peer's hash set is the file's";
    ASSERT_EQ(emule_pipe_change_ranges(*pipe, {0, compute_unit_num(script.content.size())}), SUCCESS);
  });
  // Waits for part 0 before the script hears of it: a pipe serves bytes of verified parts, and a
  // request sent earlier would get no answer.
  ASSERT_TRUE(wait_until([&] {
    bool verified = false;
    on_core([&] { verified = pipe->data.verified[0]; });
    return verified;
  }));
  script.first_part_verified = true;

  ASSERT_TRUE(wait_until([&] {
    og_task_info info{};
    return og_get_task_info(id, &info) == SUCCESS && info.state == OG_TASK_SUCCESS;
  }));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of almost 20 MB.
  EXPECT_TRUE(read_file(folder / "peer.bin") == script.content);
  EXPECT_FALSE(std::filesystem::exists(folder / "peer.bin.tud"));

  // The upload runs beside the download and may end after the task has succeeded, so it gets a
  // wait of its own.
  ASSERT_TRUE(wait_until([&] { return script.uploaded_bytes() >= 20'000; }));
  // The script's own thread fills the uploaded pieces, hence the lock while they are read.
  const std::lock_guard held{script.lock};
  std::string served;
  for (const auto& [at, bytes] : script.uploaded) {
    // Each offset must equal the bytes gathered so far: 0, then 16,384. A gap, a repeat or an
    // overlap breaks the equality.
    EXPECT_EQ(at, served.size()) << "each piece once, in order";
    served += bytes;
  }
  EXPECT_EQ(served, script.content.substr(0, 20'000));
  EXPECT_EQ(script.uploaded.size(), 2U) << "16 KiB and the rest";
  // Serving a block leaves the state of the download side as it was.
  EXPECT_EQ(state(), emule_pipe_state::DOWNLOADING);
}

TEST_F(EmulePeerPipe, FailsOnFramesThatLieAboutTheirLengths) {
  const md4_digest file_hash = md4_of(bytes_of("x"));
  // The frame's own length always agrees with the bytes that follow, 25 + bytes, so that any
  // disagreement lies between the offsets and the data.
  const auto data_frame = [&](uint32_t start, uint32_t end, size_t bytes) {
    byte_writer out;
    out.u8(EDONKEY_PROTOCOL).le32(static_cast<uint32_t>(25 + bytes)).u8(emule_opcode::SENDING_PART);
    out.bytes(file_hash).le32(start).le32(end).zeros(bytes);
    return std::string{text_of(out.written())};
  };
  // The raw frames hold zero bytes, so their size of 6 is given; a string made from the bare
  // literal would end at the first zero.
  const std::pair<const char*, std::string> frames[] = {
      {"a length of 0", std::string{"\xE3\x00\x00\x00\x00\x01", 6}},
      {"a length that wraps", std::string{"\xE3\xFF\xFF\xFF\xFF\x01", 6}},
      {"another protocol", std::string{"\xD4\x01\x00\x00\x00\x01", 6}},
      {"end below start", data_frame(200, 100, 0)},
      {"more data than its offsets say", data_frame(0, 10, 20)},
  };
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.first);
    const std::string& bad = frame.second;
    scripted_peer remote{[&bad](int fd) {
      // Answers our first frame with the bad one, so the pipe is connected and has spoken by the
      // time it reads it.
      if (read_frame(fd)) write_bytes(fd, bytes_of(bad));
      std::string rest;
      // Reads on until our side closes. If the peer hung up first, the pipe could fail for that
      // reason and the case would prove nothing about the frame.
      while (read_all(fd, rest, 1)) {
      }
    }};
    const uint32_t id = create_task("ed2k://|file|lies.bin|1000|" + str2hex(file_hash) + "|/");
    open_pipe(id, remote.port());
    EXPECT_TRUE(wait_until([&] { return state() == emule_pipe_state::FAILED; }));
    // The pipe is closed and dropped on the core's thread before its task is stopped and deleted,
    // and the next round opens a new one.
    on_core([&] {
      emule_pipe_close(*pipe);
      pipe.reset();
    });
    ASSERT_EQ(og_stop_task(id), SUCCESS);
    ASSERT_EQ(og_delete_task(id), SUCCESS);
  }
}

// A peer that puts us back in its queue while our request is out, then lets us in again, and then asks us
// for bytes of a part that is not verified, which it does not get.
TEST_F(EmulePeerPipe, AsksAgainAfterBeingQueuedAndServesNoUnverifiedPart) {
  // 200,000 bytes are less than one part, so the MD4 of the content is the file hash and no hash
  // set is needed.
  const std::string content = random_bytes(200'000, 23);
  const md4_digest file_hash = md4_of(bytes_of(content));
  // These are shared by the peer's thread and the test's. The start of the second request begins
  // at 1, a value the expected 0 cannot be mistaken for.
  std::atomic<int> requests{0};
  std::atomic<uint64_t> second_request_start{1};
  std::atomic<int> accepts{0};
  std::atomic<bool> ask_again{false};
  std::atomic<bool> ask_unheld{false};
  scripted_peer remote{[&](int fd) {
    const auto send_start_upload = [&] {
      write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::START_UPLOAD, file_hash);
    };
    while (const std::optional<frame> got = read_frame(fd)) {
      byte_reader in{bytes_of(got->payload)};
      switch (got->opcode) {
        case emule_opcode::HELLO:
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::HELLO_ANSWER, bytes_of(hello_answer()));
          break;
        case emule_opcode::SET_REQUESTED_FILE:
          // A part count of 0 says that the peer has the whole file.
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::FILE_STATUS,
                      byte_writer{}.bytes(file_hash).le16(0).written());
          break;
        case emule_opcode::START_UPLOAD:
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::ACCEPT_UPLOAD, {});
          break;
        case emule_opcode::REQUEST_PARTS:
          // Passes over the file hash, so that the next word is the start of the first block.
          in.skip(16);
          // The first request gets no data: a queue rank takes our slot away while the request is
          // out, and the accept gives it back. The pipe must then ask again for the same units.
          if (++requests == 1) {
            write_frame(fd, EMULE_PROTOCOL, emule_opcode::QUEUE_RANKING, byte_writer{}.le16(5).written());
            write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::ACCEPT_UPLOAD, {});
          } else {
            second_request_start = in.le32();
            // Now the peer asks to download from us. Our ACCEPT_UPLOAD comes back to this same
            // loop and drives the rest of the script.
            send_start_upload();
          }
          break;
        case emule_opcode::ACCEPT_UPLOAD:
          ++accepts;
          // Holds the peer's thread until the test has noted the address of the upload. A second
          // start sent earlier could be handled before there was anything to compare with.
          if (accepts == 1) {
            while (!ask_again) std::this_thread::sleep_for(std::chrono::milliseconds{2});
            send_start_upload();
          } else {
            while (!ask_unheld) std::this_thread::sleep_for(std::chrono::milliseconds{2});
            byte_writer out;
            // Three starts and then three ends: one block from 150,000 to 160,000 and two empty
            // ones.
            out.bytes(file_hash).le32(150'000).le32(0).le32(0).le32(160'000).le32(0).le32(0);
            write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::REQUEST_PARTS, out.written());
            // Frames of one connection are handled in order, so once the test sees rank 9, the
            // request before it has been handled too. Without this mark, finding nothing served
            // might just mean looking too early.
            write_frame(fd, EMULE_PROTOCOL, emule_opcode::QUEUE_RANKING, byte_writer{}.le16(9).written());
          }
          break;
        default: break;
      }
    }
  }};
  const uint32_t id = create_task("ed2k://|file|queued.bin|200000|" + str2hex(file_hash) + "|/");
  open_pipe(id, remote.port());
  ASSERT_TRUE(wait_until([&] { return state() == emule_pipe_state::DOWNLOADING; }));
  // Four units cover the 200,000 bytes; the last one is short.
  on_core([&] { ASSERT_EQ(emule_pipe_change_ranges(*pipe, {0, 4}), SUCCESS); });
  ASSERT_TRUE(wait_until([&] { return accepts == 1; }));
  const emule_upload* first = nullptr;
  on_core([&] { first = pipe->upload.get(); });
  ask_again = true;
  ASSERT_TRUE(wait_until([&] { return accepts == 2; }));
  on_core([&] { EXPECT_EQ(pipe->upload.get(), first) << "a repeated start keeps the upload"; });
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(second_request_start, 0U) << "the units asked for before the queue are asked for again";
  ask_unheld = true;
  ASSERT_TRUE(wait_until([&] {
    uint32_t rank = 0;
    on_core([&] { rank = pipe->queue_rank; });
    return rank == 9;
  }));
  on_core([&] {
    EXPECT_EQ(pipe->pipe_state, emule_pipe_state::QUEUED);
    ASSERT_TRUE(pipe->upload);
    // No part is verified, because the peer never sent data, so the request must leave neither a
    // current block nor a waiting one.
    EXPECT_FALSE(pipe->upload->current) << "nothing read for the request";
    EXPECT_TRUE(pipe->upload->requests.empty());
  });
}

// A peer that names its KAD port and version in its hello answer becomes a contact of the KAD routing table
// when it can be reached at its id, and is asked there; one with a server's id cannot, and is not.
TEST_F(EmulePeerPipe, HandsAPeerReachableAtItsIdToTheKadRoutingTable) {
  constexpr uint16_t UDP_PORT = 4665;
  constexpr uint32_t KAD_VERSION_TAG = 0x1238;  // version 8 in the low four bits
  on_core([this] {
    dk_setting& setting = dk_settings();
    setting.time_out_interval_ms = 3'600'000;  // ticks only when the test says so
    setting.kad.udp_port = 0;
    setting.kad.cfg_path = folder / "kad.cfg";
    emule_kad_attach();
  });
  const udp_peer kad_node;
  const md4_digest file_hash = md4_of(bytes_of("kad contact"));
  // The peer that cannot be reached comes first. Were the order reversed, the routing table would
  // already hold the contact and the node would be asked in the round that expects silence.
  const std::pair<const char*, uint32_t> peers[] = {{"a server's id", 5}, {"a direct address", 0x0100007F}};
  for (const auto& [what, client_id] : peers) {
    SCOPED_TRACE(what);
    std::atomic<bool> handshaken{false};
    scripted_peer remote{[&, client_id = client_id](int fd) {
      while (const std::optional<frame> got = read_frame(fd)) {
        if (got->opcode == emule_opcode::HELLO) {
          byte_writer out;
          // A hello answer: user hash, client id, TCP port, and the number of tags that follow.
          out.zeros(16).le32(client_id).le16(4662).le32(3);
          // Each tag is a type of 3 for a 32-bit value, a name length of 1, the name byte and the
          // value.
          out.u8(3).le16(1).u8(0xFA).le32(PEER_OPTIONS);
          // The KAD port sits in the upper 16 bits and the other UDP port in the lower. The port
          // of the listening kad_node goes into the KAD half, so a request sent to the wrong half
          // does not reach it.
          out.u8(3).le16(1).u8(0xF9).le32(uint32_t{kad_node.port()} << 16U | UDP_PORT);
          out.u8(3).le16(1).u8(0xFE).le32(KAD_VERSION_TAG);
          out.le32(0).le16(0);
          write_frame(fd, EDONKEY_PROTOCOL, emule_opcode::HELLO_ANSWER, out.written());
        }
        // This request follows the hello exchange, so when it arrives our side has read the answer
        // and its tags.
        if (got->opcode == emule_opcode::SET_REQUESTED_FILE) handshaken = true;
      }
    }};
    const uint32_t id = create_task("ed2k://|file|kad.bin|1000|" + str2hex(file_hash) + "|/");
    open_pipe(id, remote.port());
    ASSERT_TRUE(wait_until([&] { return handshaken.load(); }));
    // Drives one tick of the KAD manager by hand and gives a request 50 ms to arrive.
    const auto asked = [&] {
      on_core([] { dk_manager_time_out(dk_kind::KAD); });
      const auto sent = kad_node.receive(std::chrono::milliseconds{50});
      // A node of version 2 or later is asked for contacts by the short request.
      return sent && sent->size() > 1 && (*sent)[1] == kad_opcode::BOOTSTRAP2_REQ;
    };
    if (client_id < FIRST_HIGH_ID) {
      // Silence cannot be waited for, so five ticks without a request have to stand for it.
      for (int tick = 0; tick < 5; ++tick) EXPECT_FALSE(asked());
    } else {
      EXPECT_TRUE(wait_until(asked));
    }
    on_core([&] {
      emule_pipe_close(*pipe);
      pipe.reset();
    });
    ASSERT_EQ(og_stop_task(id), SUCCESS);
    ASSERT_EQ(og_delete_task(id), SUCCESS);
  }
  // KAD is detached from the eMule side before its manager is destroyed, and the settings changed
  // above are put back for the tests that follow.
  on_core([] {
    emule_kad_detach();
    dk_manager_destroy(dk_kind::KAD);
    dk_reset_settings();
  });
}

}  // namespace
}  // namespace dravex::test
