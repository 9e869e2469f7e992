// The eMule task: one file named by an ed2k link. It takes its data from the sources that it is given,
// verifies every part with MD4, and maps its data manager's status onto its state once a second. The
// started tasks are listed, so that a second task for the same file is refused. Core thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/download_task/download_task.h"
#include "emule/emule_data_manager.h"
#include "formats/ed2k_link.h"
#include "formats/emule_tag.h"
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

enum class emule_query_state : uint32_t { NOT_ASKED = 0, UNDER_WAY = 1, ANSWERED = 2, FAILED = 3 };

// The task's questions to the service's servers.
struct emule_queries {
  emule_query_state info = emule_query_state::NOT_ASKED;  // the file-information query
  emule_query_state server_hub = emule_query_state::NOT_ASKED;
  emule_query_state peer_hub = emule_query_state::NOT_ASKED;
  emule_query_state tracker = emule_query_state::NOT_ASKED;
  emule_query_state partner_cdn = emule_query_state::NOT_ASKED;
  emule_query_state vip_hub = emule_query_state::NOT_ASKED;
  uint32_t tracker_value = 0;       // of the last successful tracker answer
  uint32_t server_hub_asked = 0;    // each query carries its number
  uint32_t server_hub_started = 0;  // at most three are started
};

struct emule_task : download_task {
  emule_data_manager data;
  std::vector<ed2k_source> sources;  // from the link, until the start hands them on
  emule_queries queries;
  bool info_query_empty = false;  // the hub knew nothing of the file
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

// Brings the head up to date once a second; DT_ERR_TASK_NOT_RUNNING unless the task runs.
result emule_update_task_info(emule_task& task);

// The file's ids: the hub's gcid (DT_ERR_INVALID_GCID before it answered), and its cid or else the cid of the
// file's own samples (DT_ERR_GETTING_CID when neither is there).
[[nodiscard]] bool emule_is_task_exist_by_gcid(const emule_task& task, const content_id& gcid);
result emule_get_task_gcid(const emule_task& task, content_id& gcid);
result emule_get_task_cid(emule_task& task, content_id& cid);

[[nodiscard]] bool is_emule_task(const download_task& task);
[[nodiscard]] emule_task& as_emule(download_task& task);

// The started tasks, in the order of their starts.
[[nodiscard]] std::vector<emule_task*> emule_started_tasks();

// The started task that fetches the file with that MD4 hash.
[[nodiscard]] emule_task* emule_find_task(const md4_digest& file_hash);

// The periodic look for more sources of the running tasks. Nothing in the shipped configuration starts it.
void emule_init_task_manager();
void emule_uninit_task_manager();
void emule_task_handle_timeout();

// The hub queries of a task, each while its last is not under way.
void emule_task_shub_res_query(emule_task& task);
void emule_task_peer_res_query(emule_task& task);

// The KAD search for sources of the task's file. As shipped it goes to the resource-query service, which
// takes it and runs nothing; once KAD is attached, the task's own search runs on the node network.
result emule_task_kad_res_query(emule_task& task);
void emule_task_kad_cancel(emule_task& task);
// Lets KAD searches run for the tasks and hand what they find to them. Nothing in the shipped configuration
// attaches it.
void emule_kad_attach();
void emule_kad_detach();
// A KAD answer: tag 0xFE holds the peer's address or, below 2^24, its low id, and tag 0xFD its port. An
// answer without either adds nothing.
void emule_kad_notify_find_sources(emule_task& task, const emule_tag_list& tags);

// What the index-server client reports: the id that a server gave us, and a source of a started task's file.
void emule_notify_client_id_change(uint32_t client_id);
void emule_notify_find_source(const md4_digest& file_hash, uint32_t client_id, uint16_t port,
                              uint32_t server_ip, uint16_t server_port);

// What the file-information query learnt.
void emule_notify_get_cid_info(emule_task& task, const content_id& cid, const content_id& gcid);
void emule_notify_get_part_hash(emule_task& task, std::span<const uint8_t> hashes);
void emule_notify_get_aich_hash(emule_task& task, const sha1_digest& hash);
void emule_notify_query_failed(emule_task& task);

// The key under which the connect manager files an eMule source; peers rely on nothing of it.
[[nodiscard]] uint32_t emule_get_peer_hash_value(uint32_t address, uint16_t port);

}  // namespace dravex
