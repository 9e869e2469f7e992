// The file-information query: asks the service's eMule hub for the content ids, the part-hash set and the
// AICH hash of an eMule task's file, and hands what it answers to the task. The resource-query service takes
// the command and, as shipped, drops it unsent, so no answer ever comes. Core thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/codecs/content_id.h"
#include "platform/codecs/md4.h"
#include "platform/codecs/sha1.h"
#include "services/hub_framing/hub_request.h"

namespace dravex {

struct emule_task;

inline constexpr uint16_t EMULE_INFO_COMMAND = 5001;

struct emule_info_request {
  std::string peer_id;  // its first 16 characters are sent
  md4_digest file_hash{};
  uint64_t file_size = 0;
  uint32_t flag = 1;
  std::vector<uint8_t> extra;
  uint32_t trailer = 0;
};

// What the hub knows of the file; the part hashes stay in the answer that they were read from.
struct emule_info_answer {
  bool has_record = false;
  sha1_digest aich{};
  std::span<const uint8_t> part_hashes;
  content_id cid{};
  content_id gcid{};
  std::array<uint32_t, 3> trailing{};  // carried as the hub gives them
};

// The plain command, 80 bytes without extra bytes.
[[nodiscard]] std::vector<uint8_t> emule_build_query_emule_info_cmd(const emule_info_request& request);

// As it goes over HTTP: enciphered, and in the RSA envelope when the hub's settings ask for it and the host
// has given the RSA functions. The session number keys the envelope.
[[nodiscard]] result emule_frame_query_emule_info(const emule_info_request& request, uint32_t session_number,
                                                  hub_request& framed);

// Nothing for an answer that does not hold together.
[[nodiscard]] std::optional<emule_info_answer> emule_extract_query_emule_info_resp_cmd(
    std::span<const uint8_t> answer);

// Builds the query for the task's file and commits it. The task's query state becomes under way when the
// service takes it, failed when it refuses.
result emule_query_emule_info(emule_task& task);

// The deciphered answer, or the service's error.
result emule_notify_query_emule_info_result(emule_task& task, result error, std::span<const uint8_t> answer);

}  // namespace dravex
