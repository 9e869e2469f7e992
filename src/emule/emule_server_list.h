// "server.met", the list of known index servers that the client keeps between runs: a version byte, the
// count, then for each server its address, TCP port and a tag list. The file is written in place and never
// shortened, so what follows the counted entries may be an older list's tail; it is never read. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "emule/emule_server.h"
#include "platform/result.h"

namespace dravex {

inline constexpr uint8_t SERVER_LIST_VERSION = 0x0E;
// What one save writes at most: the servers that do not fit are left out.
inline constexpr size_t SERVER_LIST_LIMIT = 32768;
// What a load reads at most, so that a foreign list with long tag lists still loads.
inline constexpr size_t SERVER_LIST_READ_LIMIT = 1024 * 1024;

// The count says how many entries follow, so it counts only those that fit.
[[nodiscard]] std::vector<uint8_t> emule_write_server_list(std::span<const emule_server> servers);

// The servers of every whole entry that the count covers; an entry without an address or a port names
// nowhere to connect, and is left out. EMULE_ERR_BAD_SERVER_LIST for a file of another version, and the
// reader's code when the count promises more than the file holds, with the entries before that kept.
[[nodiscard]] result emule_read_server_list(std::span<const uint8_t> file,
                                            std::vector<emule_server>& servers);

}  // namespace dravex
