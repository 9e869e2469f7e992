// The exports that read torrents and ed2k links for the host.
#include <algorithm>
#include <cstring>

#include <dravex/formats.h>

#include "engine/engine_call.h"
#include "formats/ed2k_link.h"
#include "formats/seed_info.h"
#include "platform/os/directory.h"
#include "platform/os/path.h"
#include "platform/text/strings.h"

using namespace dravex;

uint32_t og_get_torrent_seed_info(const char* path, torrent_seed_info** info) {
  return og_get_torrent_seed_info_with_encoding_mode(path, OG_NAMES_BY_DEFAULT, info);
}

uint32_t og_get_torrent_seed_info_with_encoding_mode(const char* path, uint32_t mode,
                                                     torrent_seed_info** info) {
  return engine_call([&] {
    // Measured before any file call: a host's primitive may know paths longer than the engine's limit.
    if (path == nullptr || info == nullptr ||
        strnlen(path, MAX_FILE_PATH_LENGTH + 1) > MAX_FILE_PATH_LENGTH || !ka_file_exist(path))
      return TM_ERR_INVALID_PARAMETER;
    return tm_post_function([&] { return tp_get_seed_info(core_tp_module(), path, mode, *info); });
  });
}

// Needs no engine: the record is the host's memory, which must not outlive a stopped engine as a leak.
uint32_t og_release_torrent_seed_info(torrent_seed_info* info) {
  return guarded([&] {
    if (info == nullptr) return TM_ERR_INVALID_PARAMETER;
    tp_release_seed_info(info);
    return SUCCESS;
  });
}

uint32_t og_set_seed_switch_type(uint32_t mode) {
  return engine_call(
      [&] { return tm_post_function([&] { return tp_set_default_switch_mode(core_tp_module(), mode); }); });
}

uint32_t og_extract_ed2k_url(const char* link, og_ed2k_link_info* info) {
  return guarded([&] {
    if (link == nullptr || info == nullptr) return TM_ERR_INVALID_PARAMETER;
    *info = {};
    ed2k_link_info parsed;
    DRAVEX_TRY(emule_extract_ed2k_link(link, parsed));
    copy_to_field(info->file_name, parsed.file_name);
    info->file_size = parsed.file_size;
    std::ranges::copy(parsed.file_hash, info->file_hash);
    std::ranges::copy(parsed.aich_hash, info->aich_hash);
    copy_to_field(info->source_url, parsed.source_url);
    return SUCCESS;
  });
}
