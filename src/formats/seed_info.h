// The summary of a torrent that a host receives, and the default for the character set of its names.
// The core and the manager each have a tp_module of their own, which only their thread touches.
#pragma once

#include <cstdint>
#include <string_view>

#include <dravex/formats.h>

#include "formats/torrent_parser.h"
#include "platform/result.h"

namespace dravex {

struct tp_module {
  conversion_mode default_mode = conversion_mode::TO_GBK;
};

// The core's instance, and its reset at each start of the engine.
[[nodiscard]] tp_module& core_tp_module();
result init_tp_module();

// Each `mode` below is a host's og_conversion_mode; any other number is a BT_ERR_INVALID_CONVERSION_MODE.
result tp_resolve_mode(const tp_module& module, uint32_t mode, conversion_mode& resolved);
result tp_set_default_switch_mode(tp_module& module, uint32_t mode);
[[nodiscard]] inline conversion_mode tp_get_default_encoding_mode(const tp_module& module) {
  return module.default_mode;
}

// The record is null after a failure. Otherwise it is the host's until tp_release_seed_info, on any thread.
result tp_get_seed_info(const tp_module& module, std::string_view path, uint32_t mode,
                        torrent_seed_info*& info);
void tp_release_seed_info(torrent_seed_info* info);

}  // namespace dravex
