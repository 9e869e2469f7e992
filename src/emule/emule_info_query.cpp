// The file-information query to the eMule hub: its command, its framing and its answer.
#include "emule/emule_info_query.h"

#include "emule/emule_task.h"
#include "platform/os/identity.h"
#include "services/hub_framing/hub_command.h"
#include "services/res_query/res_query.h"

namespace dravex {
namespace {

// The AICH hash, the cid and the gcid each follow a length field that must hold exactly this
// value.
constexpr uint32_t ID_LENGTH = 20;
constexpr size_t ANSWER_HEAD_BYTES = 16;

}  // namespace

// Without extra bytes the body takes 60 bytes: 4 + 16 for the peer id, 4 + 16 for the hash, 8 for
// the size, 4 for the flag, 4 for the empty extra field's length and 4 for the trailer. The
// command head makes up the rest of the 80.
std::vector<uint8_t> emule_build_query_emule_info_cmd(const emule_info_request& request) {
  std::string peer_id = request.peer_id.substr(0, PEER_ID_LENGTH);
  // The field has a fixed width, so a shorter id is filled with zero bytes: one of 10 characters
  // gets 6 of them.
  peer_id.resize(PEER_ID_LENGTH, '\0');
  byte_writer body;
  body.le32(static_cast<uint32_t>(PEER_ID_LENGTH)).text(peer_id);
  body.le32(static_cast<uint32_t>(request.file_hash.size())).bytes(request.file_hash);
  body.le64(request.file_size).le32(request.flag);
  body.le32(static_cast<uint32_t>(request.extra.size())).bytes(request.extra);
  body.le32(request.trailer);
  return build_hub_command({.form = hub_form::HUB, .command_id = EMULE_INFO_COMMAND}, body.written());
}

result emule_frame_query_emule_info(const emule_info_request& request, uint32_t session_number,
                                    hub_request& framed) {
  return build_hub_request(hub_server_kind::EMULE_HUB, emule_build_query_emule_info_cmd(request),
                           ENROLMENT_KEY_ID, framed, session_number);
}

// Tells two outcomes apart that callers treat differently: nothing for an answer that is cut short
// or malformed, and a result without a record when the hub answered but does not know the file.
std::optional<emule_info_answer> emule_extract_query_emule_info_resp_cmd(std::span<const uint8_t> answer) {
  byte_reader in{answer};
  in.skip(ANSWER_HEAD_BYTES);
  in.skip(sizeof(uint16_t));
  in.le16();  // the answer's command id
  emule_info_answer read;
  const uint8_t found = in.u8();
  // 16 + 2 + 2 + 1 bytes are read by now, so an answer shorter than 21 bytes ends here.
  if (!in.ok()) return std::nullopt;
  if (found == 0) return read;
  read.has_record = in.le32() != 0;
  if (!in.ok()) return std::nullopt;
  if (!read.has_record) return read;
  if (in.le32() != ID_LENGTH) return std::nullopt;
  read.aich = in.array<ID_LENGTH>();
  const uint32_t hash_bytes = in.le32();
  // The length comes from the answer, so it is held against what is left before the bytes are
  // taken.
  if (hash_bytes > in.remaining()) return std::nullopt;
  read.part_hashes = in.bytes(hash_bytes);
  if (in.le32() != ID_LENGTH) return std::nullopt;
  read.cid = in.array<ID_LENGTH>();
  if (in.le32() != ID_LENGTH) return std::nullopt;
  read.gcid = in.array<ID_LENGTH>();
  for (uint32_t& value : read.trailing) value = in.le32();
  // Also covers the three trailing values. A full record with two part hashes, 32 bytes, needs 145
  // bytes in all; one byte less yields nothing.
  return in.ok() ? std::optional{read} : std::nullopt;
}

result emule_query_emule_info(emule_task& task) {
  emule_info_request request{.file_hash = task.data.file_hash, .file_size = task.data.file_size};
  // Without a hardware address the id is a placeholder, which the hub takes as well.
  ignore_result(get_peerid(request.peer_id));
  const result code = res_query_commit_request(
      hub_server_kind::EMULE_HUB, emule_build_query_emule_info_cmd(request),
      [](download_task& owner, result outcome) {
        // An answer comes with its bytes; this only ever carries a failure.
        if (outcome != SUCCESS && is_emule_task(owner)) {
          ignore_result(emule_notify_query_emule_info_result(as_emule(owner), outcome, {}));
        }
      },
      &task);
  task.queries.info = code == SUCCESS ? emule_query_state::UNDER_WAY : emule_query_state::FAILED;
  return code;
}

// The return value tells whether the answer could be read, not whether the hub knew the file. An
// error from the service is noted in the query state and still returns SUCCESS; only an unreadable
// answer returns FAILURE.
result emule_notify_query_emule_info_result(emule_task& task, result error, std::span<const uint8_t> answer) {
  if (error != SUCCESS) {
    task.queries.info = emule_query_state::FAILED;
    return SUCCESS;
  }
  const std::optional<emule_info_answer> read = emule_extract_query_emule_info_resp_cmd(answer);
  if (!read) {
    task.queries.info = emule_query_state::FAILED;
    return FAILURE;
  }
  if (!read->has_record) {
    task.queries.info = emule_query_state::FAILED;
    // Marks that the hub did answer and had nothing, which the FAILED state alone does not show.
    task.info_query_empty = true;
    emule_notify_query_failed(task);
    return SUCCESS;
  }
  task.queries.info = emule_query_state::ANSWERED;
  emule_notify_get_cid_info(task, read->cid, read->gcid);
  // The hashes are a view into the answer, so the answer's bytes must stay in place until this
  // call returns.
  emule_notify_get_part_hash(task, read->part_hashes);
  emule_notify_get_aich_hash(task, read->aich);
  return SUCCESS;
}

}  // namespace dravex
