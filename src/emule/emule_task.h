// The eMule task: one file named by an ed2k link. It takes its data from the sources that it is given,
// verifies every part with MD4, and maps its data manager's status onto its state once a second. The
// started tasks are listed, so that a second task for the same file is refused. Core thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/download_task/download_task.h"
#include "emule/emule_data_manager.h"
#include "formats/ed2k_link.h"
#include "platform/asyn_frame/event_loop.h"

namespace dravex {

struct emule_peer_resource : resource {
  emule_peer_resource() : resource{resource_type::emule} {}
  uint32_t server_ip = 0;
  uint32_t client_id = 0;  // the peer's address, or below 2^24 the id that its server gave it
  uint16_t port = 0;
  uint16_t server_port = 0;
  md4_digest user_hash{};
};

struct emule_task : download_task {
  emule_data_manager data;
  std::vector<ed2k_source> sources;  // from the link, until the start hands them on
};

// Empty texts are absent ones. The path is a folder.
struct create_emule_task_param {
  std::string_view link;
  std::string_view path;
  std::string_view name;
};

// The row of the core's start table: the kinds of source, the empty task list, and the core's loop.
result init_emule_task_module(event_loop& core);
void uninit_emule_task_module();

// DT_ERR_INVALID_FILE_PATH for a folder that is not there, EMULE_ERR_INVALID_LINK for a link that does not
// parse or names no usable file, DT_ERR_ORIGIN_RESOURCE_EXIST while a started task fetches the same file.
// A failure may hand back a record whose resumed file must be closed first.
result emule_create_task(const create_emule_task_param& param, task_ptr& created);

[[nodiscard]] bool is_emule_task(const download_task& task);
[[nodiscard]] emule_task& as_emule(download_task& task);

// The started task that fetches the file with that MD4 hash.
[[nodiscard]] emule_task* emule_find_task(const md4_digest& file_hash);

// The key under which the connect manager files an eMule source; peers rely on nothing of it.
[[nodiscard]] uint32_t emule_get_peer_hash_value(uint32_t address, uint16_t port);

}  // namespace dravex
