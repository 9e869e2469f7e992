// The messages of an eMule peer connection, as this client builds and reads them: a frame of protocol byte,
// length and opcode, then the payload, little-endian throughout. Builders answer whole frames; readers take
// the payload after the opcode and check every length against the bytes that they were given. Pure, any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "emule/emule_module.h"
#include "formats/emule_tag.h"
#include "platform/codecs/md4.h"
#include "platform/containers/range_list.h"

namespace dravex {

inline constexpr uint8_t EDONKEY_PROTOCOL = 0xE3;
inline constexpr uint8_t EMULE_PROTOCOL = 0xC5;
inline constexpr size_t FRAME_HEAD_BYTES = 6;         // protocol, length, opcode
inline constexpr uint64_t MAX_FRAME_BYTES = 819'200;  // head included
inline constexpr size_t DATA_HEAD_BYTES = 30;         // a sending-part frame up to its data
inline constexpr size_t WIDE_DATA_HEAD_BYTES = 38;    // the same with 64-bit offsets
inline constexpr uint32_t FIRST_HIGH_ID = 0x1000000;  // client ids below are ids that a server gave

namespace emule_opcode {
constexpr uint8_t HELLO = 0x01;
constexpr uint8_t EMULE_INFO = 0x01;  // in the extension protocol
constexpr uint8_t EMULE_INFO_ANSWER = 0x02;
constexpr uint8_t SENDING_PART = 0x46;
constexpr uint8_t REQUEST_PARTS = 0x47;
constexpr uint8_t FILE_NOT_FOUND = 0x48;
constexpr uint8_t HELLO_ANSWER = 0x4C;
constexpr uint8_t SET_REQUESTED_FILE = 0x4F;
constexpr uint8_t FILE_STATUS = 0x50;
constexpr uint8_t HASH_SET_REQUEST = 0x51;
constexpr uint8_t HASH_SET_ANSWER = 0x52;
constexpr uint8_t START_UPLOAD = 0x54;
constexpr uint8_t ACCEPT_UPLOAD = 0x55;
constexpr uint8_t CANCEL_TRANSFER = 0x56;
constexpr uint8_t OUT_OF_PARTS = 0x57;
constexpr uint8_t FILE_NAME_REQUEST = 0x58;
constexpr uint8_t FILE_NAME_ANSWER = 0x59;
constexpr uint8_t QUEUE_RANK = 0x5C;
constexpr uint8_t QUEUE_RANKING = 0x60;
constexpr uint8_t SOURCE_REQUEST = 0x81;
constexpr uint8_t SOURCES_ANSWER = 0x82;
constexpr uint8_t SECURITY_STATE = 0x87;
constexpr uint8_t REASK = 0x90;
constexpr uint8_t REASK_ACK = 0x91;
constexpr uint8_t AICH_ANSWER = 0x9D;
constexpr uint8_t AICH_REQUEST = 0x9E;
constexpr uint8_t WIDE_SENDING_PART = 0xA2;
constexpr uint8_t WIDE_REQUEST_PARTS = 0xA3;
}  // namespace emule_opcode

struct emule_frame_head {
  uint8_t protocol = 0;
  uint32_t length = 0;  // opcode and payload
  uint8_t opcode = 0;
};

// FAILURE for another protocol, a length of 0, and a frame above MAX_FRAME_BYTES however its length is
// summed.
[[nodiscard]] result emule_read_frame_head(std::span<const uint8_t, FRAME_HEAD_BYTES> head,
                                           emule_frame_head& read);

// The options that a peer's tag 0xFA announces.
struct emule_peer_options {
  uint32_t extended_requests = 0;
  uint32_t source_exchange = 0;
  uint32_t udp = 0;
};
[[nodiscard]] emule_peer_options emule_peer_options_of(const emule_tag_list& tags);
// Whether the peer announces its options at all: only such peers are asked again over UDP.
[[nodiscard]] bool emule_peer_has_options(const emule_tag_list& tags);
// The UDP port that the peer's tag 0xF9 announces, 0 without one.
[[nodiscard]] uint16_t emule_peer_udp_port(const emule_tag_list& tags);

// What this client says of itself and of the file.
struct emule_file_view {
  md4_digest file_hash{};
  uint64_t file_size = 0;
  std::span<const uint8_t> verified_parts;  // one byte for each part, non-zero once verified
};

[[nodiscard]] std::vector<uint8_t> emule_build_hello(const emule_local_peer& local);
[[nodiscard]] std::vector<uint8_t> emule_build_hello_answer(const emule_local_peer& local);
[[nodiscard]] std::vector<uint8_t> emule_build_file_name_request(const emule_file_view& file,
                                                                 uint32_t extended_requests);
[[nodiscard]] std::vector<uint8_t> emule_build_file_name_answer(const md4_digest& file_hash,
                                                                std::string_view name);
// Set requested file, hash-set request, start-upload request, AICH request, source request.
[[nodiscard]] std::vector<uint8_t> emule_build_hash_message(uint8_t protocol, uint8_t opcode,
                                                            const md4_digest& file_hash);
[[nodiscard]] std::vector<uint8_t> emule_build_hash_set_answer(const md4_digest& file_hash,
                                                               std::span<const md4_digest> part_hashes);
[[nodiscard]] std::vector<uint8_t> emule_build_file_status(const emule_file_view& file);
[[nodiscard]] std::vector<uint8_t> emule_build_bare(uint8_t opcode);  // accept upload, out of parts
// One block, first unit to the range's end, 64-bit when the offsets need it.
[[nodiscard]] std::vector<uint8_t> emule_build_request_parts(const md4_digest& file_hash, range units,
                                                             uint64_t file_size);
// The head of a sending-part frame for `length` bytes at `start`; the data follows it.
[[nodiscard]] std::vector<uint8_t> emule_build_sending_part_head(const md4_digest& file_hash, uint64_t start,
                                                                 uint32_t length);
[[nodiscard]] std::vector<uint8_t> emule_build_emule_info_answer(uint16_t udp_port);
// The UDP datagram that keeps a place in a peer's queue.
[[nodiscard]] std::vector<uint8_t> emule_build_reask(const emule_file_view& file, uint32_t udp_version);
// The peer's answer to it, after the protocol byte: the queue rank in its last two bytes.
[[nodiscard]] std::optional<uint16_t> emule_read_reask_ack(std::span<const uint8_t> datagram);

// The part bitmap: a u16 bit count, then the bits, lowest first.
void emule_write_part_bitmap(byte_writer& out, const emule_file_view& file);

struct emule_hello {
  md4_digest user_hash{};
  uint32_t client_id = 0;
  uint16_t port = 0;
  emule_tag_list tags;
  uint32_t server_ip = 0;
  uint16_t server_port = 0;
};
[[nodiscard]] result emule_read_hello(std::span<const uint8_t> payload, emule_hello& hello);
[[nodiscard]] result emule_read_hello_answer(std::span<const uint8_t> payload, emule_hello& hello);

// The units of the parts that the peer's bitmap says it has; a count of 0 means all. Bits beyond the file's
// parts mean nothing.
[[nodiscard]] result emule_read_part_bitmap(byte_reader& in, uint64_t file_size, range_list& units);

// The file hash that opens most messages: FAILURE when it is not the file's.
[[nodiscard]] result emule_read_file_hash(byte_reader& in, const md4_digest& file_hash);

// The bytes of a sending-part frame: the frame's length must be exactly the head and the data.
struct emule_data_block {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
};
[[nodiscard]] result emule_read_sending_part(std::span<const uint8_t> fixed_payload, bool wide,
                                             uint32_t frame_length, const md4_digest& file_hash,
                                             emule_data_block& block);

[[nodiscard]] result emule_read_request_parts(std::span<const uint8_t> payload, bool wide,
                                              const md4_digest& file_hash,
                                              std::array<emule_data_block, 3>& blocks);

struct emule_source {
  uint32_t client_id = 0;
  uint16_t port = 0;
  uint32_t server_ip = 0;
  uint16_t server_port = 0;
};
// Nothing for another file, or for a size that fits no version that the peer may speak.
[[nodiscard]] std::vector<emule_source> emule_read_sources_answer(std::span<const uint8_t> payload,
                                                                  const md4_digest& file_hash,
                                                                  uint32_t source_exchange);

}  // namespace dravex
