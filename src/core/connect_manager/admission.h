// How sources enter a connect manager, and the modes that decide which of them may. A source that is
// switched off, over a limit or kept out by origin-only mode is dropped with SUCCESS. The file index selects
// a sub connect manager. Core thread only.
#pragma once

#include <cstdint>

#include "core/connect_manager/connect_manager.h"
#include "core/connect_manager/kinds.h"

namespace dravex {

// `added` is null when the origin was dropped. DT_ERR_INVALID_URL for a scheme that no kind serves.
result cm_add_origin_server_resource(connect_manager& cm, uint32_t file_index, server_source server,
                                     resource*& added);

// These answer CM_ERR_SERVER_KNOWN for a URL that was admitted before.
result cm_add_server_resource(connect_manager& cm, uint32_t file_index, const server_source& server);
result cm_add_cdn_server_resource(connect_manager& cm, uint32_t file_index, const server_source& server);

// Admitted in origin-only mode too, and connected at once.
result cm_add_quenzo_server_resource(connect_manager& cm, uint32_t file_index, const server_source& server);

// Peers of our own protocol. These answer CM_ERR_PEER_KNOWN for one that was admitted before.
result cm_add_active_peer_resource(connect_manager& cm, uint32_t file_index, const peer_source& peer);
result cm_add_cdn_peer_resource(connect_manager& cm, uint32_t file_index, peer_source peer);

// Admitted in origin-only mode too, where they get no pipes.
result cm_add_bt_resource(connect_manager& cm, const peer_source& peer);
result cm_add_emule_resource(connect_manager& cm, const peer_source& peer);

// A peer that has connected to us. Its resource and its pipe are taken only on success.
result cm_add_passive_peer(connect_manager& cm, uint32_t file_index, resource_ptr& peer, pipe_ptr& pipe);

// The mode cannot be left while the setting is_only_using_origin_server holds it on.
void cm_set_origin_mode(connect_manager& cm, bool on);

// Enters origin-only mode and discards every other source outside the CDN list. Nothing for a null origin.
void cm_set_origin_download_mode(connect_manager& cm, const resource* origin);

result cm_set_cdn_mode(connect_manager& cm, uint32_t file_index, bool on);

// Also for the sub connect managers. The channel's pipes open and close at the next refresh.
void cm_enable_high_speed_channel(connect_manager& cm);
void cm_disable_high_speed_channel(connect_manager& cm);

// Replaces the failed and silent pipes of the CDN list. Answers the result of the last opening.
result cm_update_cdn_pipes(connect_manager& cm);

[[nodiscard]] bool cm_is_need_more_cdn_peer_res(connect_manager& cm, uint32_t file_index);

}  // namespace dravex
