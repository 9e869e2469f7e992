// The memory of playback: one block taken from the system at the first read of a player and given back when
// nobody plays, cut into buffers of 1 to 10 data units by a pointer that only moves forward, with free lists
// by size. Core thread only.
#pragma once

#include <cstdint>
#include <span>

#include "platform/result.h"

namespace dravex {

inline constexpr uint32_t VOD_MAX_BUFFER_UNITS = 10;

// Refused while the block is taken (VOD_BUFFER_TAKEN) or below 2 MiB (VOD_BUFFER_TOO_SMALL).
result vdm_set_vod_buffer_size(int32_t bytes);
[[nodiscard]] uint64_t vdm_get_vod_buffer_size();
[[nodiscard]] bool vdm_is_buffer_alloced();

result vdm_get_buffer_from_os();
void vdm_free_buffer_to_os();

void vdm_data_buffer_init();
void vdm_data_buffer_uninit();
// Empties the free lists; what was cut from the block stays cut until the block is given back.
void vdm_reset_data_buffer_pool();

// A buffer of the units that the length needs; the length becomes their bytes.
result vdm_get_buffer_from_data_buffer(uint32_t& length, std::span<uint8_t>& buffer);
// The buffer is kept for reuse while the cache has room. The caller's view is cleared.
result vdm_free_buffer_to_data_buffer(uint32_t length, std::span<uint8_t>& buffer);

}  // namespace dravex
