// BitTorrent tasks: the selected files of one torrent, or of the torrent that a magnet link names. The task
// manager creates them here and drives them through their kind's functions. Core thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/download_task/download_task.h"
#include "platform/asyn_frame/event_loop.h"
#include "platform/codecs/content_id.h"

namespace dravex {

struct bt_task_param {
  std::string_view torrent_path;
  std::string_view save_path;  // an existing directory, ending in '/'
  std::span<const uint32_t> file_indexes;
  uint32_t mode = 0;  // the host's og_conversion_mode
};

struct bt_magnet_param {
  std::string_view url;
  std::string_view save_path;  // ending in '/'
  uint32_t mode = 0;
};

// Whether another torrent task fetches the torrent of that info hash.
using info_hash_lookup = std::function<bool(const content_id& info_hash)>;

// The loop is the core's, on which verdicts of the piece checks arrive.
result init_bt_download_module(event_loop& core);
void uninit_bt_download_module();

// A failure hands back no record: nothing was opened that would have to be closed.
result bt_create_task(const bt_task_param& param, const info_hash_lookup& others, task_ptr& created);
result bt_create_magnet_task(const bt_magnet_param& param, task_ptr& created);

// A peer of the task's torrent at an IPv4 address (network byte order) and TCP port (host byte order). The
// connect manager decides whether it gets a pipe; while a magnet's torrent is not there, the magnet's
// metadata download takes it.
result bt_add_bt_peer_resource(download_task& head, uint32_t address, uint16_t port);

}  // namespace dravex
